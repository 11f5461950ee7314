#!/usr/bin/env bash
# What the program costs in a real window: on a virtual X server of its own,
# the time from start to the first picture presented, the CPU it uses over
# ten seconds at its 60 Hz pace, and its peak resident memory.
#
#   scripts/measure-window.sh [BUILD_DIR]     (default: build)
#
# With WINDOW_MANAGER=openbox the window is framed, as on a desktop: its
# client area is smaller than the picture, which is then stretched.
#
# Needs Xvfb and a build with checkered-sphere, x11_probe and
# first-present-probe.so (all built by default).
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
program=$build/checkered-sphere
probe=$build/x11_probe
preload=$build/first-present-probe.so
title="Our Direct3D Program"
seconds=10

for f in "$program" "$probe" "$preload"; do
    [ -e "$f" ] || { echo "missing $f: build first (cmake --build $build)"; exit 2; }
done
for tool in Xvfb xdpyinfo; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 2; }
done

. "$root/scripts/lib/xvfb.sh"
. "$root/scripts/lib/window.sh"
start_xvfb || { cat "$work/xvfb.log"; echo "Xvfb did not start"; exit 1; }
case "${WINDOW_MANAGER:-}" in
    "") ;;
    openbox) command -v openbox >/dev/null || { echo "openbox is not installed"; exit 2; }; start_openbox 10 ;;
    *) echo "unknown WINDOW_MANAGER: $WINDOW_MANAGER (openbox or none)"; exit 2 ;;
esac

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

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

# Let start-up settle, then measure a steady stretch.
sleep 1
before=$(cpu_ticks "$program_pid")
t0=$(date +%s%N)
sleep "$seconds"
after=$(cpu_ticks "$program_pid")
t1=$(date +%s%N)
xvfb_ticks=$(cpu_ticks "$xvfb_pid")
hwm_kb=$(awk '/^VmHWM/ { print $2 }' "/proc/$program_pid/status")
elapsed_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
cpu_pct=$(awk -v d=$((after - before)) -v t="$ticks" -v e="$elapsed_s" 'BEGIN { printf "%.1f", 100 * d / t / e }')

find_window "$title" 10
close_and_wait 5

echo "first frame after start:   ${first_ms} ms"
echo "CPU over ${elapsed_s} s:        ${cpu_pct} % of one core"
echo "peak resident memory:      $((hwm_kb / 1024)).$(( (hwm_kb % 1024) * 10 / 1024 )) MB (${hwm_kb} kB)"
echo "Xvfb CPU since its start:  $((xvfb_ticks * 1000 / ticks)) ms"
echo "exit status after close:   $status"
