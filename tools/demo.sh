#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job: set up, build, then run a whole download from the unit
# simulator over a pseudo-terminal, paced as a real unit (19200 baud), into
# demo-output/, then print the archive's table and the first lines of the
# stored file's record table, and name the other forms of its records.
#
# --gui: build the desktop program instead, start the simulated unit (paced
# at 19200 baud, answering until the window is closed) and open the main
# window with the unit's port in the port box: press Start. Needs a display.
set -euo pipefail
cd "$(dirname "$0")/.."

gui=0
for arg in "$@"; do
  case "$arg" in
    --gui) gui=1 ;;
    -h | --help)
      echo "usage: tools/demo.sh [--gui]"
      exit 0
      ;;
    *)
      echo "demo: unknown argument '$arg' (usage: tools/demo.sh [--gui])" >&2
      exit 64
      ;;
  esac
done

if [ "$gui" = 1 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: --gui needs a display (DISPLAY or WAYLAND_DISPLAY)" >&2
  exit 1
fi

bash tools/setup-deps.sh

# Starts the simulated unit, paced as the real line at 19200 baud, and sets
# $port to its pseudo-terminal. The unit holds a working week of a delivery
# vehicle (DEMO_BYTES: a log of that size). Further arguments go to the
# simulator.
start_unit() {
  local cli=$1
  shift
  pty_file=$(mktemp)
  trap 'kill "$sim_pid" 2>/dev/null || true; rm -f "$pty_file"' EXIT
  "$cli" simulate --unit-id 4711 ${DEMO_BYTES:+--bytes "$DEMO_BYTES"} --pace 19200 "$@" \
    >"$pty_file" &
  sim_pid=$!
  for _ in $(seq 100); do
    [ -s "$pty_file" ] && break
    sleep 0.05
  done
  port=$(head -n 1 "$pty_file")
  [ -n "$port" ] || { echo "demo: the simulator gave no port" >&2; exit 1; }
}

if [ "$gui" = 1 ]; then
  build=build-demo-gui
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTREL_GUI=ON -DTREL_TESTS=OFF \
    -DTREL_BENCH=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target TrelHarvo trelharvo-cli
  # The unit answers until the window is closed.
  start_unit "$build/bin/trelharvo-cli"
  echo "Simulated unit on $port: press Start in the window."
  echo "Data files go to $build/bin/UploadData/4711/."
  "$build/bin/TrelHarvo" --port "$port"
  exit 0
fi

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTREL_BENCH=OFF -DTREL_GUI=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target trelharvo-cli

cli=build-release/bin/trelharvo-cli
out=demo-output
mkdir -p "$out"

start_unit "$cli" --once
echo "Simulated unit on $port"

status=0
"$cli" download --port "$port" --upload-root "$out" --clear yes || status=$?

stored=$(ls -t "$out"/UploadData/4711/*/*.dat 2>/dev/null | head -n 1 || true)
if [ "$status" -ne 0 ] || [ -z "$stored" ]; then
  echo "download did not store a .dat file (exit $status)" >&2
  exit 1
fi
echo
echo "The archive under $out (trelharvo-cli archive):"
"$cli" archive --upload-root "$out" || true
echo
echo "The first records of $stored (trelharvo-cli report --format table):"
# head closes the pipe early: the report then ends quietly.
{ "$cli" report --format table "$stored" || true; } | head -n 22
echo "..."
echo
echo "The same records in other forms, FILE being $stored:"
echo "  $cli report --format csv FILE     one CSV row each, every column"
echo "  $cli report --format jsonl FILE   one JSON object each"
echo "  $cli report FILE                  the report window's text"
echo "Every column: docs/export.md"
