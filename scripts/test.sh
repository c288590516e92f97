#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite; then builds everything again
# under AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer, and runs the
# suite there too (ZEL_SANITIZERS=0 leaves that out); last, a short run of each fuzz target
# (ZEL_FUZZ_SECONDS per target, 30 by default; 0 leaves it out).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEL_BUILD:-$top/build}
started=$SECONDS
ZEL_BUILD=$build "$top/scripts/build.sh"
(cd "$build" && ctest -j "$(nproc)" --output-on-failure --timeout 300)

if [ "${ZEL_SANITIZERS:-1}" != 0 ]; then
  for sanitizer in address thread; do
    dir=$build-$sanitizer
    echo "== the suite under the $sanitizer sanitizer"
    cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=$sanitizer >/dev/null
    cmake --build "$dir"
    # The package, the manual pages and the docs hold no code of their own to check here.
    leave_out=(-LE '^(package|man|docs)$')
    if [ $sanitizer = thread ]; then
      # Races live in the library's threads, which the unit, stress, TLS, IPv6, REXX and tzel
      # tests and the Python package's thread tests drive; the comparisons with real hosts and
      # peers, the examples and the bench smoke take the same paths one session at a time, and
      # run under the address sanitizer.
      leave_out=(-LE '^(package|man|docs|realhosts|codepages|examples|bench)$'
        -E '^python\.(sessions|settings|errors|docs)$')
    fi
    (cd "$dir" &&
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      TSAN_OPTIONS=halt_on_error=1 \
        ctest -j "$(nproc)" --output-on-failure --timeout 300 "${leave_out[@]}")
  done
fi

seconds=${ZEL_FUZZ_SECONDS:-30}
if [ "$seconds" != 0 ]; then
  echo "== each fuzz target for $seconds s"
  "$top/scripts/fuzz.sh" "$seconds"
fi
echo "== all passed in $((SECONDS - started)) s"
