#!/usr/bin/env bash
# The main job: set up, build, then run a whole download from the unit
# simulator over a pseudo-terminal, paced as a real unit (19200 baud), into
# demo-output/, and print the report of the stored file.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTREL_BENCH=OFF -DTREL_GUI=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target trelharvo-cli

cli=build-release/bin/trelharvo-cli
out=demo-output
mkdir -p "$out"

pty_file=$(mktemp)
trap 'kill "$sim_pid" 2>/dev/null || true; rm -f "$pty_file"' EXIT
"$cli" simulate --unit-id 4711 --bytes "${DEMO_BYTES:-4096}" --pace 19200 --once >"$pty_file" &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$pty_file" ] && break
  sleep 0.05
done
port=$(head -n 1 "$pty_file")
echo "Simulated unit on $port"

status=0
"$cli" download --port "$port" --upload-root "$out" --clear yes || status=$?

stored=$(ls -t "$out"/UploadData/4711/*/*.dat 2>/dev/null | head -n 1 || true)
if [ "$status" -ne 0 ] || [ -z "$stored" ]; then
  echo "download did not store a .dat file (exit $status)" >&2
  exit 1
fi
echo
echo "Report of $stored:"
"$cli" report "$stored"
