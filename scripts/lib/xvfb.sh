# Sourced by the scripts that need a desktop: starts a virtual X server on a
# free display number and exports DISPLAY for it.
#
#   start_xvfb WORKDIR   sets xvfb_pid and DISPLAY; returns 1 when Xvfb fails
#                        (its log is then in WORKDIR/xvfb.log)

start_xvfb() {
    local work=$1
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
}
