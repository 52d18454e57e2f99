#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Speed of `export --sqlite`, in one run, against the peer a user would
# reach for: `report --format csv` of the same files piped into
# `sqlite3 .import` (a new database each time, for both). Inputs:
#   - 1,000 overlapping downloads: four units, each downloaded every day
#     without a clear for ten days (each download hands over the whole log
#     again, one day more of it), then cleared; and again;
#   - one 256 MiB data file of working weeks;
#   - the first 250, 500 and 1,000 of those downloads, for linearity: the
#     import's time per row at 1,000 files over its time per row at 250.
# Prints each ratio (import time over the base's, under 1 is faster) and the
# targets; exit 1 when one is missed. Each command runs RUNS times, each
# run beside a run of its base; a ratio is the median of the pairs'.
#   usage: bench/fleet_db_ratio.sh [BUILD_DIR]   (env: RUNS=3, BIG=bytes, STEP=bytes)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
runs=${RUNS:-3}
big=${BIG:-$((256 * 1024 * 1024))}
step=${STEP:-16384}
cli=$build/bin/trelharvo-cli
gen=$build/bin/bench_gen
if [ ! -x "$cli" ] || [ ! -x "$gen" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTREL_BENCH=ON >/dev/null
  cmake --build "$build" --target trelharvo-cli bench_gen >/dev/null
fi
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed (Debian's sqlite3)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Download k of unit u: cycle k/10 (a clear between cycles: another log),
# day k%10 of it (the log so far: one step more each day).
for ((i = 0; i < 1000; i++)); do
  unit=$((4711 + i % 4))
  k=$((i / 4))
  dir=$work/UploadData/$unit/2026
  mkdir -p "$dir"
  "$gen" --week --seed $((unit * 1000 + k / 10)) --size $(((k % 10 + 1) * step)) \
    --unit-id "$unit" "$dir/$(printf '%010d' $((1010000000 + k))).dat"
done
# In download order: day by day, the four units' downloads of each day.
mapfile -t ordered < <(find "$work/UploadData" -name '*.dat' -printf '%f %p\n' | sort | cut -d' ' -f2)
bigFile=$work/big/0714090533.dat
mkdir -p "$work/big"
"$gen" --week --seed 9 --size "$big" "$bigFile"

warm() { cat "$@" >/dev/null; }
run_us() {
  local start=${EPOCHREALTIME/./} end
  "$@" >/dev/null 2>&1 || [ $? -eq 2 ]
  end=${EPOCHREALTIME/./}
  echo $((end - start))
}
base_import() {
  rm -f "$work/base.db"
  "$cli" report --format csv "$@" | sqlite3 "$work/base.db" ".import --csv /dev/stdin records"
}
our_import() {
  rm -f "$work/fleet.db" "$work/fleet.db-wal" "$work/fleet.db-shm"
  "$cli" export --sqlite "$work/fleet.db" "$@"
}
rows_of() { "$cli" report --format csv "$@" | tail -n +2 | wc -l; }

failed=0
declare -A perRow
# measure NAME TARGET FILES...: prints the import's median time, the base's,
# and the median of the pairs' ratios; TARGET "<=N" or "".
measure() {
  local name=$1 target=$2 pairs=""
  shift 2
  for _ in $(seq "$runs"); do
    local b a
    warm "$@"
    b=$(run_us base_import "$@")
    warm "$@"
    a=$(run_us our_import "$@")
    pairs+="$a $b"$'\n'
  done
  local rows
  rows=$(rows_of "$@")
  local line
  line=$(awk -v name="$name" -v target="$target" -v rows="$rows" '
    { a[NR] = $1; b[NR] = $2; r[NR] = $1 / $2; n = NR }
    function median(v,   i, j, t, m) {
      for (i = 1; i <= n; i++) m[i] = v[i]
      for (i = 2; i <= n; i++) for (j = i; j > 1 && m[j - 1] > m[j]; j--) { t = m[j]; m[j] = m[j - 1]; m[j - 1] = t }
      return n % 2 ? m[(n + 1) / 2] : (m[n / 2] + m[n / 2 + 1]) / 2
    }
    END {
      ratio = median(r); ok = 1
      if (target != "") { want = substr(target, 3) + 0; ok = ratio <= want }
      verdict = target == "" ? "" : sprintf("  (target %s: %s)", target, ok ? "met" : "MISSED")
      printf "%-28s %8d rows %7.2f s (%7.0f rows/s)  %5.2fx csv+.import (%.2f s)%s\n",
        name, rows, median(a) / 1e6, rows / (median(a) / 1e6), ratio, median(b) / 1e6, verdict
      printf "PERROW %.6g\n", median(a) / rows
      exit ok ? 0 : 1
    }' <<<"${pairs%$'\n'}") || failed=1
  grep -v '^PERROW' <<<"$line"
  perRow[$name]=$(sed -n 's/^PERROW //p' <<<"$line")
}

echo "medians of $runs runs, each beside a run of its base; load average" \
  "$(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
measure "1,000 overlapping files" "<=1" "${ordered[@]}"
measure "one $((big >> 20)) MiB file" "<=1" "$bigFile"
measure "250 files" "" "${ordered[@]:0:250}"
measure "500 files" "" "${ordered[@]:0:500}"
measure "1,000 files" "" "${ordered[@]}"
awk -v a="${perRow[250 files]}" -v b="${perRow[500 files]}" -v c="${perRow[1,000 files]}" '
  BEGIN {
    ok = c / a <= 1.3
    printf "linearity: time per row at 500 and 1,000 files over that at 250: %.2f, %.2f  (target <= 1.30: %s)\n",
      b / a, c / a, ok ? "met" : "MISSED"
    exit ok ? 0 : 1
  }' || failed=1
exit "$failed"
