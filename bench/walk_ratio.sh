#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Speed of the walks, in one run, against `cat FILE > /dev/null` on the same
# generated 64 MiB sound data file (page cache warm): verify, the text report
# to /dev/null, and the CSV and JSON Lines exports, each as its time over
# cat's; then `archive` over 1,000 files of 64 KiB against verifying the same
# files one after the other in one process. Prints the ratios and the
# targets; exit 1 when one is missed. Each figure is the best of RUNS runs.
#   usage: bench/walk_ratio.sh [BUILD_DIR]   (env: RUNS=5, SIZE=bytes, FILES=1000)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
runs=${RUNS:-5}
size=${SIZE:-$((64 * 1024 * 1024))}
count=${FILES:-1000}
cli=$build/bin/trelharvo-cli
gen=$build/bin/bench_gen
if [ ! -x "$cli" ] || [ ! -x "$gen" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTREL_BENCH=ON >/dev/null
  cmake --build "$build" --target trelharvo-cli bench_gen >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/0714090533.dat
"$gen" --seed 1 --size "$size" "$file"
bytes=$(stat -c %s "$file")

# 1,000 files of 64 KiB under UploadData, four units.
small=$work/small.dat
"$gen" --seed 2 --size $((64 * 1024 - 268 - 4 * 283)) "$small"
for ((i = 0; i < count; i++)); do
  unit=$((4711 + i % 4))
  dir=$work/root/UploadData/$unit/2026
  mkdir -p "$dir"
  cp "$small" "$dir/$(printf '%010d' "$((1010000000 + i))").dat"
done
mapfile -t smallFiles < <(find "$work/root/UploadData" -name '*.dat' | sort)
cat "$file" "${smallFiles[@]}" >/dev/null

# Best wall time of $runs runs, in nanoseconds, of the command in "$@".
best_ns() {
  local best= start end t
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || [ $? -eq 2 ]
    end=$(date +%s%N)
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

cat_ns=$(best_ns cat "$file")
verify_ns=$(best_ns "$cli" verify "$file")
report_ns=$(best_ns "$cli" report "$file")
csv_ns=$(best_ns "$cli" report --format csv "$file")
jsonl_ns=$(best_ns "$cli" report --format jsonl "$file")
seq_ns=$(best_ns "$cli" verify "${smallFiles[@]}")
archive_ns=$(best_ns "$cli" archive --upload-root "$work/root" --format csv)

failed=0
# name ns base_ns target: "<=N" (at most N times the base), ">=N" (N times
# faster), "base" (the line is a base), "" (no target)
line() {
  awk -v name="$1" -v ns="$2" -v base="$3" -v target="$4" -v bytes="$bytes" 'BEGIN {
    ratio = ns / base
    if (substr(target, 1, 2) == ">=") {
      want = substr(target, 3) + 0; ratio = base / ns; ok = ratio >= want
      shown = sprintf("%6.1fx faster", ratio)
    } else if (target == "base") {
      ok = 1; shown = "  (the base)"; target = ""
    } else if (target != "") {
      want = substr(target, 3) + 0; ok = ratio <= want
      shown = sprintf("%6.1fx cat", ratio)
    } else {
      ok = 1; shown = sprintf("%6.1fx cat", ratio)
    }
    verdict = target == "" ? "" : sprintf("  (target %s: %s)", target, ok ? "met" : "MISSED")
    printf "%-34s %8.3f s %s%s\n", name, ns / 1e9, shown, verdict
    exit ok ? 0 : 1
  }' || failed=1
}

echo "data file: $bytes bytes; $count files of $(stat -c %s "$small") bytes; best of $runs runs"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
line "cat > /dev/null" "$cat_ns" "$cat_ns" ""
line "verify" "$verify_ns" "$cat_ns" "<=4"
line "report > /dev/null" "$report_ns" "$cat_ns" "<=25"
line "report --format csv" "$csv_ns" "$cat_ns" "<=30"
line "report --format jsonl" "$jsonl_ns" "$cat_ns" "<=30"
line "verify $count files, one process" "$seq_ns" "$seq_ns" "base"
line "archive, $count files" "$archive_ns" "$seq_ns" ">=4"
exit "$failed"
