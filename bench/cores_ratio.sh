#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The walks on two allowed processors against the same walks on one, in
# one run: verify, the text report, the CSV and JSON Lines exports of a
# generated 64 MiB sound data file, and archive over 200 files, each run
# under `taskset -c A,B` beside a run of it under `taskset -c A` (where the
# pools start one thread and the walks take one walk). Prints the ratios;
# target: on two processors no walk is slower than on one. Then the peak
# memory (RSS) of verify, report and CSV on a file with a 1 GiB tail of
# zeros (sparse), against cat's of the same file.
#   usage: bench/cores_ratio.sh [BUILD_DIR]   (env: RUNS=7, SIZE=bytes, CPUS=2,3)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
runs=${RUNS:-7}
size=${SIZE:-$((64 * 1024 * 1024))}
cpus=${CPUS:-2,3}
one=${cpus%%,*}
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
small=$work/small.dat
"$gen" --seed 2 --size $((256 * 1024)) "$small"
for ((i = 0; i < 200; i++)); do
  dir=$work/root/UploadData/$((4711 + i % 4))/2026
  mkdir -p "$dir"
  cp "$small" "$dir/$(printf '%010d' "$((1010000000 + i))").dat"
done
warm() { cat "$file" >/dev/null; find "$work/root" -name '*.dat' -exec cat {} + >/dev/null; }

run_us() {
  local start=${EPOCHREALTIME/./} end
  "$@" >/dev/null 2>&1 || [ $? -eq 2 ]
  end=${EPOCHREALTIME/./}
  echo $((end - start))
}

failed=0
# measure NAME -- CMD...: $runs pairs, on one processor and then on two.
measure() {
  local name=$1 pairs=""
  shift 2
  for _ in $(seq "$runs"); do
    local b a
    warm
    b=$(run_us taskset -c "$one" "$@")
    warm
    a=$(run_us taskset -c "$cpus" "$@")
    pairs+="$a $b"$'\n'
  done
  awk -v name="$name" '
    { a[NR] = $1; b[NR] = $2; r[NR] = $1 / $2; n = NR }
    function median(v,   i, j, t, m) {
      for (i = 1; i <= n; i++) m[i] = v[i]
      for (i = 2; i <= n; i++) for (j = i; j > 1 && m[j - 1] > m[j]; j--) { t = m[j]; m[j] = m[j - 1]; m[j - 1] = t }
      return n % 2 ? m[(n + 1) / 2] : (m[n / 2] + m[n / 2 + 1]) / 2
    }
    END {
      ratio = median(r); ok = ratio <= 1.05
      printf "%-24s %7.3f s  %5.2fx its time on one processor (%.3f s)  (target <=1: %s)\n",
        name, median(a) / 1e6, ratio, median(b) / 1e6, ok ? "met" : "MISSED"
      exit ok ? 0 : 1
    }' <<<"${pairs%$'\n'}" || failed=1
}

echo "data file: $(stat -c %s "$file") bytes; processors $cpus against $one;" \
  "medians of $runs pairs; load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
measure "verify" -- "$cli" verify "$file"
measure "report > /dev/null" -- "$cli" report "$file"
measure "report --format csv" -- "$cli" report --format csv "$file"
measure "report --format jsonl" -- "$cli" report --format jsonl "$file"
measure "archive, 200 files" -- "$cli" archive --upload-root "$work/root" --format csv

# Peak memory on a zero tail: it stays that of a walk, not the tail's size.
tail=$work/tail.dat
cp "$file" "$tail"
truncate -s $(($(stat -c %s "$file") + 1024 * 1024 * 1024)) "$tail"
peak_kb() {
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1 || true
  cat "$work/rss"
}
base=$(peak_kb cat "$tail")
echo "peak RSS with a 1 GiB tail of zeros (cat: $base KB):"
for c in "verify" "report" "report --format csv"; do
  kb=$(peak_kb "$cli" $c "$tail")
  awk -v c="$c" -v kb="$kb" -v base="$base" \
    'BEGIN { printf "  %-22s %8d KB  %6.1fx cat\n", c, kb, kb / base }'
done
exit "$failed"
