#!/usr/bin/env bash
# .ci/run stops at the first command that fails. It runs in a scratch tree
# where every command it calls (apt-get, cmake, ctest and the scripts) is a
# stub that logs its call; with no stub failing the run ends with 0, and with
# the k-th call failing, for every k, it ends non-zero right after call k.
# It also holds CI to its stages and to a clang whose runtime is of its version.
#
#   ci_stops_test.sh SOURCE_DIR
set -u
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/.ci" "$work/tree/scripts" "$work/bin"
cp "$source_dir/.ci/run" "$work/tree/.ci/run"
cat >"$work/stub" <<'EOF'
#!/bin/sh
echo "${0##*/} $*" >>"$CI_STUB_LOG"
[ "$(wc -l <"$CI_STUB_LOG")" -ne "${CI_STUB_FAIL_AT:-0}" ]
EOF
chmod +x "$work/stub"
for name in apt-get cmake ctest; do ln -s "$work/stub" "$work/bin/$name"; done
for name in install-deps.sh check-format.sh fuzz.sh; do ln -s "$work/stub" "$work/tree/scripts/$name"; done

# Runs the copy of .ci/run with call $1 failing (0: none); sets status, calls.
run_ci() {
    : >"$work/log"
    CI_STUB_LOG=$work/log CI_STUB_FAIL_AT=$1 PATH="$work/bin:$PATH" bash "$work/tree/.ci/run" >"$work/out" 2>&1
    status=$?
    calls=$(wc -l <"$work/log")
}

run_ci 0
if [ "$status" -ne 0 ]; then
    cat "$work/out"
    echo "FAIL: .ci/run ended with $status when every step passed"
    exit 1
fi
total=$calls
echo "every step passing: $total calls, exit status 0"
# The stages, and a clang whose runtime follows the same default version.
for expected in '^install-deps.sh' '^cmake --build build ' '^ctest --test-dir build ' '^check-format.sh' \
    '^cmake -S . -B [^ ]* .*-DSPHERE_WERROR=ON' '^cmake -S . -B [^ ]* .*-DSPHERE_SANITIZE=ON' \
    '^apt-get install .* clang-format( |$)' '^apt-get install .* clang( |$)' \
    '^apt-get install .* libclang-rt-dev( |$)' '^fuzz.sh'; do
    grep -Eq -- "$expected" "$work/log" || { echo "FAIL: no call matching $expected"; cat "$work/log"; exit 1; }
done
if grep -Eq -- '^apt-get install .*(clang|libclang-rt)-[0-9]' "$work/log"; then
    echo "FAIL: a clang package pinned to a version: it and the default clang can part ways"
    exit 1
fi

failed=0
for k in $(seq "$total"); do
    run_ci "$k"
    step=$(sed -n "${k}p" "$work/log")
    if [ "$status" -eq 0 ] || [ "$calls" -ne "$k" ]; then
        echo "FAIL: call $k ($step) failed, yet .ci/run went on to $calls calls and ended with $status"
        failed=1
    else
        echo "call $k ($step) failing: stopped there, status $status"
    fi
done
exit "$failed"
