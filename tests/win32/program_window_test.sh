#!/usr/bin/env bash
# The program's window as Windows would make it, on a virtual X server, with
# or without a window manager:
#   the first picture keeps the back buffer's 800/600 projection over the
#   client area the frame leaves (the sphere about 4 % wider than tall under
#   openbox, round without a frame);
#   Alt+F5 changes nothing, F5 does (Gouraud brings blended colours);
#   the numpad's 9 with NumLock off brings the camera nearer as Page Up does;
#   Alt+F4 closes the program with status 0 and nothing on standard error.
# Usage: program_window_test.sh PROGRAM none|openbox. Exit 77 (skipped) without
# Xvfb, xdotool, ImageMagick or (for openbox) openbox.
set -u
program=$1
wm=$2
title="Our Direct3D Program"

tools="Xvfb xdotool import convert xprop"
[ "$wm" = openbox ] && tools="$tools openbox"
. "$(dirname "$0")/../../scripts/lib/xvfb.sh"
require_tools $tools
. "$(dirname "$0")/../../scripts/lib/window.sh"
start_xvfb || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
[ "$wm" = openbox ] && start_openbox 10

# Sets width, height (the sphere's bounding box) and colours (distinct colours)
# of the window; false while it cannot be captured (not mapped yet: the window
# has its title from creation, before it is shown).
try_look() {
    import -window "$window" "$work/shot.png" 2>/dev/null || return 1
    read -r box colours < <(convert "$work/shot.png" -format "%@ %k\n" info:)
    width=${box%%x*}
    height=${box#*x}
    height=${height%%+*}
}
look() {
    try_look || fail "cannot capture the window"
}

"$program" >"$work/out" 2>"$work/err" &
program_pid=$!
window=""
for _ in $(seq 100); do
    window=$(xdotool search --name "^$title\$" 2>/dev/null | head -1) && [ -n "$window" ] && break
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended before its window appeared"
    sleep 0.1
done
[ -n "$window" ] || fail "no window titled \"$title\""
width=0
height=0
for _ in $(seq 50); do
    try_look && [ "$width" -gt 100 ] && [ "$width" -lt 800 ] && break
    sleep 0.2
done
look

echo "== the first picture (window manager: $wm)"
echo "  sphere ${width}x${height}, $colours colours"
ratio=$((1000 * width / height))
if [ "$wm" = openbox ]; then
    [ "$ratio" -ge 1025 ] && [ "$ratio" -le 1070 ] || fail "expected the sphere 2.5-7 % wider than tall, got $ratio/1000"
else
    [ "$ratio" -ge 985 ] && [ "$ratio" -le 1015 ] || fail "expected a round sphere, got $ratio/1000"
fi
[ "$colours" -le 8 ] || fail "flat shading should show a few colours, got $colours"

xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
echo "== Alt+F5 changes nothing, F5 switches to Gouraud"
xdotool key --delay 50 alt+F5 alt+F7 alt+Prior alt+Prior
sleep 0.5
before=$width
look
echo "  after Alt+F5 Alt+F7 Alt+Page Up x2: sphere ${width}x${height}, $colours colours"
[ "$colours" -le 8 ] || fail "Alt+F5 changed the shading ($colours colours)"
[ $((width - before)) -le 4 ] && [ $((before - width)) -le 4 ] || fail "Alt+Page Up moved the camera"
xdotool key F5
for _ in $(seq 25); do
    sleep 0.2
    look
    [ "$colours" -gt 50 ] && break
done
echo "  after F5: $colours colours"
[ "$colours" -gt 50 ] || fail "F5 did not switch to Gouraud"

echo "== numpad 9, NumLock off: the camera comes nearer"
before=$width
xdotool key --delay 30 KP_Prior KP_Prior KP_Prior KP_Prior
for _ in $(seq 25); do
    sleep 0.2
    look
    [ "$width" -gt $((before + 20)) ] && break
done
echo "  sphere ${before} -> ${width} pixels wide"
[ "$width" -gt $((before + 20)) ] || fail "numpad 9 did not bring the camera nearer"

echo "== Alt+F4"
xdotool key alt+F4
wait_for_exit 10 "Alt+F4"
[ "$status" -eq 0 ] || fail "exit status $status after Alt+F4, expected 0"
[ -s "$work/err" ] && fail "the program wrote to standard error"
echo "PASS"
