#!/usr/bin/env bash
# device-fuzz-replay refuses an input of another format version (or an empty
# one) with one line naming the file and the reason, and fails; an input of
# this version is replayed.
#
#   other_version_test.sh REPLAY
set -u
replay=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
# name, bytes (printf format), what the refusal line must say
while IFS='|' read -r name bytes reason; do
    printf "$bytes" >"$work/$name"
    "$replay" "$work/$name" >"$work/out" 2>"$work/err"
    status=$?
    if [ "$status" -ne 1 ] || [ "$(wc -l <"$work/err")" -ne 1 ] ||
        ! grep -q "$work/$name refused: $reason" "$work/err"; then
        echo "FAIL: $name: status $status, expected 1 and one line saying \"$reason\":"
        cat "$work/err"
        failed=1
    else
        echo "$name: $(cat "$work/err")"
    fi
done <<'CASES'
version-0|\x00\x00\x01|format version 0,
version-2|\x02\x00|format version 2,
version-255|\xff|format version 255,
empty||empty, no format version byte
CASES

# The same calls behind the current version byte replay cleanly.
printf '\x01\x00\x00' >"$work/current"
"$replay" "$work/current" >"$work/out" 2>"$work/err" || {
    echo "FAIL: an input of the current version was not replayed:"
    cat "$work/err"
    failed=1
}
exit "$failed"
