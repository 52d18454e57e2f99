#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A real download under Wine: the Linux simulator on a pseudo-terminal, a
# Wine COM port linked to it, and trelharvo-cli.exe storing the .dat the
# Linux trelharvo-cli stores from the same log (the header's download time
# aside), with the same activity lines and the same commands sent; then a
# unit that vanishes mid-transfer: its .tmp stays, exit 2.
#   download_under_wine.sh LINUX_CLI WINDOWS_CLI WINE WORKDIR COMn
set -euo pipefail
linux_cli=$1 windows_cli=$2 wine=$3 work=$4 com=$5
: "${WINEPREFIX:?the Wine prefix}"
link="$WINEPREFIX/dosdevices/$(echo "$com" | tr '[:upper:]' '[:lower:]')"

rm -rf "$work"
mkdir -p "$work"
cd "$work"
unit_pid=
cleanup() {
  [ -n "$unit_pid" ] && kill "$unit_pid" 2>/dev/null || true
  rm -f "$link"
}
trap cleanup EXIT

# Starts the simulated unit; its pseudo-terminal's path in $pty.
start_unit() {
  local name=$1
  shift
  "$linux_cli" simulate --unit-id 4711 --random "$@" >"$name.unit.out" 2>"$name.unit.err" &
  unit_pid=$!
  for _ in $(seq 100); do
    pty=$(head -n 1 "$name.unit.out")
    [ -n "$pty" ] && return 0
    sleep 0.05
  done
  echo "the simulator gave no pseudo-terminal"
  exit 1
}

stop_unit() {
  wait "$unit_pid" 2>/dev/null || true
  unit_pid=
}

# The activity lines without what differs by design: where and when.
activity() {
  sed -E -e 's#(Writing data to:|Verify data from )[^ ]*/UploadData/#\1ROOT/UploadData/#' \
    -e 's#/[0-9]{10}\.#/NAME.#; s#/[0-9]{10}$#/NAME#' \
    -e 's/in [0-9]+ minutes [0-9]+ seconds/in M minutes S seconds/' \
    -e 's/took [0-9]+ seconds/took S seconds/' "$1"
}

the_one() {
  local found
  found=$(find "$1" -type f -name "$2")
  [ "$(echo "$found" | grep -c .)" = 1 ] || { echo "want one $2 under $1, found: $found"; exit 1; }
  echo "$found"
}

failed=0
fail() {
  echo "FAIL $*"
  failed=1
}

# 1. A sound download, on both.
rc_linux=0
start_unit linux --seed 3 --bytes 6000 --pace 230400 --once --record linux.commands
"$linux_cli" download --port "$pty" --upload-root linux --clear yes >linux.out 2>linux.err ||
  rc_linux=$?
stop_unit

rc_windows=0
start_unit windows --seed 3 --bytes 6000 --pace 230400 --once --record windows.commands
ln -sfn "$pty" "$link"
"$wine" "$windows_cli" download --port "$com" --upload-root windows --clear yes >windows.out \
  2>windows.err || rc_windows=$?
stop_unit

[ "$rc_linux" = 0 ] || fail "the Linux download exited $rc_linux: $(cat linux.err)"
[ "$rc_windows" = 0 ] || fail "the download under Wine exited $rc_windows: $(cat windows.err)"
if [ "$failed" = 0 ]; then
  dat_linux=$(the_one linux '*.dat')
  dat_windows=$(the_one windows '*.dat')
  # Bytes 4 to 11 hold the download's date and time.
  if cmp -s -n 4 "$dat_linux" "$dat_windows" && cmp -s -i 12 "$dat_linux" "$dat_windows" &&
    [ "$(stat -c %s "$dat_linux")" = "$(stat -c %s "$dat_windows")" ]; then
    echo "ok   the .dat files agree ($(stat -c %s "$dat_linux") bytes)"
  else
    fail "the .dat files differ"
    cmp "$dat_linux" "$dat_windows" || true
  fi
  if diff <(activity linux.out) <(activity windows.out); then
    echo "ok   the activity lines agree ($(wc -l <linux.out) lines)"
  else
    fail "the activity lines differ"
  fi
  if cmp -s linux.commands windows.commands; then
    echo "ok   the unit heard the same commands ($(wc -l <linux.commands))"
  else
    fail "the commands the unit heard differ"
    diff linux.commands windows.commands || true
  fi
fi

# 2. The unit goes away while the log comes in.
rc=0
start_unit vanish --seed 4 --bytes 20000 --pace 19200
ln -sfn "$pty" "$link"
"$wine" "$windows_cli" download --port "$com" --upload-root vanish --clear yes >vanish.out \
  2>vanish.err &
download_pid=$!
for _ in $(seq 200); do
  grep -q 'Writing data to:' vanish.out 2>/dev/null && break
  sleep 0.05
done
sleep 1
kill "$unit_pid"
stop_unit
wait "$download_pid" || rc=$?
if [ "$rc" = 2 ] && [ -n "$(find vanish -name '*.tmp')" ] && [ -z "$(find vanish -name '*.dat')" ] &&
  grep -q 'Error: serial port failed' vanish.out; then
  echo "ok   a vanished unit leaves its .tmp and exit 2"
else
  fail "a vanished unit: exit $rc, files: $(find vanish -type f)"
  cat vanish.out vanish.err
fi
exit "$failed"
