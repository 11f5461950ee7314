#!/usr/bin/env bash
# Fuzzes the device API: builds the libFuzzer target with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer in build-fuzz/, then runs it for the given
# number of seconds (default 600) in one process on one core, starting from
# the regression corpus fuzz/corpus/.
#
#   scripts/fuzz.sh [seconds]
#
# New inputs are kept in build-fuzz/fuzz-work/corpus/, findings (crash-*,
# leak-*, timeout-*, oom-*) in build-fuzz/fuzz-work/. Exit status 0 when the
# run ended without a finding. To fold new inputs into the regression corpus:
#   build-fuzz/device-fuzz -merge=1 fuzz/corpus build-fuzz/fuzz-work/corpus
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [seconds]" >&2; exit 2 ;;
esac
build=build-fuzz
work=$build/fuzz-work

# The `clang` package's compiler: libclang-rt-dev follows the same default
# version, so its libFuzzer and sanitizer runtimes are this compiler's.
cc=clang
cxx=clang++
command -v "$cxx" >/dev/null || { echo "fuzz: $cxx not found (apt-get install clang libclang-rt-dev)" >&2; exit 2; }
runtime="$("$cxx" -print-resource-dir)/lib/linux/libclang_rt.fuzzer-$(uname -m).a"
[ -f "$runtime" ] || { echo "fuzz: no libFuzzer runtime for $("$cxx" --version | head -n 1) ($runtime); install libclang-rt-dev" >&2; exit 2; }

CC=$cc CXX=$cxx cmake -S . -B "$build" -DSPHERE_FUZZ=ON -DSPHERE_SANITIZE=ON \
  -DSPHERE_WITH_SDL=OFF -DSPHERE_WITH_BENCH=OFF >/dev/null
cmake --build "$build" --target device-fuzz -j2

mkdir -p "$work/corpus"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
echo "== fuzzing the device API for ${seconds} s"
status=0
"$build/device-fuzz" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 \
  -len_control=10 -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" fuzz/corpus || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzz: finding (exit status $status); reproducer in $work/:" >&2
  ls -1 "$work" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' >&2 || true
  # Always 1: the sanitizers' 77 would read as "skipped" to ctest.
  exit 1
fi
echo "fuzz: no finding in ${seconds} s"
