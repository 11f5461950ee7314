#!/usr/bin/env bash
# The program's command line: --help and --version print on standard output and
# exit 0 without a display; anything else is two lines on standard error (what
# is wrong, then where to look) and status 2, without opening a window. Text
# from outside (an argument, a DISPLAY that is not UTF-8) is shown escaped.
# Usage: command_line_test.sh PROGRAM.
set -u
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Under LeakSanitizer its list of used suppressions would land on the
# program's standard error, where only its own lines may be.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0"

# run ARGS...: the program without any display; sets status.
run() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$program" "$@" >"$work/out" 2>"$work/err" </dev/null
    status=$?
}

verdict() {
    local name=$1 ok=$2
    if [ "$ok" -eq 1 ]; then
        echo "ok   $name -> $status"
    else
        echo "FAIL $name -> $status"
        sed 's/^/  out: /' "$work/out" | head -3 | cat -v
        sed 's/^/  err: /' "$work/err" | head -3 | cat -v
        failures=$((failures + 1))
    fi
}

# good STDOUT_PATTERN ARGS...: status 0, the pattern on standard output, nothing on standard error.
good() {
    local pattern=$1 ok=1
    shift
    run "$@"
    [ "$status" -eq 0 ] && grep -qE "$pattern" "$work/out" && [ ! -s "$work/err" ] || ok=0
    verdict "[$*]" "$ok"
}

# bad FIRST_LINE ARGS...: status 2, nothing on standard output, and on standard
# error exactly FIRST_LINE and the line that points to --help.
bad() {
    local first=$1 ok=1
    shift
    run "$@"
    printf '%s\n%s\n' "$first" "Try 'checkered-sphere --help' for more information." >"$work/want"
    [ "$status" -eq 2 ] && [ ! -s "$work/out" ] && cmp -s "$work/want" "$work/err" || ok=0
    verdict "[$(printf '%s' "$*" | cat -v)]" "$ok"
}

good "^Usage: checkered-sphere" --help
good "^Usage: checkered-sphere" -h
good "Page Up" --help
good "^checkered-sphere [0-9]+\.[0-9]+" --version

bad "checkered-sphere: unknown argument '--verbose'" --verbose
bad "checkered-sphere: unknown argument 'extra'" --help extra
bad "checkered-sphere: unknown argument '--help'" --version --help
bad "checkered-sphere: unknown argument ''" ""
bad "checkered-sphere: unknown argument '-'" -
# Outside text escaped: a control character, a byte that is not UTF-8, a
# backslash (doubled, so that it cannot be read as an escape), and valid
# UTF-8 kept as it is.
bad "checkered-sphere: unknown argument 'a\\x1Bb'" "$(printf 'a\033b')"
bad "checkered-sphere: unknown argument 'sphère\\xFF\\\\x41'" "$(printf 'sph\303\250re\377\\x41')"

# No argument: the window is wanted, and without a display that is status 1
# and one line; a DISPLAY that is not UTF-8 is named in it escaped.
run
ok=1
[ "$status" -eq 1 ] && [ ! -s "$work/out" ] && [ "$(wc -l <"$work/err")" -eq 1 ] &&
    grep -q '^checkered-sphere: no display' "$work/err" || ok=0
verdict "[] without a display" "$ok"

# No host part, so nothing is looked up: the display number does not parse.
env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY="$(printf ':\377\033[31m')" timeout -k 2 20 "$program" \
    >"$work/out" 2>"$work/err" </dev/null
status=$?
ok=1
[ "$status" -eq 1 ] && [ ! -s "$work/out" ] && [ "$(wc -l <"$work/err")" -eq 1 ] &&
    grep -q '^checkered-sphere: no display' "$work/err" && grep -qF ':\xFF\x1B[31m' "$work/err" &&
    ! LC_ALL=C grep -q "$(printf '[\200-\377\033]')" "$work/err" || ok=0
verdict "[] with DISPLAY=:\\xFF\\x1B[31m" "$ok"

# A closed standard output is a failed --help, not a silent success.
if [ -w /dev/full ]; then
    env -u DISPLAY "$program" --help >/dev/full 2>/dev/null
    status=$?
    if [ "$status" -ne 0 ]; then echo "ok   [--help >/dev/full] -> $status"; else echo "FAIL [--help >/dev/full] -> 0"; failures=$((failures + 1)); fi
fi

[ "$failures" -eq 0 ] && echo "PASS" || { echo "FAIL: $failures case(s)"; exit 1; }
