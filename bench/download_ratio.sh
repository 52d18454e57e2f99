#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A whole download of a 64 KiB log from the simulated unit, paced as a real
# unit (19200 baud), timed against what it cannot beat:
#   lower bound = the time the unit needs to send every reply character at
#                 the line rate + the fixed quiet waits (set-up drain 1.1 s,
#                 stats 1.1 s, identifier drain 1.1 s, long quiet 4.1 s) +
#                 the two closing ticks (0.2 s).
# Prints wall / bound (must be at most 1.05) and the CPU time of the download
# over its wall time (must be below 2%: no busy waiting). Exit 1 when either
# limit is broken.
#   usage: bench/download_ratio.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
baud=19200
bytes=$((64 * 1024))
cli=$build/bin/trelharvo-cli
if [ ! -x "$cli" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target trelharvo-cli >/dev/null
fi

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$cli" simulate --unit-id 4711 --bytes "$bytes" --seed 1 --pace "$baud" --once \
  >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 200); do
  [ -s "$work/sim.out" ] && break
  sleep 0.05
done
port=$(head -n 1 "$work/sim.out")
[ -n "$port" ] || { echo "the simulator did not start" >&2; cat "$work/sim.err" >&2; exit 1; }

status=0
TIMEFORMAT='%R %U %S'
{ time "$cli" download --port "$port" --upload-root "$work/root" --clear no --traffic \
    >"$work/out" 2>"$work/traffic" || status=$?; } 2>"$work/time"
if [ "$status" -ne 0 ]; then
  echo "the download failed (exit $status)" >&2
  cat "$work/out" >&2
  exit 1
fi

read -r wall user sys <"$work/time"
# Every reply line the download took, with the CR LF that ended it.
chars=$(awk '/^< /{n += length($0) - 2 + 2} END{print n + 0}' "$work/traffic")
awk -v wall="$wall" -v user="$user" -v sys="$sys" -v chars="$chars" -v baud="$baud" '
BEGIN {
  send = chars * 10 / baud
  waits = 1.1 + 1.1 + 1.1 + 4.1 + 0.2
  bound = send + waits
  ratio = wall / bound
  cpu = (user + sys) / wall * 100
  printf "log                %d bytes, %d reply characters at %d baud\n", '"$bytes"', chars, baud
  printf "wall time          %.2f s\n", wall
  printf "lower bound        %.2f s (sending %.2f s + quiet waits and closing %.2f s)\n", bound, send, waits
  printf "wall / bound       %.3f (limit 1.05) %s\n", ratio, (ratio <= 1.05 ? "ok" : "TOO SLOW")
  printf "cpu / wall         %.2f %% (user %.2f s, sys %.2f s; limit 2 %%) %s\n", cpu, user, sys, (cpu < 2 ? "ok" : "TOO BUSY")
  exit (ratio <= 1.05 && cpu < 2) ? 0 : 1
}'
