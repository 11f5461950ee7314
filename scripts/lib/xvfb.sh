# Sourced by the scripts that run the program on a desktop of their own.
# Sourcing it makes a work folder ($work) and arranges that, whatever way the
# script ends, the program ($program_pid), a window manager ($wm_pid) and
# the X server ($xvfb_pid), where started, are stopped and the folder goes.
#
#   start_xvfb           starts a virtual X server on a free display number,
#                        waits until it takes clients, sets xvfb_pid and
#                        exports DISPLAY; returns 1 when Xvfb fails (its log
#                        is then in $work/xvfb.log)
#   fail MESSAGE...      prints FAIL and the program's standard error
#                        ($work/err, if any), and ends the script with 1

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

fail() {
    echo "FAIL: $*"
    [ -s "$work/err" ] && { echo "program's standard error:"; cat "$work/err"; }
    exit 1
}

start_xvfb() {
    : >"$work/display"
    exec 3>"$work/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    exec 3>&-
    local _
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    [ -s "$work/display" ] || return 1
    DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
    export DISPLAY
    unset WAYLAND_DISPLAY SDL_VIDEODRIVER
    # The number can come before the server takes clients (seen once in CI:
    # the program's first connection refused); wait until one gets through.
    if command -v xdpyinfo >/dev/null 2>&1; then
        for _ in $(seq 50); do
            xdpyinfo >/dev/null 2>&1 && return 0
            kill -0 "$xvfb_pid" 2>/dev/null || return 1
            sleep 0.1
        done
        return 1
    fi
}
