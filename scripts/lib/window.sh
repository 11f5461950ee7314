# Sourced after xvfb.sh by the scripts that drive the program's window; they
# set $probe (tools/probes/x11_probe) and $program_pid.
#
#   find_window TITLE S   waits up to S seconds for the program's window
#                         titled TITLE and sets $window; fails when the
#                         program ends first or no such window comes
#   close_and_wait S      sends the close request a window manager sends
#                         (WM_DELETE_WINDOW), waits up to S seconds for the
#                         program to end and sets $status to its exit status;
#                         fails when it is still running
#   wait_for_exit S WHAT  waits up to S seconds for the program to end after
#                         WHAT (a close request of some kind) and sets $status
#                         to its exit status; fails when it is still running
#   start_openbox S       starts openbox and waits up to S seconds until it
#                         manages the screen; sets $wm_pid

program_ended() { ! kill -0 "$program_pid" 2>/dev/null; }

window_found() {
    window=$("$probe" find "$1" 2>/dev/null) || program_ended
}

find_window() {
    window=""
    wait_until "$2" window_found "$1" || fail "no window titled \"$1\" within $2 s"
    [ -n "$window" ] || fail "the program ended before its window appeared"
}

wait_for_exit() {
    wait_until "$1" program_ended || fail "the program is still running $1 s after $2"
    wait "$program_pid"
    status=$?
    program_pid=""
}

close_and_wait() {
    "$probe" close "$window" || fail "could not send WM_DELETE_WINDOW"
    wait_for_exit "$1" "the close request"
}

# openbox names itself on the root window once it manages the screen.
wm_running() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

start_openbox() {
    openbox --sm-disable >"$work/wm.log" 2>&1 &
    wm_pid=$!
    wait_until "$1" wm_running || { cat "$work/wm.log"; fail "openbox did not take the screen within $1 s"; }
}
