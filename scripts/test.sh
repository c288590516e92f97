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
    # The package and the manual pages hold no code of their own to check here.
    (cd "$dir" &&
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      TSAN_OPTIONS=halt_on_error=1 \
        ctest -j "$(nproc)" --output-on-failure --timeout 300 -LE '^(package|man)$')
  done
fi

seconds=${ZEL_FUZZ_SECONDS:-30}
if [ "$seconds" != 0 ]; then
  echo "== each fuzz target for $seconds s"
  "$top/scripts/fuzz.sh" "$seconds"
fi
echo "== all passed in $((SECONDS - started)) s"
