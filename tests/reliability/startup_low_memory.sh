#!/usr/bin/env bash
# With too little memory the program fails to start with one line on
# standard error, naming the program, and exit status 1 -- never a crash, a
# hang, or a library's own message. Under a virtual X server it is started
# under address-space limits (ulimit -v) in steps of 16 kB, from where its
# libraries just load up to where it draws, so that every allocation on the
# way to the first frame fails in turn: the C++ runtime's, the X connection's,
# SDL's window, the device's buffers (through which it strides 128 kB at a
# time, then 16 kB again before the first frame).
#
# Below a certain limit the dynamic loader gives up before the program runs
# (status 127, or a signal with nothing printed), and a little above it the
# C++ runtime aborts because it cannot allocate an exception at all; such
# limits next to the lowest ones tried are counted as the loader's and the
# runtime's, not as the program's.
# Usage: startup_low_memory.sh PROGRAM. Exit 77 (skipped) when PROGRAM or
# Xvfb is missing, or when PROGRAM is built with AddressSanitizer (which
# reserves far more address space than any such limit).
set -u
program=${1:-}
title="Our Direct3D Program"
[ -n "$program" ] && [ -x "$program" ] || { echo "SKIP: no program to start"; exit 77; }
grep -q __asan_init "$program" && { echo "SKIP: built with AddressSanitizer"; exit 77; }

. "$(dirname "$0")/../../scripts/lib/xvfb.sh"
require_tools Xvfb xdpyinfo xwininfo

start_xvfb || { cat "$work/xvfb.log"; echo "FAIL: Xvfb did not start"; exit 1; }

# Starts the program under a limit of $1 kB; sets status once it ends, or
# 124 when its window has been up for a second (it runs: stopped then).
# Starting under memory pressure can take long: up to 60 s are allowed.
limited() {
    (ulimit -v "$1" && exec "$program") >"$work/out" 2>"$work/err" </dev/null &
    program_pid=$!
    local up=0
    status=""
    for _ in $(seq 600); do
        if ! kill -0 "$program_pid" 2>/dev/null; then
            wait "$program_pid"
            status=$?
            break
        fi
        if xwininfo -name "$title" >/dev/null 2>&1; then
            up=$((up + 1))
            [ "$up" -ge 10 ] && { status=124; break; }
        fi
        sleep 0.1
    done
    if [ -z "$status" ]; then
        status=hang
    fi
    kill "$program_pid" 2>/dev/null
    wait "$program_pid" 2>/dev/null
    program_pid=""
}

one_line_and_status_one() {
    [ "$status" = 1 ] && [ "$(wc -l <"$work/err")" -eq 1 ] && [ ! -s "$work/out" ] &&
        grep -q '^checkered-sphere: ' "$work/err"
}

# The highest limit, in steps of 256 kB, at which the libraries do not load.
low=4096
while limited "$low" && [ "$status" = 127 ] && [ "$low" -lt 1048576 ]; do
    low=$((low + 256))
done
low=$((low - 256))

failures=0
loader=1
outcomes=""
limit=$low
probes=0
step=16
strided=""
while [ "$limit" -lt $((low + 65536)) ]; do
    limited "$limit"
    probes=$((probes + 1))
    if [ "$status" = 124 ]; then
        [ "$step" = 16 ] && break
        # Drawing after a long stride: the last stride again in small steps.
        limit=$((limit - step + 16))
        step=16
        continue
    fi
    if [ "$loader" = 1 ] && { [ "$status" = 127 ] || { [ "$status" != hang ] && [ "$status" -gt 128 ] && [ ! -s "$work/err" ]; }; }; then
        outcome="the loader gives up (status $status)"
    elif [ "$loader" = 1 ] && [ "$status" = 134 ] && grep -qx "terminate called without an active exception" "$work/err"; then
        # Just above the loader's limit the C++ runtime cannot even make room
        # for the exception that reports the shortage: nothing the program
        # runs can answer that, so it counts with the loader's limits.
        outcome="the C++ runtime cannot raise an exception (status 134)"
    else
        loader=0
        if one_line_and_status_one; then
            outcome=$(cut -d';' -f1 "$work/err")
        else
            outcome="FAILED: status $status, $(head -c 120 "$work/err" | tr '\n' ' ')"
            echo "FAIL: under a limit of $limit kB: status $status, standard error:"
            sed 's/^/    /' "$work/err"
            failures=$((failures + 1))
        fi
    fi
    case $outcomes in
        *"[$outcome]"*) ;;
        *) outcomes="$outcomes[$outcome]"; echo "  from $limit kB: $outcome" ;;
    esac
    # Once the device's buffers are what fails, the limits up to the first
    # frame fail alike (each one is caught where the device is made): long
    # strides there, then small steps before the first frame.
    case $outcome in
        *"cannot create the drawing device"*) [ -z "$strided" ] && { step=128; strided=1; } ;;
    esac
    limit=$((limit + step))
done
if [ "$status" = 124 ]; then
    echo "  draws from $limit kB ($probes limits tried)"
else
    echo "FAIL: still not drawing under $limit kB"
    failures=$((failures + 1))
fi
if [ "$failures" -gt 0 ]; then
    echo "$failures limits at which start-up failed without its one line and status 1"
    exit 1
fi
echo "PASS"
