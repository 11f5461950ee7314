#!/usr/bin/env bash
# Runs COMMAND [ARGS...] on a virtual X server of its own with openbox managing
# its windows, SPHERE_TEST_WINDOW_MANAGER=1 in its environment; its status is
# the script's. Exit 77 (skipped) without Xvfb or openbox.
set -u
. "$(dirname "$0")/../../scripts/lib/xvfb.sh"
require_tools Xvfb openbox xprop
. "$(dirname "$0")/../../scripts/lib/window.sh"
start_xvfb || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
start_openbox 10
SPHERE_TEST_WINDOW_MANAGER=1 "$@"
