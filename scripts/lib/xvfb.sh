# Sourced by the scripts that run the program on a desktop of their own.
# Sourcing it makes a work folder ($work) and arranges that, whatever way the
# script ends, the program ($program_pid), a window manager ($wm_pid) and
# the X server ($xvfb_pid), where started, are stopped and the folder goes.
#
#   start_xvfb           starts a virtual X server on a free display number
#                        (Xvfb -displayfd), waits until it takes clients, sets
#                        xvfb_pid and exports DISPLAY; returns 1 when Xvfb
#                        fails or never answers (its log is in $work/xvfb.log).
#                        Its screen is $XVFB_SCREEN, WIDTHxHEIGHTxDEPTH
#                        (default 1024x768x24)
#   wait_until S CMD...  runs CMD every 50 ms until it succeeds (0) or S
#                        seconds have gone by (1)
#   fail MESSAGE...      prints FAIL and the program's standard error
#                        ($work/err, if any), and ends the script with 1
#   require_tools T...   ends the script with 77 (skipped) when a tool is
#                        not installed
#
# Needs Xvfb and xdpyinfo (x11-utils); callers skip when they are missing.
# Also sets LeakSanitizer's options for desktop programs (sanitizers.sh).

. "$(dirname "${BASH_SOURCE[0]}")/sanitizers.sh"

work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
program_pid=""

desktop_cleanup() {
    local pid
    for pid in "$program_pid" "$wm_pid" "$xvfb_pid"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap desktop_cleanup EXIT

require_tools() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: $tool is not installed"
            exit 77
        fi
    done
}

fail() {
    echo "FAIL: $*"
    [ -s "$work/err" ] && { echo "program's standard error:"; cat "$work/err"; }
    exit 1
}

wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

xvfb_alive() { kill -0 "$xvfb_pid" 2>/dev/null; }
# True once Xvfb wrote its display number, or died (checked after).
xvfb_numbered() { [ -s "$work/display" ] || ! xvfb_alive; }
# True once a client gets through, or Xvfb died (checked after).
xvfb_answers() { xdpyinfo >/dev/null 2>&1 || ! xvfb_alive; }

start_xvfb() {
    : >"$work/display"
    exec 3>"$work/display"
    # -noreset: by default the server resets when its last client leaves
    # (the readiness probe below, a test's window system), refusing
    # connections meanwhile.
    Xvfb -displayfd 3 -noreset -screen 0 "${XVFB_SCREEN:-1024x768x24}" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    exec 3>&-
    wait_until 30 xvfb_numbered && xvfb_alive || return 1
    DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
    export DISPLAY
    unset WAYLAND_DISPLAY SDL_VIDEODRIVER
    # The number is written when the server listens; a client is let in only
    # once it has finished starting, which a busy machine can delay.
    wait_until 30 xvfb_answers && xvfb_alive
}
