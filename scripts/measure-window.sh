#!/usr/bin/env bash
# What the program costs in a real window: on a virtual X server of its own,
# the time from start to the first picture presented, the CPU the program and
# the display server use over ten seconds at the program's 60 Hz pace, and the
# program's peak resident memory.
#
#   scripts/measure-window.sh [--screen WxH[xDEPTH]] [--window WxH|maximised] [BUILD_DIR]
#
#   --screen    the virtual screen (default 1024x768x24)
#   --window    X11: the window's client size once started (default: as the
#               program makes it, 800 x 600 outer); "maximised" fills the
#               screen (the window manager maximises it where one runs)
#   BUILD_DIR   default: build
#
# With WINDOW_MANAGER=openbox the window is framed, as on a desktop: its
# client area is smaller than the picture, which is then stretched.
#
# With COMPOSITOR=weston, sway or cage the program runs on that Wayland
# compositor instead (nested in the virtual X server, as the Wayland tests
# run it), through its native Wayland client. COMPOSITOR_SIZE=WxH sets the
# compositor's output (default 1024x768): sway tiles the window over all of
# it, cage gives it all of it, weston leaves it at 800 x 600. sway and cage
# run as nobody when this runs as root. WESTON_PIXMAN=1 gives weston its
# pixman renderer instead of GL (llvmpipe without a GPU). The display
# server's CPU is then the compositor's (with the X server's beside it).
#
# Needs Xvfb, xdpyinfo, xdotool and a build with checkered-sphere, x11_probe
# and first-present-probe.so (all built by default).
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
screen=1024x768x24
window_size=""
build_arg=""
while [ $# -gt 0 ]; do
    case "$1" in
        --screen) screen=$2; shift 2 ;;
        --window) window_size=$2; shift 2 ;;
        -h | --help) sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "unknown option $1 (try --help)"; exit 2 ;;
        *) build_arg=$1; shift ;;
    esac
done
case "$screen" in
    [0-9]*x[0-9]*x[0-9]*) ;;
    [0-9]*x[0-9]*) screen=${screen}x24 ;;
    *) echo "--screen takes WIDTHxHEIGHT or WIDTHxHEIGHTxDEPTH, not $screen"; exit 2 ;;
esac
case "$window_size" in
    "" | maximised | [0-9]*x[0-9]*) ;;
    *) echo "--window takes WIDTHxHEIGHT or maximised, not $window_size"; exit 2 ;;
esac
build=$(cd "${build_arg:-$root/build}" && pwd)
program=$build/checkered-sphere
probe=$build/x11_probe
preload=$build/first-present-probe.so
title="Our Direct3D Program"
seconds=10

for f in "$program" "$probe" "$preload"; do
    [ -e "$f" ] || { echo "missing $f: build first (cmake --build $build)"; exit 2; }
done
for tool in Xvfb xdpyinfo xdotool; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 2; }
done

. "$root/scripts/lib/xvfb.sh"
. "$root/scripts/lib/window.sh"
XVFB_SCREEN=$screen start_xvfb || { cat "$work/xvfb.log"; echo "Xvfb did not start"; exit 1; }
compositor=${COMPOSITOR:-}
if [ -n "$compositor" ]; then
    case "$compositor" in
        weston | sway | cage) command -v "$compositor" >/dev/null || { echo "$compositor is not installed"; exit 2; } ;;
        *) echo "unknown COMPOSITOR: $compositor (weston, sway or cage)"; exit 2 ;;
    esac
    [ -z "${WINDOW_MANAGER:-}" ] || { echo "WINDOW_MANAGER is for X11; a compositor frames its own windows"; exit 2; }
    [ -z "$window_size" ] || { echo "--window is for X11; COMPOSITOR_SIZE sizes the compositor's output"; exit 2; }
    size=${COMPOSITOR_SIZE:-1024x768}
    . "$root/scripts/lib/wayland.sh"
    start_compositor "$compositor" "${size%x*}" "${size#*x}" || { cat "$work/compositor.log"; echo "$compositor did not start"; exit 1; }
    export WAYLAND_DISPLAY=$socket SDL_VIDEODRIVER=wayland
    # weston's X11 backend moves its pointer by the X pointer's steps from
    # where it first saw it, its own starting at the top-left corner: once
    # both are there, a move to (x, y) takes weston's there too.
    xdotool mousemove --window "$output" 0 0
fi
case "${WINDOW_MANAGER:-}" in
    "") ;;
    openbox) command -v openbox >/dev/null || { echo "openbox is not installed"; exit 2; }; start_openbox 10 ;;
    *) echo "unknown WINDOW_MANAGER: $WINDOW_MANAGER (openbox or none)"; exit 2 ;;
esac

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
percent() { awk -v d="$1" -v t="$ticks" -v e="$2" 'BEGIN { printf "%.1f", 100 * d / t / e }'; }

started=$(date +%s%N)
FIRST_PRESENT_FILE=$work/first LD_PRELOAD=$preload "$program" 2>"$work/err" &
program_pid=$!
for _ in $(seq 500); do
    [ -s "$work/first" ] && break
    kill -0 "$program_pid" 2>/dev/null || { cat "$work/err"; echo "the program ended"; exit 1; }
    sleep 0.01
done
[ -s "$work/first" ] || { echo "no picture within 5 s"; exit 1; }
first_ms=$(( ($(cat "$work/first") - started) / 1000000 ))

if [ -z "$compositor" ]; then
    find_window "$title" 10
    if [ "$window_size" = maximised ]; then
        # An xdotool without windowstate (Debian 12's) sizes the window to
        # the screen instead; a window manager keeps it within its frame.
        if [ -z "${WINDOW_MANAGER:-}" ] || ! xdotool windowstate --add MAXIMIZED_VERT,MAXIMIZED_HORZ "$window" 2>/dev/null; then
            xdotool windowsize --sync "$window" "$(cut -dx -f1 <<<"$screen")" "$(cut -dx -f2 <<<"$screen")"
        fi
    elif [ -n "$window_size" ]; then
        xdotool windowsize --sync "$window" "${window_size%x*}" "${window_size#*x}"
    fi
    where="window $(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }') (client area)${WINDOW_MANAGER:+, $WINDOW_MANAGER}"
else
    where="$compositor, output $size"
fi

# Let start-up and any resize settle, then measure a steady stretch.
sleep 1
server_pid=${compositor:+$wm_pid}
server_pid=${server_pid:-$xvfb_pid}
before=$(cpu_ticks "$program_pid")
server_before=$(cpu_ticks "$server_pid")
xvfb_before=$(cpu_ticks "$xvfb_pid")
t0=$(date +%s%N)
sleep "$seconds"
after=$(cpu_ticks "$program_pid")
server_after=$(cpu_ticks "$server_pid")
xvfb_after=$(cpu_ticks "$xvfb_pid")
t1=$(date +%s%N)
hwm_kb=$(awk '/^VmHWM/ { print $2 }' "/proc/$program_pid/status")
elapsed_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
program_pct=$(percent $((after - before)) "$elapsed_s")
server_pct=$(percent $((server_after - server_before)) "$elapsed_s")
both_pct=$(percent $((after - before + server_after - server_before)) "$elapsed_s")

if [ -z "$compositor" ]; then
    close_and_wait 5
else
    # Alt+F4 through the compositor's seat: the program's own way out. The X
    # focus moving in can take the keyboard focus from the window (weston),
    # so a click in the middle of the output, which the window covers, gives
    # it back first.
    xdotool windowfocus --sync "$output" 2>/dev/null || xdotool windowfocus "$output"
    xdotool mousemove --window "$output" $((${size%x*} / 2)) $((${size#*x} / 2)) click 1
    sleep 0.2
    xdotool key alt+F4
    wait_for_exit 5 "Alt+F4"
fi

echo "screen ${screen}, ${where}"
echo "first frame after start:   ${first_ms} ms"
if [ -z "$compositor" ]; then
    echo "CPU over ${elapsed_s} s:        program ${program_pct} %, X server ${server_pct} %, together ${both_pct} % of one core"
else
    echo "CPU over ${elapsed_s} s:        program ${program_pct} %, $compositor ${server_pct} %, together ${both_pct} % of one core" \
        "(the X server under it: $(percent $((xvfb_after - xvfb_before)) "$elapsed_s") %)"
fi
echo "peak resident memory:      $((hwm_kb / 1024)).$(( (hwm_kb % 1024) * 10 / 1024 )) MB (${hwm_kb} kB)"
echo "exit status after close:   $status"
