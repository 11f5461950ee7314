#!/usr/bin/env bash
# What the program costs in a real window: on a virtual X server of its own,
# the time from start to the first picture presented, the CPU the program and
# the X server use over ten seconds at the program's 60 Hz pace, and the
# program's peak resident memory.
#
#   scripts/measure-window.sh [--screen WxH[xDEPTH]] [--window WxH|maximised] [BUILD_DIR]
#
#   --screen    the virtual screen (default 1024x768x24)
#   --window    the window's client size once started (default: as the
#               program makes it, 800 x 600 outer); "maximised" fills the
#               screen (the window manager maximises it where one runs)
#   BUILD_DIR   default: build
#
# With WINDOW_MANAGER=openbox the window is framed, as on a desktop: its
# client area is smaller than the picture, which is then stretched.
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
        -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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

find_window "$title" 10
if [ "$window_size" = maximised ]; then
    if [ -n "${WINDOW_MANAGER:-}" ]; then
        xdotool windowstate --add MAXIMIZED_VERT,MAXIMIZED_HORZ "$window"
    else
        xdotool windowsize --sync "$window" "${screen%x*}" 2>/dev/null || xdotool windowsize "$window" \
            "$(cut -dx -f1 <<<"$screen")" "$(cut -dx -f2 <<<"$screen")"
    fi
elif [ -n "$window_size" ]; then
    xdotool windowsize --sync "$window" "${window_size%x*}" "${window_size#*x}"
fi
client=$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')

# Let start-up and any resize settle, then measure a steady stretch.
sleep 1
before=$(cpu_ticks "$program_pid")
xvfb_before=$(cpu_ticks "$xvfb_pid")
t0=$(date +%s%N)
sleep "$seconds"
after=$(cpu_ticks "$program_pid")
xvfb_after=$(cpu_ticks "$xvfb_pid")
t1=$(date +%s%N)
hwm_kb=$(awk '/^VmHWM/ { print $2 }' "/proc/$program_pid/status")
elapsed_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
program_pct=$(percent $((after - before)) "$elapsed_s")
xvfb_pct=$(percent $((xvfb_after - xvfb_before)) "$elapsed_s")
both_pct=$(percent $((after - before + xvfb_after - xvfb_before)) "$elapsed_s")

close_and_wait 5

echo "screen ${screen}, window ${client} (client area)${WINDOW_MANAGER:+, $WINDOW_MANAGER}"
echo "first frame after start:   ${first_ms} ms"
echo "CPU over ${elapsed_s} s:        program ${program_pct} %, X server ${xvfb_pct} %, together ${both_pct} % of one core"
echo "peak resident memory:      $((hwm_kb / 1024)).$(( (hwm_kb % 1024) * 10 / 1024 )) MB (${hwm_kb} kB)"
echo "exit status after close:   $status"
