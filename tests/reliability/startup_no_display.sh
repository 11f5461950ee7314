#!/usr/bin/env bash
# Without a display the program fails to start with one line on standard
# error, naming the program, and exit status 1, however the display is
# missing: DISPLAY unset, a display where no server listens, an unknown SDL
# video driver, an SDL video driver that shows no window anywhere, SDL's
# library not to be loaded. Needs no X server.
# Usage: startup_no_display.sh PROGRAM. Exit 77 (skipped) when PROGRAM is missing.
set -u
program=${1:-}
[ -n "$program" ] && [ -x "$program" ] || { echo "SKIP: no program to start"; exit 77; }

. "$(dirname "$0")/../../scripts/lib/sanitizers.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Runs the program (with the given environment assignments) for at most
# `seconds`; sets status. 124: still running, then stopped.
start() {
    local seconds=$1
    shift
    env "$@" timeout -k 2 "$seconds" "$program" >"$work/out" 2>"$work/err" </dev/null
    status=$?
}

# True when the run ended the way a failed start must.
one_line_and_status_one() {
    [ "$status" -eq 1 ] && [ "$(wc -l <"$work/err")" -eq 1 ] && [ ! -s "$work/out" ] &&
        grep -q '^checkered-sphere: ' "$work/err"
}

report() {
    echo "FAIL: $1: status $status, standard error:"
    sed 's/^/    /' "$work/err"
    failures=$((failures + 1))
}

echo "== no display"
free_display=""
for n in $(seq 900 999); do
    [ -e "/tmp/.X11-unix/X$n" ] || { free_display=":$n"; break; }
done
cases=("DISPLAY unset|-u DISPLAY -u WAYLAND_DISPLAY"
       "DISPLAY=$free_display, where no server listens|-u WAYLAND_DISPLAY DISPLAY=$free_display"
       "an unknown SDL video driver|SDL_VIDEODRIVER=no-such-driver"
       "SDL's driver that shows nothing|SDL_VIDEODRIVER=dummy"
       "SDL's driver that draws off screen|SDL_VIDEODRIVER=offscreen")
for c in "${cases[@]}"; do
    name=${c%%|*}
    # shellcheck disable=SC2206
    envs=(${c#*|})
    start 10 "${envs[@]}"
    if one_line_and_status_one; then
        echo "  $name: $(cat "$work/err")"
    else
        report "$name"
    fi
done

# SDL is loaded only when an X11 window is wanted: where its library cannot
# be loaded, that is the one line. Hidden in a mount namespace of the run's
# own, which needs root (or user namespaces): skipped, and said so, without.
echo "== SDL's library missing"
sdl=$(ldconfig -p 2>/dev/null | awk '$1 == "libSDL2-2.0.so.0" {print $NF; exit}')
if [ -z "$sdl" ] || ! unshare -m true 2>/dev/null; then
    echo "  skipped: $([ -z "$sdl" ] && echo "no libSDL2-2.0.so.0 installed" || echo "no mount namespace to be had")"
else
    unshare -m sh -c 'mount --bind /dev/null "$1" && exec env -u WAYLAND_DISPLAY DISPLAY="$3" timeout -k 2 10 "$2"' \
        _ "$(readlink -f "$sdl")" "$program" "$free_display" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    if one_line_and_status_one && grep -q 'cannot load SDL2' "$work/err"; then
        echo "  $(cat "$work/err")"
    else
        report "SDL's library missing"
    fi
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures start-up failures without their one line and status 1"
    exit 1
fi
echo "PASS"
