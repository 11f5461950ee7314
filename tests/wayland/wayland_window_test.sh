#!/usr/bin/env bash
# The real program on a Wayland compositor (weston's X11 backend inside a
# virtual X server): its window shows the red and white sphere on black under a
# title bar, the picture follows the keys, the title bar's close button ends
# the program with status 0, and nothing is written on standard error.
# Usage: wayland_window_test.sh PROGRAM. Exit 77 (skipped) without Xvfb, weston,
# xdotool or ImageMagick.
set -u
program=$1
# In a sanitizer build, no leak check here: on Wayland, SDL 2.26, libdecor's
# cairo plugin (fontconfig) and Mesa keep allocations to the end, some in
# modules already unloaded, which no suppression can name. The same program
# code is leak-checked on X11 by the other desktop tests; memory errors are
# still caught here.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

. "$(dirname "$0")/../../scripts/lib/xvfb.sh"
require_tools Xvfb weston xdotool xwininfo import convert
. "$(dirname "$0")/../../scripts/lib/window.sh"
start_xvfb || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }

echo "== weston on $DISPLAY"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# No start-up fade: weston fades its desktop in from a solid colour, and a
# picture taken meanwhile has every pixel tinted (the black around the sphere
# is not black).
printf '[shell]\nstartup-animation=none\nclose-animation=none\n' >"$work/weston.ini"
weston --config="$work/weston.ini" --backend=x11-backend.so --socket=wayland-sphere --width=1024 --height=768 --idle-time=0 \
    >"$work/weston.log" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/wayland-sphere" ] && break
    kill -0 "$wm_pid" 2>/dev/null || { cat "$work/weston.log"; fail "weston did not start"; }
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/wayland-sphere" ] || fail "weston made no socket"
output=""
for _ in $(seq 50); do
    output=$(xwininfo -root -children 2>/dev/null | awk '/"Weston Compositor/ {print $1; exit}')
    [ -n "$output" ] && break
    sleep 0.1
done
[ -n "$output" ] || fail "no weston output window on the X server"
# weston's X11 backend moves its own pointer by the X pointer's steps, from
# where it first saw it (the middle of the screen) with its own starting at
# the top-left corner. Bring the X pointer to that corner once so that the
# two agree and a later move to (x, y) puts weston's pointer there too.
xdotool mousemove --window "$output" 0 0

# The screen below weston's panel; sets red, white (pixel counts) and the
# client area's box (cx, cy: its top-left on the screen, cw × ch) from the
# largest stretch of pure black, which is the program's background.
look() {
    import -window root "$work/screen.png" 2>/dev/null || fail "cannot capture the screen"
    convert "$work/screen.png" -crop 1024x720+0+48 +repage "$work/below.png"
    local counts box
    counts=$(convert "$work/below.png" -format %c histogram:info:-)
    red=$(awk '/#FF0000/ {sub(":", "", $1); n += $1} END {print n + 0}' <<<"$counts")
    white=$(awk '/#FFFFFF/ {sub(":", "", $1); n += $1} END {print n + 0}' <<<"$counts")
    box=$(convert "$work/below.png" -fill white +opaque black -negate -format "%@" info: 2>/dev/null)
    cw=${box%%x*}
    box=${box#*x}
    ch=${box%%+*}
    box=${box#*+}
    cx=${box%%+*}
    cy=$((${box#*+} + 48))
}

echo "== the program in its window (SDL_VIDEODRIVER=wayland)"
WAYLAND_DISPLAY=wayland-sphere SDL_VIDEODRIVER=wayland "$program" >"$work/out" 2>"$work/err" &
program_pid=$!
for _ in $(seq 50); do
    sleep 0.2
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended early"
    look
    [ "$red" -gt 5000 ] && [ "$white" -gt 5000 ] && break
done
echo "  red $red white $white; client ${cw}x${ch} at $cx,$cy"
[ "$red" -gt 5000 ] && [ "$white" -gt 5000 ] || fail "expected the red and white sphere"
[ "$cw" -eq 800 ] && [ "$ch" -eq 600 ] || fail "expected an 800x600 client area, got ${cw}x${ch}"
# The title bar right above the client area: dark, with the title and the
# buttons standing out of it (the wallpaper there would be a mid grey with
# neither). The window may or may not have keyboard focus yet: focused, the
# bar is near black with white letters; unfocused, dark grey with grey ones.
read -r bar_mean bar_min bar_max < <(convert "$work/screen.png" -crop "${cw}x20+${cx}+$((cy - 22))" +repage \
    -format "%[fx:mean] %[fx:minima] %[fx:maxima]\n" info:)
echo "  title bar: mean $bar_mean, darkest $bar_min, brightest $bar_max"
[ "$cy" -gt 60 ] && awk -v m="$bar_mean" -v n="$bar_min" -v x="$bar_max" 'BEGIN { exit !(m < 0.3 && x - n > 0.3) }' ||
    fail "no title bar above the window"
lit_before=$((red + white))

echo "== Page Down fifteen times: the camera backs away, the sphere shrinks"
xdotool windowfocus --sync "$output" 2>/dev/null || xdotool windowfocus "$output"
xdotool mousemove --window "$output" $((cx + 400 - 0)) $((cy + 300 - 0)) click 1
xdotool key --delay 20 $(printf 'Next %.0s' $(seq 15))
for _ in $(seq 50); do
    sleep 0.2
    look
    [ $((red + white)) -lt $((lit_before * 6 / 10)) ] && break
done
echo "  lit pixels $lit_before -> $((red + white))"
[ $((red + white)) -lt $((lit_before * 6 / 10)) ] || fail "the sphere did not shrink after Page Down"

echo "== the title bar's close button"
xdotool mousemove --window "$output" $((cx + cw - 16)) $((cy - 12)) click 1
wait_for_exit 10 "the close button"
[ "$status" -eq 0 ] || fail "exit status $status after closing, expected 0"
[ -s "$work/err" ] && fail "the program wrote to standard error"
echo "PASS"
