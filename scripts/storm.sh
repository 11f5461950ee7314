#!/usr/bin/env bash
# The real program in a real window under a storm, on a virtual X server of
# its own: many window sizes (tiny ones too), minimise and restore, about a
# thousand key presses in ten seconds, then the close request a window
# manager sends (WM_DELETE_WINDOW). Passes when the program still draws the
# red and white sphere right before the close (read from a screenshot of the
# screen, `import -window root`) and then exits with status 0 within 10 s.
#
#   scripts/storm.sh [PROGRAM [X11_PROBE]]
#
# PROGRAM defaults to build/checkered-sphere, X11_PROBE (finds the window and
# sends the close request; tools/probes/x11_probe.cpp) to build/x11_probe.
# With openbox installed the window is minimised and restored through it;
# without a window manager (or with STORM_WM=none) minimising has no meaning
# to the X server, so the window is unmapped and mapped instead.
# Exit status: 0 passed, 1 failed, 77 skipped (a tool or a binary is missing).
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/checkered-sphere}
probe=${2:-$root/build/x11_probe}
title="Our Direct3D Program"

. "$root/scripts/lib/xvfb.sh"
require_tools Xvfb xdpyinfo xdotool xwininfo xprop import od
. "$root/scripts/lib/window.sh"
[ -x "$program" ] || { echo "SKIP: no program at $program (build it first)"; exit 77; }
[ -x "$probe" ] || { echo "SKIP: no x11_probe at $probe (build it first)"; exit 77; }
alive() {
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended during: $1"
}
map_state() {
    xwininfo -id "$window" 2>/dev/null | sed -n 's/.*Map State: *//p'
}

echo "== a virtual X server on a free display"
start_xvfb || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
echo "  DISPLAY=$DISPLAY"

wm=none
if [ "${STORM_WM:-openbox}" != none ] && command -v openbox >/dev/null 2>&1; then
    start_openbox 30
    wm=openbox
fi
echo "  window manager: $wm"

echo "== the program in its window"
"$program" >"$work/out" 2>"$work/err" &
program_pid=$!
find_window "$title" 30

# Counts pure red and pure white pixels on the whole screen; sets red, white.
screen_colours() {
    import -window root -depth 8 "$work/shot.ppm" 2>"$work/import.err" || fail "import could not take a screenshot"
    # The pixel data is the last 3 * 1024 * 768 bytes of the binary PPM.
    tail -c $((3 * 1024 * 768)) "$work/shot.ppm" | od -An -v -tx1 -w3 >"$work/pixels"
    red=$(grep -c '^ ff 00 00$' "$work/pixels")
    white=$(grep -c '^ ff ff ff$' "$work/pixels")
}
sphere_shown() {
    alive "$1"
    screen_colours
    [ "$red" -gt 2000 ] && [ "$white" -gt 2000 ]
}
# Back at the starting distance the sphere covers about as much as it did
# at the start; a key lost or taken twice would move it by a unit or more.
sphere_as_at_start() {
    sphere_shown "$1" || return 1
    lit=$((red + white))
    [ $((lit * 10)) -gt $((lit_at_start * 8)) ] && [ $((lit * 10)) -lt $((lit_at_start * 12)) ]
}
wait_until 30 sphere_shown "start-up" || fail "no red and white sphere on the screen within 30 s of its window"
echo "  red $red, white $white pixels on the screen"
lit_at_start=$((red + white))

echo "== sizes, tiny ones included"
sizes=("1 1" "2 2" "1 600" "800 1" "3 5" "17 9" "64 48" "4000 3000" "1024 768" "320 200" "799 599" "5 5"
       "160 120" "2 1000" "1000 2")
RANDOM=7
for _ in $(seq 15); do
    sizes+=("$((RANDOM % 1200 + 1)) $((RANDOM % 900 + 1))")
done
for size in "${sizes[@]}"; do
    # shellcheck disable=SC2086
    xdotool windowsize "$window" $size 2>/dev/null
    sleep 0.05
done
alive "the resizes"
echo "  ${#sizes[@]} sizes; the window is now $(xwininfo -id "$window" | sed -n 's/.*Width: *//p') x $(xwininfo -id "$window" | sed -n 's/.*Height: *//p')"

echo "== minimise and restore"
# The window manager takes its time on a busy machine: each state is waited
# for (xdotool's --sync gives up after a while without saying so).
map_state_is() { [ "$(map_state)" = "$1" ]; }
for cycle in 1 2 3 4 5; do
    if [ "$wm" = openbox ]; then
        xdotool windowminimize --sync "$window" 2>/dev/null
        wait_until 10 map_state_is IsUnMapped
        hidden=$(map_state)
        sleep 0.2
        xdotool windowactivate --sync "$window" 2>/dev/null
    else
        # No window manager: there is nobody to iconify the window, so it is
        # taken off the screen and put back, which the program sees alike.
        xdotool windowunmap --sync "$window" 2>/dev/null
        wait_until 10 map_state_is IsUnMapped
        hidden=$(map_state)
        sleep 0.2
        xdotool windowmap --sync "$window" 2>/dev/null
    fi
    wait_until 10 map_state_is IsViewable
    shown=$(map_state)
    alive "minimise and restore"
    [ "$hidden" = IsUnMapped ] || fail "cycle $cycle: the window did not leave the screen (map state $hidden)"
    [ "$shown" = IsViewable ] || fail "cycle $cycle: the window did not come back (map state $shown)"
    sleep 0.1
done
echo "  5 cycles: IsViewable -> IsUnMapped -> IsViewable"

echo "== about a thousand key presses in ten seconds"
xdotool windowsize "$window" 800 600 2>/dev/null
if [ "$wm" = openbox ]; then
    xdotool windowactivate --sync "$window" 2>/dev/null
else
    xdotool windowfocus --sync "$window" 2>/dev/null
fi
listed=(Up Down Left Right Prior Next F1 F2 F3 F4 F5 F6 F7)
others=(F8 F9 F10 F11 F12 Home End Insert Delete Return Tab BackSpace Escape space a z q 1 0 KP_Add Shift_L Control_L)
keys=()
dx=0 dy=0 dz=0
RANDOM=1
for _ in $(seq 1000); do
    if [ $((RANDOM % 4)) -ne 0 ]; then
        key=${listed[RANDOM % ${#listed[@]}]}
    else
        key=${others[RANDOM % ${#others[@]}]}
    fi
    case $key in
        Up) dy=$((dy + 1)) ;;
        Down) dy=$((dy - 1)) ;;
        Right) dx=$((dx + 1)) ;;
        Left) dx=$((dx - 1)) ;;
        Prior) dz=$((dz + 1)) ;;
        Next) dz=$((dz - 1)) ;;
    esac
    keys+=("$key")
done
start=$(date +%s%N)
xdotool key --delay 9 "${keys[@]}"
end=$(date +%s%N)
alive "the key presses"
echo "  ${#keys[@]} keys in $(((end - start) / 1000000)) ms; net camera move x $dx, y $dy, z $dz"

# The camera back where it started, and the start's render states (no
# culling, flat shading, depth test on), so that the sphere is in view.
back=()
for _ in $(seq "${dx#-}"); do back+=("$([ "$dx" -gt 0 ] && echo Left || echo Right)"); done
for _ in $(seq "${dy#-}"); do back+=("$([ "$dy" -gt 0 ] && echo Down || echo Up)"); done
for _ in $(seq "${dz#-}"); do back+=("$([ "$dz" -gt 0 ] && echo Next || echo Prior)"); done
xdotool key --delay 10 "${back[@]}" F1 F4 F6

echo "== the screen right before the close"
# The program takes the keys in its next frames; look until it has.
if ! wait_until 20 sphere_as_at_start "the keys back"; then
    [ -n "${STORM_SHOT:-}" ] && cp "$work/shot.ppm" "$STORM_SHOT"
    [ "$red" -gt 2000 ] && [ "$white" -gt 2000 ] || fail "the sphere's red and white cells are not on the screen"
    fail "the sphere covers $lit pixels, $lit_at_start at the start: the camera did not come back"
fi
echo "  red $red, white $white pixels on the screen"
[ -n "${STORM_SHOT:-}" ] && cp "$work/shot.ppm" "$STORM_SHOT"

echo "== closed as a window manager asks"
close_and_wait 10
[ "$status" -eq 0 ] || fail "exit status $status after the close request, expected 0"
[ -s "$work/err" ] && fail "the program wrote to standard error"
echo "PASS"
