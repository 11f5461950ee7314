#!/usr/bin/env bash
# Runs a command on a virtual X server of its own (a free display number,
# Xvfb -displayfd), once the server takes clients; the server goes when the
# command ends.
#
#   scripts/with-own-display.sh COMMAND [ARG...]
#
# Exit status: the command's; 77 (skipped) when Xvfb or xdpyinfo is missing;
# 1 when the server does not start.
set -u
[ $# -ge 1 ] || { echo "usage: scripts/with-own-display.sh COMMAND [ARG...]" >&2; exit 2; }
. "$(dirname "$0")/lib/xvfb.sh"
require_tools Xvfb xdpyinfo
start_xvfb || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
"$@"
exit $?
