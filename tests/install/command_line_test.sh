#!/usr/bin/env bash
# The program's command line: --help and --version print on standard output and
# exit 0 without a display; anything else prints the usage on standard error
# and exits 2 without opening a window.
# Usage: command_line_test.sh PROGRAM.
set -u
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check STATUS STDOUT_PATTERN STDERR_PATTERN ARGS...: an empty pattern means "nothing".
check() {
    local want=$1 out_pattern=$2 err_pattern=$3
    shift 3
    env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$program" "$@" >"$work/out" 2>"$work/err"
    local status=$? ok=1
    [ "$status" -eq "$want" ] || ok=0
    if [ -z "$out_pattern" ]; then [ -s "$work/out" ] && ok=0; else grep -qE "$out_pattern" "$work/out" || ok=0; fi
    if [ -z "$err_pattern" ]; then [ -s "$work/err" ] && ok=0; else grep -qE "$err_pattern" "$work/err" || ok=0; fi
    if [ "$ok" -eq 1 ]; then
        echo "ok   [$*] -> $status"
    else
        echo "FAIL [$*] -> $status (expected $want)"
        sed 's/^/  out: /' "$work/out" | head -3
        sed 's/^/  err: /' "$work/err" | head -3
        failures=$((failures + 1))
    fi
}

check 0 "^Usage: checkered-sphere" "" --help
check 0 "^Usage: checkered-sphere" "" -h
check 0 "Page Up" "" --help
check 0 "^checkered-sphere [0-9]+\.[0-9]+" "" --version
check 2 "" "unknown argument '--verbose'" --verbose
check 2 "" "^Usage: checkered-sphere" --verbose
check 2 "" "unknown argument 'extra'" --help extra
check 2 "" "unknown argument '--help'" --version --help
check 2 "" "unknown argument ''" ""
check 2 "" "unknown argument 'a\?b'" "$(printf 'a\033b')"
check 2 "" "unknown argument '-'" -
# No argument: the window is wanted, and without a display that is status 1.
check 1 "" "^checkered-sphere: no display" 

# A closed standard output is a failed --help, not a silent success.
if [ -w /dev/full ]; then
    env -u DISPLAY "$program" --help >/dev/full 2>/dev/null
    status=$?
    if [ "$status" -ne 0 ]; then echo "ok   [--help >/dev/full] -> $status"; else echo "FAIL [--help >/dev/full] -> 0"; failures=$((failures + 1)); fi
fi

[ "$failures" -eq 0 ] && echo "PASS" || { echo "FAIL: $failures case(s)"; exit 1; }
