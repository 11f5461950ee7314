#!/usr/bin/env bash
# The real program on a Wayland compositor of its own, nested in a virtual X
# server (the compositor's X11 backend, which gives it a seat), with the
# program's native Wayland client (SDL_VIDEODRIVER=wayland, but where said):
#   weston  the sphere under libdecor's title bar (weston offers no server-side
#           frame); a click on the title bar leaves the keys with the window
#           (Page Down moves the camera); a held key repeats; the maximise
#           button makes the window
#           larger and the picture is stretched over it; the close button
#           ends the program with status 0; then, started again, weston
#           killed: one line on standard error and status 1
#   sway    tiled over the whole output under sway's own title bar; keys;
#           moved to another workspace (no frame callbacks come), sway's
#           close request still ends it with status 0
#   cage    (a kiosk, which answers client-side decorations) the sphere over
#           the whole output; keys (the numpad's 3 as Page Down, NumLock off);
#           Alt+F4 ends it with status 0
#   weston-no-plugin  weston with no libdecor plugin to be found, and Wayland
#           reached as the fallback of an X display that does not answer: the
#           window goes without a frame (800 x 600 of picture), nothing is printed
#           (libdecor 0.1 would say so, and crash when asked for the frame's
#           size), Alt+F4 ends it with status 0
#   weston-scale2  weston with a scale-2 output: the picture is drawn at the
#           output's own pixels, sharp (no colour but the sphere's red and
#           white and the black around it), not magnified by weston
# Standard error stays empty but for the lost connection's one line.
# Usage: wayland_window_test.sh PROGRAM [weston|sway|cage|weston-scale2|weston-no-plugin].
# Exit 77 (skipped)
# without Xvfb, the compositor, xdotool or ImageMagick. sway and cage refuse
# to run as root: a root test runs them as nobody (setpriv).
set -u
program=$1
compositor=${2:-weston}
scale=1
plugin=yes
case "$compositor" in
    weston-scale2) compositor=weston scale=2 ;;
    weston-no-plugin) compositor=weston plugin=no ;;
esac
# In a sanitizer build, no leak check here: libdecor's cairo plugin
# (fontconfig, pango) keeps allocations to the end, some in modules already
# unloaded, which no suppression can name. The same program code is
# leak-checked on X11 by the other desktop tests; memory errors are still
# caught here.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

. "$(dirname "$0")/../../scripts/lib/xvfb.sh"
require_tools Xvfb "$compositor" xdotool xwininfo import convert
[ "$compositor" = cage ] && require_tools Xwayland
. "$(dirname "$0")/../../scripts/lib/window.sh"
. "$(dirname "$0")/../../scripts/lib/wayland.sh"
start_xvfb || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }

echo "== $compositor on $DISPLAY"
WESTON_SCALE=$scale start_compositor "$compositor" $((1024 / scale)) $((768 / scale)) || fail "$compositor did not start: $(tail -3 "$work/compositor.log")"
# weston has a panel at the top; the others give the window the whole output.
top=0
[ "$compositor" = weston ] && top=$((32 * scale))
# weston's X11 backend moves its own pointer by the X pointer's steps, from
# where it first saw it (the middle of the screen) with its own starting at
# the top-left corner. Bring the X pointer to that corner once so that the
# two agree and a later move to (x, y) puts weston's pointer there too.
xdotool mousemove --window "$output" 0 0
# The X focus goes to the compositor's window once, before the program
# starts. Moving it in later makes weston's X11 backend take the keyboard
# focus from the window, and a click right after it was seen not to reach
# the window at all (no button event), so the click gave no focus back.
xdotool windowfocus --sync "$output" 2>/dev/null || xdotool windowfocus "$output"

# The screen below weston's panel; sets red, white (pixel counts) and the
# client area's box (cx, cy: its top-left on the screen, cw × ch). Its sides
# and bottom are those of the pure black pixels (the program's background);
# its top is not, as a focused title bar can be pure black too, but the
# sphere is drawn in the middle of the client area, so the top lies as far
# above the sphere (its red pixels: the title's letters can be white) as the
# bottom lies below it.
look() {
    import -window root "$work/screen.png" 2>/dev/null || fail "cannot capture the screen"
    convert "$work/screen.png" -crop "1024x$((768 - top))+0+$top" +repage "$work/below.png"
    local counts black sphere bx by bw bh sy sh
    counts=$(convert "$work/below.png" -format %c histogram:info:-)
    red=$(awk '/#FF0000/ {sub(":", "", $1); n += $1} END {print n + 0}' <<<"$counts")
    white=$(awk '/#FFFFFF/ {sub(":", "", $1); n += $1} END {print n + 0}' <<<"$counts")
    # Bounding boxes (WxH+X+Y) of the black pixels and of the red ones, each
    # found on a black border so that the corners say background.
    black=$(convert "$work/below.png" -fill white +opaque black -negate -bordercolor black -border 1 \
        -format "%@" info: 2>/dev/null)
    sphere=$(convert "$work/below.png" -fill black +opaque "#FF0000" -bordercolor black -border 1 \
        -format "%@" info: 2>/dev/null)
    IFS='x+' read -r bw bh bx by <<<"$black"
    IFS='x+' read -r _ sh _ sy <<<"$sphere"
    cx=$((bx - 1))
    cw=$bw
    local bottom=$((by - 1 + bh)) sphere_top=$((sy - 1))
    local client_top=$((2 * sphere_top + sh - bottom))
    [ "$client_top" -lt 0 ] && client_top=0
    ch=$((bottom - client_top))
    cy=$((client_top + top))
}

sphere_shown() {
    look
    [ "$red" -gt 5000 ] && [ "$white" -gt 5000 ]
}

# Starts the program and waits for the sphere; sets lit (red + white pixels).
start_program() {
    # Wayland asked for by name; without a plugin, by no name but as the
    # fallback of an X display that does not answer.
    local chosen=(SDL_VIDEODRIVER=wayland)
    if [ "$plugin" = no ]; then
        mkdir -p "$work/no-plugins"
        chosen=(LIBDECOR_PLUGIN_DIR="$work/no-plugins" DISPLAY=:65000)
    fi
    env "${chosen[@]}" WAYLAND_DISPLAY="$socket" "$program" >"$work/out" 2>"$work/err" &
    program_pid=$!
    for _ in $(seq 50); do
        sleep 0.2
        kill -0 "$program_pid" 2>/dev/null || fail "the program ended early"
        sphere_shown && break
    done
    [ "$red" -gt 5000 ] && [ "$white" -gt 5000 ] || fail "expected the red and white sphere"
    # The first picture may come before the compositor's own size for the
    # window (cage and sway give it the whole output, a slow build shows
    # 800 x 600 first): wait until two looks a moment apart agree.
    local before=0
    for _ in $(seq 25); do
        before=$((red + white))
        sleep 0.3
        look
        [ $((red + white - before)) -lt $((before / 20)) ] && [ $((before - red - white)) -lt $((before / 20)) ] && break
    done
    echo "  red $red white $white; client ${cw}x${ch} at $cx,$cy"
    lit=$((red + white))
}

# Gives the compositor's X window the X focus and clicks (X, Y) on it, in the
# window: the X focus moving in can take the compositor's keyboard focus from
# the window (weston's X11 backend sends it a leave and no enter), and a
# click gives it back.
focus_window() {
    xdotool windowfocus --sync "$output" 2>/dev/null || xdotool windowfocus "$output"
    xdotool mousemove --window "$output" "$1" "$2" click 1
    sleep 0.2
}

# Presses Page Down (or the key given third) fifteen times: the camera backs
# away, the sphere shrinks. Unless told not to, first gives the window the
# focus by a click inside it.
keys_move_the_camera() {
    [ "${2:-}" = "focused" ] || focus_window $((cx + cw / 2)) $((cy + ch / 2))
    xdotool key --delay 20 $(printf "${3:-Next} %.0s" $(seq 15))
    for _ in $(seq 50); do
        sleep 0.2
        look
        [ $((red + white)) -lt $((lit * 6 / 10)) ] && break
    done
    echo "  lit pixels $lit -> $((red + white))"
    [ $((red + white)) -lt $((lit * 6 / 10)) ] || fail "the sphere did not shrink after Page Down ($1)"
    lit=$((red + white))
}

expect_clean_exit() {
    wait_for_exit 10 "$1"
    [ "$status" -eq 0 ] || fail "exit status $status after $1, expected 0"
    [ -s "$work/err" ] && fail "the program wrote to standard error"
}

echo "== the program in its window"
start_program
case "$compositor-$scale-$plugin" in
weston-1-no)
    [ "$cw" -eq 800 ] && [ "$ch" -ge 598 ] || fail "expected the whole 800x600 as picture, got ${cw}x${ch}"
    focus_window $((cx + cw / 2)) $((cy + ch / 2))
    xdotool key alt+F4
    expect_clean_exit "Alt+F4"
    ;;
weston-2-yes)
    # The window (800 x 600 units, 1600 x 1200 pixels) is larger than the
    # output: what shows of the sphere must have no blended colour in it.
    sphere_box=$(convert "$work/below.png" -fill black +opaque "#FF0000" -bordercolor black -border 1 -format "%@" info:)
    IFS='x+' read -r sw sh sx sy <<<"$sphere_box"
    other=$(convert "$work/below.png" -crop "${sw}x${sh}+$((sx - 1))+$((sy - 1))" +repage -fill black \
        -opaque "#FF0000" -opaque "#FFFFFF" -fill white +opaque black -format "%[fx:mean*w*h]" info:)
    echo "  pixels of other colours among the sphere's ${sw}x${sh}: $other"
    awk -v o="$other" -v n="$lit" 'BEGIN { exit !(o <= n / 200) }' || fail "the picture is blurred (magnified by the compositor?)"
    focus_window $((sx + sw / 2)) $((sy - 1 + top + sh / 2))
    xdotool key alt+F4
    expect_clean_exit "Alt+F4"
    ;;
weston-1-yes)
    # The size asked for (800 x 600) is the window's, title bar included.
    [ "$cw" -eq 800 ] || fail "expected an 800-pixel-wide client area, got ${cw}x${ch}"
    # The title bar right above the client area: dark, with the title and the
    # buttons standing out of it (the wallpaper there would be a mid grey with
    # neither). The window may or may not have keyboard focus yet: focused,
    # the bar is near black with white letters; unfocused, dark grey with grey
    # ones.
    read -r bar_mean bar_min bar_max < <(convert "$work/screen.png" -crop "${cw}x20+${cx}+$((cy - 22))" +repage \
        -format "%[fx:mean] %[fx:minima] %[fx:maxima]\n" info:)
    echo "  title bar: mean $bar_mean, darkest $bar_min, brightest $bar_max"
    [ "$cy" -ge 24 ] && awk -v m="$bar_mean" -v n="$bar_min" -v x="$bar_max" 'BEGIN { exit !(m < 0.3 && x - n > 0.3) }' ||
        fail "no title bar above the window"
    bar_height=$((600 - ch))
    [ "$bar_height" -ge 10 ] && [ "$bar_height" -le 60 ] ||
        fail "client area ${cw}x${ch}: the title bar should take the rest of 600 rows"
    # weston places a window's surface below its panel, and the title bar
    # (libdecor's subsurface, above it) may reach under the panel, which
    # takes the clicks there: the bar is clicked on its lowest rows.
    bar_y=$((cy - 4))
    [ "$bar_y" -gt "$top" ] || fail "the title bar is under weston's panel"

    echo "== a click on the title bar, then Page Down"
    focus_window $((cx + 60)) "$bar_y"
    keys_move_the_camera "a click on the title bar" focused

    echo "== Page Up held for 0.7 s: the key repeats (weston: 40 a second after 400 ms), the camera comes back"
    shrunk=$lit
    xdotool keydown Prior
    sleep 0.7
    xdotool keyup Prior
    for _ in $(seq 25); do
        sleep 0.2
        look
        [ $((red + white)) -gt $((shrunk * 15 / 10)) ] && break
    done
    echo "  lit pixels $shrunk -> $((red + white))"
    [ $((red + white)) -gt $((shrunk * 15 / 10)) ] || fail "holding Page Up did not repeat it"
    lit=$((red + white))

    echo "== the maximise button: a larger window, the picture stretched over it"
    before_w=$cw before_h=$ch before_lit=$lit
    xdotool mousemove --window "$output" $((cx + cw - 48)) "$bar_y" click 1
    for _ in $(seq 50); do
        sleep 0.2
        look
        [ "$cw" -gt "$before_w" ] && [ "$ch" -gt "$before_h" ] && [ $((red + white)) -gt $((before_lit * 12 / 10)) ] && break
    done
    echo "  client ${before_w}x${before_h} -> ${cw}x${ch}; lit pixels $before_lit -> $((red + white))"
    [ "$cw" -ge 1000 ] && [ "$ch" -gt "$before_h" ] || fail "the window did not grow when maximised"
    [ $((red + white)) -gt $((before_lit * 12 / 10)) ] || fail "the picture was not stretched over the larger window"

    echo "== the title bar's close button"
    xdotool mousemove --window "$output" $((cx + cw - 16)) "$((cy - 4))" click 1
    expect_clean_exit "the close button"

    echo "== weston killed under the program"
    start_program
    kill -9 "$wm_pid"
    wait "$wm_pid" 2>/dev/null
    wm_pid=""
    wait_for_exit 10 "weston was killed"
    echo "  exit status $status; standard error: $(cat "$work/err")"
    [ "$status" -eq 1 ] || fail "exit status $status after losing the compositor, expected 1"
    [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "lost the connection to the display" "$work/err" ||
        fail "expected one line saying the connection was lost"
    ;;
sway-1-yes | cage-1-yes)
    # The whole output is the window's (sway: below its own title bar).
    [ "$cw" -ge 1000 ] && [ "$ch" -ge 700 ] || fail "expected the window over the whole output, got ${cw}x${ch}"
    # On cage, the numpad's 3, which is Page Down with NumLock off (as it is
    # on a new X server).
    key=Next
    [ "$compositor" = cage ] && key=KP_Next
    echo "== $key"
    keys_move_the_camera "$key in $compositor" "" "$key"
    if [ "$compositor" = sway ]; then
        echo "== hidden on another workspace, then closed by sway"
        swaymsg_as() {
            local ipc
            ipc=$(ls "$XDG_RUNTIME_DIR" | grep -m1 '^sway-ipc')
            [ -n "$ipc" ] || fail "sway made no IPC socket"
            if [ "$(id -u)" -eq 0 ]; then
                setpriv --reuid=nobody --regid=nogroup --clear-groups \
                    env SWAYSOCK="$XDG_RUNTIME_DIR/$ipc" swaymsg "$@" >/dev/null
            else
                SWAYSOCK="$XDG_RUNTIME_DIR/$ipc" swaymsg "$@" >/dev/null
            fi
        }
        swaymsg_as '[app_id="checkered-sphere"] move container to workspace 2' || fail "swaymsg move"
        sleep 0.5
        look
        [ "$red" -lt 100 ] || fail "the window is still shown after moving it away"
        sleep 1
        swaymsg_as '[app_id="checkered-sphere"] kill' || fail "swaymsg kill"
        expect_clean_exit "sway's close request to the hidden window"
    else
        echo "== Alt+F4"
        xdotool key alt+F4
        expect_clean_exit "Alt+F4"
    fi
    ;;
esac
echo "PASS"
