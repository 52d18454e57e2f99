#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package dist/trelharvo_<version>_<arch>.deb: a Release
# build of the two programs and what they install (no tests, no benchmarks)
# in build-package/, with Debian's hardening flags, packed by CPack.
#   PACKAGE_JOBS  parallel build jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-deps.sh

build=build-package
# Debian's default build flags: optimisation, stack protector, fortify,
# relro and bind-now.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTREL_GUI=ON -DTREL_TESTS=OFF \
  -DTREL_BENCH=OFF -DTREL_SANITIZE=OFF -DTREL_FUZZ=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j"${PACKAGE_JOBS:-$(nproc)}"

rm -f dist/trelharvo_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls dist/trelharvo_*.deb)
echo "Package: $deb"
