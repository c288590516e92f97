#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite; then builds the library's own
# tests again under AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer,
# and runs them there too (ZEL_SANITIZERS=0 leaves that out).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEL_BUILD:-$top/build}
ZEL_BUILD=$build "$top/scripts/build.sh"
(cd "$build" && ctest -j "$(nproc)" --output-on-failure --timeout 300)

if [ "${ZEL_SANITIZERS:-1}" != 0 ]; then
  targets=(core_internals_test core_session_test tn3270_internals_test tn3270_wire_test tn3270_pool_test)
  for sanitizer in address thread; do
    dir=$build-$sanitizer
    echo "== the library's tests under the $sanitizer sanitizer"
    cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=$sanitizer >/dev/null
    cmake --build "$dir" --target "${targets[@]}"
    (cd "$dir" &&
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      TSAN_OPTIONS=halt_on_error=1 \
        ctest -j "$(nproc)" --output-on-failure --timeout 300 -R '^(core|tn3270)\.' -E 'exports|c_header')
  done
fi
