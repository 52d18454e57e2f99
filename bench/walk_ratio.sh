#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Speed of the walks, in one run, against `cat FILE > /dev/null` on the same
# generated 64 MiB sound data file (page cache warmed before every run):
# verify, the text report to /dev/null, and the CSV and JSON Lines exports,
# each as its time over cat's; then `archive` over 1,000 files of 64 KiB
# against verifying the same files one after the other in one process.
# Prints the ratios and the targets; exit 1 when one is missed. Each command
# runs RUNS times, each run beside a run of its base; a ratio is the median
# of the pairs'.
#   usage: bench/walk_ratio.sh [BUILD_DIR]   (env: RUNS=9, SIZE=bytes, FILES=1000)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
runs=${RUNS:-9}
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
# Every timed run finds the files in the page cache: a machine that
# reclaims memory it deems cold (as some virtual machines do) may have
# dropped pages of them since the last run.
warm() { cat "$file" "${smallFiles[@]}" >/dev/null; }
warm

# One run's wall time of "$@" in microseconds, read from bash's own clock
# (no process is started to read it).
run_us() {
  local start=${EPOCHREALTIME/./} end
  "$@" >/dev/null 2>&1 || [ $? -eq 2 ]
  end=${EPOCHREALTIME/./}
  echo $((end - start))
}

failed=0
# measure NAME TARGET BASE_CMD -- CMD...: $runs pairs, the base and then
# the command, one after the other, so that both see the machine alike;
# prints the command's median time and the median of the pairs' ratios.
# TARGET: "<=N" (at most N times the base), ">=N" (N times faster), "" (none).
measure() {
  local name=$1 target=$2 base=$3 pairs=""
  shift 4
  for _ in $(seq "$runs"); do
    local b a
    warm
    b=$(run_us $base)
    warm
    a=$(run_us "$@")
    pairs+="$a $b"$'\n'
  done
  awk -v name="$name" -v target="$target" '
    { a[NR] = $1; b[NR] = $2; r[NR] = $1 / $2; n = NR }
    function median(v,   i, j, t, m) {
      for (i = 1; i <= n; i++) m[i] = v[i]
      for (i = 2; i <= n; i++) for (j = i; j > 1 && m[j - 1] > m[j]; j--) { t = m[j]; m[j] = m[j - 1]; m[j - 1] = t }
      return n % 2 ? m[(n + 1) / 2] : (m[n / 2] + m[n / 2 + 1]) / 2
    }
    function spread(v,   i, lo, hi) {
      lo = hi = v[1]
      for (i = 2; i <= n; i++) { if (v[i] < lo) lo = v[i]; if (v[i] > hi) hi = v[i] }
      return sprintf(" [pairs %.1f-%.1f]", lo, hi)
    }
    END {
      ratio = median(r); ok = 1
      if (substr(target, 1, 2) == ">=") {
        for (i = 1; i <= n; i++) r[i] = b[i] / a[i]
        ratio = median(r); want = substr(target, 3) + 0; ok = ratio >= want
        shown = sprintf("%6.1fx faster than %.3f s%s", ratio, median(b) / 1e6, spread(r))
      } else {
        if (target != "") { want = substr(target, 3) + 0; ok = ratio <= want }
        shown = sprintf("%6.1fx cat (%.3f s)%s", ratio, median(b) / 1e6, spread(r))
      }
      verdict = target == "" ? "" : sprintf("  (target %s: %s)", target, ok ? "met" : "MISSED")
      printf "%-30s %7.3f s %s%s\n", name, median(a) / 1e6, shown, verdict
      exit ok ? 0 : 1
    }' <<<"${pairs%$'\n'}" || failed=1
}

echo "data file: $bytes bytes; $count files of $(stat -c %s "$small") bytes"
echo "medians of $runs runs, each beside a run of its base; load average" \
  "$(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
catFile="cat $file"
measure "verify" "<=4" "$catFile" -- "$cli" verify "$file"
measure "report > /dev/null" "<=25" "$catFile" -- "$cli" report "$file"
measure "report --format csv" "<=30" "$catFile" -- "$cli" report --format csv "$file"
measure "report --format jsonl" "<=30" "$catFile" -- "$cli" report --format jsonl "$file"
# The base: the same files verified one after the other in one process.
measure "archive, $count files" ">=4" "$cli verify ${smallFiles[*]}" -- \
  "$cli" archive --upload-root "$work/root" --format csv
exit "$failed"
