#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Speed of `sync --postgres` in rows per second, in one run, against what a
# user would reach for: `report --format csv` of the same files and
# `psql -c "\copy ... FROM ... CSV"` of that CSV into a table of its
# columns, on the same server. The files are overlapping downloads of four
# units (each unit's log handed over again, longer, at every download, no
# clear), so most rows are records the server holds already. Each run gets a
# new database; a ratio is the median of RUNS pairs, each sync run beside a
# run of its base. The bench starts its own throw-away PostgreSQL 15 cluster
# (pg_virtualenv). Prints the ratios and the target; exit 1 when missed.
#   usage: bench/sync_ratio.sh [BUILD_DIR]   (env: RUNS=3, FILES=100, LOG=bytes per unit)
set -euo pipefail
cd "$(dirname "$0")/.."

# The cluster's own run ends 0 whatever the verdict (pg_virtualenv shows the
# server's logs after a failure); the verdict comes back in a file.
if [ -z "${TREL_SYNC_BENCH_VERDICT:-}" ]; then
  verdict=$(mktemp)
  TREL_SYNC_BENCH_VERDICT=$verdict pg_virtualenv -v 15 bash "$0" "$@" || echo 1 >"$verdict"
  code=$(cat "$verdict")
  rm -f "$verdict"
  exit "${code:-1}"
fi
echo 1 >"$TREL_SYNC_BENCH_VERDICT"

build=${1:-build}
runs=${RUNS:-3}
count=${FILES:-100}
logBytes=${LOG:-$((1024 * 1024))}
cli=$build/bin/trelharvo-cli
gen=$build/bin/bench_gen
if [ ! -x "$cli" ] || [ ! -x "$gen" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTREL_BENCH=ON >/dev/null
  cmake --build "$build" --target trelharvo-cli bench_gen >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Per unit one log; its k-th download is the log's first k/n blocks (the
# header, then blocks of a length word and 231 bytes).
perUnit=$((count / 4))
for unit in 4711 4712 4713 4714; do
  "$gen" --seed "$unit" --size "$logBytes" --unit-id "$unit" "$work/$unit.full"
  blocks=$((($(stat -c %s "$work/$unit.full") - 268) / 235))
  dir=$work/root/UploadData/$unit/2026
  mkdir -p "$dir"
  for ((k = 1; k <= perUnit; k++)); do
    head -c $((268 + blocks * k / perUnit * 235)) "$work/$unit.full" \
      >"$dir/$(printf '%010d' "$((1010000000 + k))").dat"
  done
done
mapfile -t files < <(find "$work/root/UploadData" -name '*.dat' | sort)
cat "${files[@]}" >/dev/null

columns='file text, unit_id bigint, "offset" bigint, code text, family text, "timestamp" bigint,
  time_utc text, date text, "time" text, name text, duress bigint, digital_in integer,
  digital_out integer, digital_in_latched integer, status_4 integer, crossing_1 integer,
  crossing_2 integer, note text'

us() { echo "${EPOCHREALTIME/./}"; }
run=0
pairs=""
for _ in $(seq "$runs"); do
  run=$((run + 1))
  # The base: the CSV of every file, and \copy of it.
  db=base_$run
  createdb "$db"
  psql -q -d "$db" -c "CREATE TABLE rows ($columns)"
  start=$(us)
  "$cli" report --format csv "${files[@]}" >"$work/rows.csv" || [ $? -eq 2 ]
  psql -q -d "$db" -c "\\copy rows FROM '$work/rows.csv' CSV HEADER"
  baseUs=$(($(us) - start))
  baseRows=$(psql -At -d "$db" -c "SELECT count(*) FROM rows")
  dropdb "$db"
  # sync, into a new database, the depot's outbox empty.
  db=sync_$run
  createdb "$db"
  rm -f "$work/root/SyncOutbox.sqlite"
  start=$(us)
  "$cli" sync --postgres "dbname=$db" --upload-root "$work/root" --depot bench >"$work/sync.out"
  syncUs=$(($(us) - start))
  syncRows=$(psql -At -d "$db" -c \
    "SELECT (SELECT count(*) FROM records) + (SELECT count(*) FROM unlogged)")
  logged=$(psql -At -d "$db" -c "SELECT count(*) FROM logged")
  dropdb "$db"
  if [ "$syncRows" != "$baseRows" ]; then
    echo "sync stored $syncRows rows, the CSV holds $baseRows" >&2
    exit 1
  fi
  pairs+="$syncUs $baseUs"$'\n'
done

echo "$count overlapping files of 4 units, $baseRows rows ($logged distinct logged records)"
echo "medians of $runs runs, each beside a run of its base; load average" \
  "$(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
awk -v rows="$baseRows" '
  { s[NR] = $1; b[NR] = $2; r[NR] = $2 / $1; n = NR }
  function median(v,   i, j, t, m) {
    for (i = 1; i <= n; i++) m[i] = v[i]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && m[j - 1] > m[j]; j--) { t = m[j]; m[j] = m[j - 1]; m[j - 1] = t }
    return n % 2 ? m[(n + 1) / 2] : (m[n / 2] + m[n / 2 + 1]) / 2
  }
  END {
    printf "report --format csv + \\copy  %8.3f s  %9.0f rows/s\n", median(b) / 1e6, rows / (median(b) / 1e6)
    printf "sync --postgres               %8.3f s  %9.0f rows/s\n", median(s) / 1e6, rows / (median(s) / 1e6)
    ratio = median(r)
    printf "sync rows/s over the base: %.2fx  (target >= 0.8: %s)\n", ratio, (ratio >= 0.8 ? "met" : "MISSED")
    exit (ratio >= 0.8 ? 0 : 1)
  }' <<<"${pairs%$'\n'}" && echo 0 >"$TREL_SYNC_BENCH_VERDICT" || echo 1 >"$TREL_SYNC_BENCH_VERDICT"
