#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The depot station under load and at rest, against what it cannot beat:
#   - eight simulated units at once, each paced as a real unit (19200 baud)
#     with the same 16 KiB log, downloaded by one `trelharvo-cli watch`; each
#     download's time (its started to its finished event) against its line's
#     floor, taken in the same run from a single `download` of the same log:
#       floor = the reply characters it took at the line rate + the fixed
#               quiet waits (1.1 + 1.1 + 1.1 + 4.1 s) + the one tick each of
#               the state machine's other steps takes (set-up, "@ls", ".cd 1
#               ta", its reply, "@ld", verify, closing command, close: 0.8 s)
#     (target: at most 1.02; the download alone is shown beside it), and the
#     whole watch's CPU time over its wall time (target: below 3 % of one
#     core);
#   - meanwhile a second watch on an empty folder for IDLE_SECONDS (default
#     60): its CPU time over that time.
# Prints the figures and the load average; exit 1 when a target is missed.
#   usage: bench/watch_ratio.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
baud=19200
bytes=$((16 * 1024))
units=8
idle_seconds=${IDLE_SECONDS:-60}
cli=$build/bin/trelharvo-cli
if [ ! -x "$cli" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target trelharvo-cli >/dev/null
fi
hz=$(getconf CLK_TCK)

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/by-id" "$work/empty" "$work/root" "$work/idle-root"

# CPU ticks (user + system) a process has used so far.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

start_unit() {  # id -> the unit's pseudo-terminal on stdout
  "$cli" simulate --unit-id "$1" --bytes "$bytes" --seed 1 --pace "$baud" \
    >"$work/sim-$1.out" 2>"$work/sim-$1.err" &
  pids+=($!)
  for _ in $(seq 200); do
    [ -s "$work/sim-$1.out" ] && break
    sleep 0.05
  done
  head -n 1 "$work/sim-$1.out"
}

# The idle watch: started first, measured over its own minute.
"$cli" watch --devices "$work/empty" --upload-root "$work/idle-root" --format jsonl \
  >"$work/idle.jsonl" 2>"$work/idle.err" &
idle_pid=$!
pids+=("$idle_pid")
sleep 1
idle_from=$(ticks "$idle_pid")
idle_start=$(date +%s.%N)

# The baseline, at the same time: one download of the same log by itself,
# its traffic counted.
port=$(start_unit 4719)
(
  from=$(date +%s.%N)
  "$cli" download --port "$port" --upload-root "$work/single" --clear no --traffic \
    >"$work/single.out" 2>"$work/single.traffic"
  awk -v a="$from" -v b="$(date +%s.%N)" 'BEGIN{print b - a}' >"$work/single.wall"
) &
single_pid=$!
pids+=("$single_pid")

for i in $(seq "$units"); do
  id=$((4710 + i))
  port=$(start_unit "$id")
  ln -s "$port" "$work/by-id/unit-$id"
done
"$cli" watch --devices "$work/by-id" --upload-root "$work/root" --format jsonl \
  >"$work/watch.jsonl" 2>"$work/watch.err" &
watch_pid=$!
pids+=("$watch_pid")
watch_start=$(date +%s.%N)
for _ in $(seq 1200); do
  [ "$(grep -c '"event":"finished"' "$work/watch.jsonl" || true)" -ge "$units" ] && break
  grep -q '"event":"failed"' "$work/watch.jsonl" && break
  sleep 0.1
done
watch_ticks=$(ticks "$watch_pid")
watch_wall=$(awk -v a="$watch_start" -v b="$(date +%s.%N)" 'BEGIN{print b - a}')
kill -TERM "$watch_pid"
wait "$watch_pid" || true
wait "$single_pid"
chars=$(awk '/^< /{n += length($0) - 2 + 2} END{print n + 0}' "$work/single.traffic")

remaining=$(awk -v s="$idle_start" -v now="$(date +%s.%N)" -v n="$idle_seconds" 'BEGIN{r = n - (now - s); print (r > 0 ? r : 0)}')
sleep "$remaining"
idle_ticks=$(($(ticks "$idle_pid") - idle_from))
idle_wall=$(awk -v a="$idle_start" -v b="$(date +%s.%N)" 'BEGIN{print b - a}')
kill -TERM "$idle_pid"
wait "$idle_pid" || true

load=$(cut -d' ' -f1-3 /proc/loadavg)
awk -v chars="$chars" -v baud="$baud" -v units="$units" -v hz="$hz" \
  -v watch_ticks="$watch_ticks" -v watch_wall="$watch_wall" \
  -v idle_ticks="$idle_ticks" -v idle_wall="$idle_wall" -v load="$load" \
  -v events="$work/watch.jsonl" -v single="$(cat "$work/single.wall")" '
function seconds(t,   d, h, m, s) {  # "2027-01-03T08:20:08.123Z" -> seconds of the day
  split(substr(t, 12, 12), d, ":")
  return d[1] * 3600 + d[2] * 60 + d[3]
}
BEGIN {
  floor = chars * 10 / baud + 1.1 + 1.1 + 1.1 + 4.1 + 0.8
  while ((getline line < events) > 0) {
    match(line, /"time_utc":"[^"]*"/); t = substr(line, RSTART + 12, RLENGTH - 13)
    match(line, /"event":"[^"]*"/); e = substr(line, RSTART + 9, RLENGTH - 10)
    match(line, /"device":"[^"]*"/); dev = substr(line, RSTART + 10, RLENGTH - 11)
    if (e == "started") start[dev] = seconds(t)
    if (e == "finished" && line ~ /"state":"sound"/) { took[dev] = seconds(t) - start[dev]; n++ }
  }
  printf "load average       %s\n", load
  printf "line floor         %.2f s (%d reply characters at %d baud + quiet waits and steps 8.20 s)\n", floor, chars, baud
  printf "download alone     %.2f s  ratio %.3f (for comparison, the same run)\n", single, single / floor
  worst = 0
  for (dev in took) {
    r = took[dev] / floor
    if (r > worst) worst = r
    name = dev
    sub(/.*\//, "", name)
    printf "  %-16s %.2f s  ratio %.3f\n", name, took[dev], r
  }
  ok = n == units
  printf "downloads sound    %d of %d %s\n", n, units, (ok ? "ok" : "MISSING")
  printf "worst ratio        %.3f (target 1.02) %s\n", worst, (worst <= 1.02 ? "ok" : "TOO SLOW")
  printf "worst / alone      %.3f (the watch against the download alone)\n", worst * floor / single
  cpu = watch_ticks / hz / watch_wall * 100
  printf "watch cpu / wall   %.2f %% of one core over %.1f s (target 3 %%) %s\n", cpu, watch_wall, (cpu < 3 ? "ok" : "TOO BUSY")
  idle = idle_ticks / hz / idle_wall * 100
  printf "idle watch cpu     %.3f %% of one core over %.1f s (%d ticks of 1/%d s)\n", idle, idle_wall, idle_ticks, hz
  exit (ok && worst <= 1.02 && cpu < 3) ? 0 : 1
}'
