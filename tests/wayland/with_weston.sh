#!/usr/bin/env bash
# Runs a command with a Wayland compositor of its own: weston's X11 backend in
# a virtual X server of its own (WAYLAND_DISPLAY and XDG_RUNTIME_DIR set, no
# DISPLAY for the command). Both go when the command ends.
#
#   tests/wayland/with_weston.sh COMMAND [ARG...]
#
# Exit status: the command's; 77 (skipped) when Xvfb or weston is missing; 1
# when they do not start.
set -u
[ $# -ge 1 ] || { echo "usage: with_weston.sh COMMAND [ARG...]" >&2; exit 2; }
. "$(dirname "$0")/../../scripts/lib/xvfb.sh"
require_tools Xvfb xdpyinfo weston xwininfo
. "$(dirname "$0")/../../scripts/lib/wayland.sh"
start_xvfb || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
start_compositor weston 1024 768 || { cat "$work/compositor.log"; fail "weston did not start"; }
# libdecor's cairo plugin keeps allocations to the end (fontconfig, pango),
# some in modules already unloaded, which no suppression can name.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
WAYLAND_DISPLAY=$socket DISPLAY= "$@"
exit $?
