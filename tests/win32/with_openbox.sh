#!/usr/bin/env bash
# Runs COMMAND [ARGS...] on a virtual X server of its own with openbox managing
# its windows, SPHERE_TEST_WINDOW_MANAGER=1 in its environment; its status is
# the script's. Exit 77 (skipped) without Xvfb or openbox.
set -u
for tool in Xvfb openbox xprop; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done
. "$(dirname "$0")/../../scripts/lib/xvfb.sh"
start_xvfb || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
openbox --sm-disable >"$work/wm.log" 2>&1 &
wm_pid=$!
# Ready once it names its check window on the root.
for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    kill -0 "$wm_pid" 2>/dev/null || { cat "$work/wm.log"; fail "openbox did not start"; }
    sleep 0.1
done
SPHERE_TEST_WINDOW_MANAGER=1 "$@"
