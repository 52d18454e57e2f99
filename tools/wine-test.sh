#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build: cross-built with mingw-w64 into build-win/, checked to
# need no DLL beyond the system's, its tests run under Wine (the core's
# suites, the Win32 platform's, and the comparisons with the Linux build's
# trelharvo-cli from LINUX_BUILD, default build/), then the zip for
# Windows users made by CPack. The Wine prefix lives in build-win/.
#   tools/wine-test.sh [LINUX_BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build=$(cd "${1:-build}" && pwd)
started=$(date +%s)
jobs=$(nproc)

cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREL_LINUX_CLI="$linux_build/bin/trelharvo-cli" >/dev/null
cmake --build build-win -j"$jobs"

# Linked statically: nothing but Windows' own DLLs.
imports=$(x86_64-w64-mingw32-objdump -p build-win/bin/trelharvo-cli.exe |
  awk '/DLL Name:/ {print toupper($3)}' | sort -u | tr '\n' ' ')
for dll in $imports; do
  case $dll in
  KERNEL32.DLL | MSVCRT.DLL | ADVAPI32.DLL | SETUPAPI.DLL) ;;
  *)
    echo "trelharvo-cli.exe needs $dll, which Windows does not have"
    exit 1
    ;;
  esac
done
echo "trelharvo-cli.exe imports: $imports"

export WINEPREFIX=$PWD/build-win/wineprefix WINEDEBUG=-all
unset DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # Once, quietly: no display, and no offer to install .NET or a browser.
  WINEDLLOVERRIDES="mscoree,mshtml=" /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
fi
# The tests start Wine's server and services first and end them last
# (tests/win32/wine_up.sh).
ctest --test-dir build-win --output-on-failure -j"$jobs" --timeout 300

(cd build-win && cpack -G ZIP >/dev/null)
zip=$(ls build-win/trelharvo-cli-*-win64.zip)
listing=$(cmake -E tar tf "$zip")
for want in trelharvo-cli.exe README.md LICENSE docs/; do
  grep -q "/$want" <<<"$listing" || { echo "$zip lacks $want"; exit 1; }
done
echo "$zip: $(wc -c <"$zip") bytes"
echo "Wine stage: $(($(date +%s) - started)) s"
