#!/usr/bin/env bash
# Starting on Wayland without a compositor to be had: each case ends with the
# program's one line on standard error (libwayland printing nothing of its
# own) and status 1.
# Usage: wayland_startup_test.sh PROGRAM
set -u
program=$1
# In a sanitizer build: the suppressions for what SDL's D-Bus start-up keeps.
. "$(dirname "$0")/../../scripts/lib/sanitizers.sh"
work=$(mktemp -d)
server_pid=""
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
failures=0

# expect NAME PATTERN ENV...: runs the program with only ENV (and PATH and
# the sanitizers' options).
expect() {
    local name=$1 pattern=$2
    shift 2
    env -i PATH="$PATH" ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
        LSAN_OPTIONS="$LSAN_OPTIONS" "$@" "$program" >"$work/out" 2>"$work/err"
    local status=$? lines
    lines=$(wc -l <"$work/err")
    if [ "$status" -eq 1 ] && [ "$lines" -eq 1 ] && grep -q "^checkered-sphere: no display: .*$pattern" "$work/err"; then
        echo "ok   $name"
    else
        echo "FAIL $name: status $status, $lines lines on standard error, expected 1 and one line matching '$pattern':"
        cat "$work/err"
        failures=$((failures + 1))
    fi
}

expect "no XDG_RUNTIME_DIR" "XDG_RUNTIME_DIR is not set" WAYLAND_DISPLAY=wayland-0
expect "no compositor at WAYLAND_DISPLAY" 'no Wayland compositor answers at "wayland-none"' \
    XDG_RUNTIME_DIR="$work/runtime" WAYLAND_DISPLAY=wayland-none
expect "SDL_VIDEODRIVER=wayland, no WAYLAND_DISPLAY" 'no Wayland compositor answers at "wayland-0"' \
    XDG_RUNTIME_DIR="$work/runtime" SDL_VIDEODRIVER=wayland
expect "neither display" "neither DISPLAY nor WAYLAND_DISPLAY is set" XDG_RUNTIME_DIR="$work/runtime"

# A compositor that refuses us: its socket takes each connection and closes it.
if command -v python3 >/dev/null; then
    python3 - "$work/runtime/wayland-refusing" <<'PY' &
import socket, sys
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen(8)
while True:
    connection, _ = server.accept()
    connection.close()
PY
    server_pid=$!
    for _ in $(seq 50); do
        [ -S "$work/runtime/wayland-refusing" ] && break
        sleep 0.1
    done
    expect "a compositor that closes the connection" "closed the connection" \
        XDG_RUNTIME_DIR="$work/runtime" WAYLAND_DISPLAY=wayland-refusing
    # Both offered, neither answers: one line with both reasons, in either order.
    expect "both offered, neither answers" \
        'X11 display ":65000".*closed the connection\|closed the connection.*X11 display ":65000"' \
        XDG_RUNTIME_DIR="$work/runtime" WAYLAND_DISPLAY=wayland-refusing DISPLAY=:65000
else
    echo "skip a compositor that closes the connection: python3 is not installed"
fi

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
