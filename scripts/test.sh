#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEL_BUILD:-$top/build}
ZEL_BUILD=$build "$top/scripts/build.sh"
cd "$build"
ctest -j "$(nproc)" --output-on-failure --timeout 300
