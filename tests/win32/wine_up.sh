#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts Wine for the tests: the prefix made or brought up to date, and
# one server kept running (wine_down: wineserver -k) with Wine's own
# services. Started here, with their output in a log, the services never
# hold a test's output open: CTest would wait on it until its timeout.
#   wine_up.sh WINE LOG
set -euo pipefail
wine=$1 log=$2
: "${WINEPREFIX:?the Wine prefix}"
wineserver=$(dirname "$(readlink -f "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
unset DISPLAY
# A server left from making the prefix would end by itself, and its
# services with it: ours stays.
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w >/dev/null 2>&1 || true
"$wineserver" -p >"$log" 2>&1 </dev/null
# No offer to install .NET or a browser engine.
WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" wineboot >>"$log" 2>&1 </dev/null
