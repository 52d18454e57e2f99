#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Win32 serial line on a real far end: the Linux simulator's
# pseudo-terminal as a Wine COM port, listed in the registry as Windows
# lists its ports. The serial tests that need a port run on it, then
# `ports` must show it as one that may be opened.
#   serial_on_unit.sh LINUX_CLI WINDOWS_CLI PLATFORM_TEST_EXE WINE WORKDIR COMn
set -euo pipefail
linux_cli=$1 windows_cli=$2 platform_test=$3 wine=$4 work=$5 com=$6
: "${WINEPREFIX:?the Wine prefix}"
link="$WINEPREFIX/dosdevices/$(echo "$com" | tr '[:upper:]' '[:lower:]')"
key='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
value="\\Device\\TrelTest$com"

rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$linux_cli" simulate --random >unit.out 2>unit.err &
unit_pid=$!
cleanup() {
  kill "$unit_pid" 2>/dev/null || true
  rm -f "$link"
  "$wine" reg delete "$key" /v "$value" /f >/dev/null 2>&1 || true
}
trap cleanup EXIT
pty=
for _ in $(seq 100); do
  pty=$(head -n 1 unit.out)
  [ -n "$pty" ] && break
  sleep 0.05
done
[ -n "$pty" ] || { echo "the simulator gave no pseudo-terminal"; exit 1; }
ln -sfn "$pty" "$link"
"$wine" reg add "$key" /v "$value" /t REG_SZ /d "$com" /f >/dev/null

TREL_TEST_COM=$com "$wine" "$platform_test" --gtest_filter='Win32SerialOnPty.*' --gtest_brief=1

"$wine" "$windows_cli" ports --format jsonl >ports.jsonl
if grep -q "^{\"name\":\"$com\",\"device\":\"\\\\\\\\\\\\\\\\.\\\\\\\\$com\",.*\"may_open\":true," ports.jsonl; then
  echo "ok   ports lists $com, free to open"
else
  echo "FAIL ports does not list $com as free to open:"
  cat ports.jsonl
  exit 1
fi
