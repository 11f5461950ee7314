#!/usr/bin/env bash
# The real program in a real window on a virtual X server:
#   without a display it says so in one line and exits with 1;
#   with one, its window shows the red and white sphere on black, the picture
#   follows the keys, and a close request as a window manager sends it
#   (WM_DELETE_WINDOW) ends the program with status 0; its window destroyed by
#   another program ends it with its one line and status 1.
# Usage: real_window_test.sh PROGRAM X11_PROBE. Exit 77 (skipped) without Xvfb,
# xdpyinfo or xdotool.
set -u
program=$1
probe=$2
title="Our Direct3D Program"

. "$(dirname "$0")/../../scripts/lib/xvfb.sh"
require_tools Xvfb xdpyinfo xdotool
. "$(dirname "$0")/../../scripts/lib/window.sh"

# Counts of "red N white N black N other N" for the window; sets line, red,
# white, black, other (all 0 while the window is not yet viewable).
colours() {
    program_ended && fail "the program ended"
    line=$("$probe" colours "$1") || line="red 0 white 0 black 0 other 0 (the window's pixels cannot be read)"
    read -r _ red _ white _ black _ other _ <<<"$line"
}
sphere_on_black() {
    colours "$window"
    [ "$red" -gt 5000 ] && [ "$white" -gt 5000 ] && [ "$black" -gt 50000 ]
}
sphere_shrunk() {
    colours "$window"
    lit_after=$((red + white))
    [ "$lit_after" -lt $((lit_before * 6 / 10)) ]
}

echo "== without a display"
env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$program" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || fail "exit status $status without a display, expected 1"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "expected exactly one line on standard error"
grep -q "^checkered-sphere: no display" "$work/err" || fail "the line does not say the display is missing"
grep -q "DISPLAY" "$work/err" || fail "the line does not say what to do"
[ -s "$work/out" ] && fail "wrote to standard output"
echo "  $(cat "$work/err")"

echo "== a virtual X server on a free display"
start_xvfb || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
echo "  DISPLAY=$DISPLAY"

echo "== the program in its window"
"$program" >"$work/out" 2>"$work/err" &
program_pid=$!
find_window "$title" 30
# The first frames may take a moment on a busy machine: look until they come.
wait_until 30 sphere_on_black || fail "expected red and white cells of the sphere on black ($line)"
echo "  $line"
lit_before=$((red + white))

echo "== Page Down fifteen times: the camera backs away, the sphere shrinks"
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key --delay 10 $(printf 'Next %.0s' $(seq 15))
wait_until 30 sphere_shrunk || fail "the sphere did not shrink after Page Down ($lit_before -> $lit_after lit pixels)"
echo "  $line"
[ "$red" -gt 500 ] && [ "$white" -gt 500 ] || fail "the smaller sphere lost its cells"

echo "== closed as a window manager asks"
close_and_wait 10
[ "$status" -eq 0 ] || fail "exit status $status after closing, expected 0"
[ -s "$work/err" ] && fail "the program wrote to standard error"

echo "== its window destroyed by another program"
"$program" >"$work/out" 2>"$work/err" &
program_pid=$!
find_window "$title" 30
wait_until 30 sphere_on_black || fail "expected the sphere again ($line)"
xdotool windowclose "$window"
wait_for_exit 10 "the window was destroyed"
echo "  status $status: $(cat "$work/err")"
[ "$status" -eq 1 ] || fail "exit status $status after the window was destroyed, expected 1"
[ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "^checkered-sphere: its window was destroyed" "$work/err" ||
    fail "expected the program's one line"
echo "PASS"
