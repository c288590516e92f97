#!/usr/bin/env bash
# Builds the Debian package zel_VERSION_ARCH.deb from what is installed (library, header,
# pkg-config file, CMake package, tzel, manual pages) and prints its path. The build lives in
# build-package/ (or the folder given as $ZEL_PACKAGE_BUILD).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install.sh" "$top/scripts/packages-build.txt"
build=${ZEL_PACKAGE_BUILD:-$top/build-package}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" >&2
rm -f "$build"/zel_*.deb
(cd "$build" && cpack -G DEB >&2)
ls "$build"/zel_*.deb
