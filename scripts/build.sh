#!/usr/bin/env bash
# Installs what is missing and builds zel into build/ (or the folder given as $ZEL_BUILD).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install.sh"
build=${ZEL_BUILD:-$top/build}
# Testing on, also in a folder that scripts/try.sh configured without the tests.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON "$@" >/dev/null
cmake --build "$build"
