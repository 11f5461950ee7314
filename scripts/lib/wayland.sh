# Sourced after xvfb.sh by the scripts that run the program on a Wayland
# compositor nested in their own X server (the compositor's X11 backend).
#
#   start_compositor NAME W H   starts weston, sway or cage with one W × H
#                               output on $DISPLAY and waits until it takes
#                               clients; sets $wm_pid, $socket (for
#                               WAYLAND_DISPLAY) and $output (the compositor's
#                               X window, for xdotool), and exports
#                               XDG_RUNTIME_DIR; returns 1 when it fails
#                               ($work/compositor.log tells why)
#
# sway and cage refuse to run as root: as root they run as nobody, with a
# runtime folder nobody owns (removed when the script ends). weston takes
# WESTON_SCALE (its output's scale) and WESTON_PIXMAN=1 (its pixman renderer)
# from the environment.

wayland_runtime=""
wayland_cleanup() {
    # The program first (it would report the compositor gone), then the
    # compositor, waited for quietly: sway and cage abort on the way out of
    # a lost X display, and the shell would report it.
    if [ -n "$program_pid" ]; then
        kill "$program_pid" 2>/dev/null
        program_pid=""
    fi
    if [ -n "$wm_pid" ]; then
        # What the compositor started (cage's waiting application) would
        # outlive it.
        local children
        children=$(pgrep -P "$wm_pid" 2>/dev/null)
        { kill "$wm_pid" && wait "$wm_pid"; } 2>/dev/null
        [ -n "$children" ] && kill $children 2>/dev/null
        wm_pid=""
    fi
    desktop_cleanup
    [ -n "$wayland_runtime" ] && rm -rf "$wayland_runtime"
}
trap wayland_cleanup EXIT

compositor_socket() {
    socket=$(ls "$XDG_RUNTIME_DIR" 2>/dev/null | grep -E '^wayland-[0-9a-z-]+$' | head -1)
    [ -n "$socket" ] && [ -S "$XDG_RUNTIME_DIR/$socket" ] && return 0
    kill -0 "$wm_pid" 2>/dev/null || return 2
    return 1
}

compositor_window() {
    local pattern=$1
    output=$(xwininfo -root -children 2>/dev/null | awk -v p="$pattern" '$1 ~ /^0x/ && $0 ~ p {print $1; exit}')
    [ -n "$output" ]
}

start_compositor() {
    local name=$1 width=$2 height=$3
    wayland_runtime=$(mktemp -d /tmp/sphere-wayland.XXXXXX)
    chmod 700 "$wayland_runtime"
    export XDG_RUNTIME_DIR=$wayland_runtime
    local as=()
    if [ "$(id -u)" -eq 0 ] && [ "$name" != weston ]; then
        chown nobody:nogroup "$wayland_runtime"
        as=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$wayland_runtime")
    fi
    case "$name" in
    weston)
        # No start-up fade: weston fades its desktop in from a solid colour,
        # and a picture taken meanwhile has every pixel tinted.
        printf '[shell]\nstartup-animation=none\nclose-animation=none\n' >"$work/weston.ini"
        weston --config="$work/weston.ini" --backend=x11-backend.so --socket=wayland-sphere \
            --width="$width" --height="$height" --idle-time=0 ${WESTON_SCALE:+--scale=$WESTON_SCALE} ${WESTON_PIXMAN:+--use-pixman} \
            >"$work/compositor.log" 2>&1 &
        ;;
    sway)
        # No configuration but the output's size: no key bindings (Alt+F4
        # reaches the window), no bar, no wallpaper program.
        printf 'output * mode %dx%d\n' "$width" "$height" >"$wayland_runtime/config"
        [ ${#as[@]} -gt 0 ] && chown nobody "$wayland_runtime/config"
        "${as[@]}" env WLR_BACKENDS=x11 WLR_RENDERER=pixman WLR_X11_OUTPUTS=1 XDG_RUNTIME_DIR="$wayland_runtime" \
            sway --config "$wayland_runtime/config" >"$work/compositor.log" 2>&1 &
        ;;
    cage)
        # cage shows one application's windows; that one only waits.
        "${as[@]}" env WLR_BACKENDS=x11 WLR_RENDERER=pixman WLR_X11_OUTPUTS=1 XDG_RUNTIME_DIR="$wayland_runtime" \
            cage -- sleep 100000 >"$work/compositor.log" 2>&1 &
        ;;
    *) echo "unknown compositor $name (weston, sway or cage)" >"$work/compositor.log"; return 1 ;;
    esac
    wm_pid=$!
    local state=1
    for _ in $(seq 150); do
        compositor_socket
        state=$?
        [ "$state" -eq 1 ] || break
        sleep 0.1
    done
    [ "$state" -eq 0 ] || return 1
    local pattern=.
    [ "$name" = weston ] && pattern='"Weston Compositor'
    wait_until 10 compositor_window "$pattern" || return 1
    # weston's desktop (background and panel) is drawn by a client of its
    # own a moment after the socket is there: until then the output is black,
    # as the program's background is, and a picture taken meanwhile cannot
    # tell the window from the desktop.
    [ "$name" != weston ] || wait_until 10 desktop_drawn "$height"
}

# True once the bottom-left corner of the compositor's output (of height $1)
# is not black.
# Without ImageMagick's import there is nothing to look with: taken as drawn.
desktop_drawn() {
    command -v import >/dev/null || return 0
    local pixel
    pixel=$(import -window "$output" -crop "1x1+1+$(($1 - 2))" +repage -format '%[pixel:p{0,0}]' info: 2>/dev/null)
    [ -n "$pixel" ] && [ "$pixel" != black ] && [ "$pixel" != "srgb(0,0,0)" ]
}
