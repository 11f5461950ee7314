#!/usr/bin/env bash
# The program on X screens of every depth it can draw on, and one it cannot:
# on depth 16, 24 and 30 its window has a TrueColor visual of the screen's
# depth and shows the sphere in exactly its colours (black, red, white: each
# is exact in every one of those formats); on an 8-bit screen it ends at once
# with its one line on standard error and status 1.
# Usage: program_depth_test.sh PROGRAM. Exit 77 (skipped) without Xvfb,
# xdotool, xwininfo or ImageMagick.
set -u
program=$1
title="Our Direct3D Program"
. "$(dirname "$0")/../../scripts/lib/xvfb.sh"
require_tools Xvfb xdpyinfo xdotool xwininfo import convert

# Counts of black, red and white pixels in the window, and of any other colour.
count_colours() {
    import -window "$window" "$work/shot.png" 2>/dev/null || return 1
    read -r black red white other < <(convert "$work/shot.png" -format %c histogram:info:- | awk '
        /#000000/ {b += $1; next} /#FF0000/ {r += $1; next} /#FFFFFF/ {w += $1; next} {o += $1}
        END {print b + 0, r + 0, w + 0, o + 0}')
}

for depth in 16 24 30; do
    echo "== depth $depth"
    XVFB_SCREEN=1024x768x$depth start_xvfb || { cat "$work/xvfb.log"; fail "Xvfb did not start at depth $depth"; }
    "$program" >"$work/out" 2>"$work/err" &
    program_pid=$!
    window=""
    for _ in $(seq 100); do
        window=$(xdotool search --name "^$title\$" 2>/dev/null | head -1) && [ -n "$window" ] && break
        kill -0 "$program_pid" 2>/dev/null || fail "the program ended before its window appeared"
        sleep 0.1
    done
    [ -n "$window" ] || fail "no window titled \"$title\""
    info=$(xwininfo -id "$window")
    grep -q "Visual Class: TrueColor" <<<"$info" || fail "not a TrueColor window: $(grep 'Visual Class' <<<"$info")"
    grep -q "Depth: $depth\$" <<<"$info" || fail "window depth: $(grep 'Depth' <<<"$info"), expected $depth"
    red=0 white=0 black=0 other=0
    for _ in $(seq 50); do
        count_colours && [ "$red" -gt 5000 ] && [ "$white" -gt 5000 ] && break
        sleep 0.1
    done
    echo "  black $black red $red white $white other $other"
    [ "$red" -gt 5000 ] && [ "$white" -gt 5000 ] && [ "$black" -gt 100000 ] || fail "no sphere on black at depth $depth"
    [ "$other" -eq 0 ] || fail "$other pixels of other colours at depth $depth"
    kill "$program_pid"
    wait "$program_pid" 2>/dev/null
    program_pid=""
    kill "$xvfb_pid"
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
done

echo "== depth 8"
XVFB_SCREEN=1024x768x8 start_xvfb || { cat "$work/xvfb.log"; fail "Xvfb did not start at depth 8"; }
timeout 20 "$program" >"$work/out" 2>"$work/err"
status=$?
echo "  status $status: $(cat "$work/err")"
[ "$status" -eq 1 ] || fail "exit status $status on an 8-bit screen, expected 1"
[ "$(wc -l <"$work/err")" -eq 1 ] && grep -q '^checkered-sphere: .*8-bit' "$work/err" ||
    fail "expected the program's one line about the 8-bit display"
[ -s "$work/out" ] && fail "the program wrote to standard output"
echo "PASS"
