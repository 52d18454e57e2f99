#!/usr/bin/env bash
# Whole-process speed of trelharvo-cli's reading commands on a generated
# 64 MiB sound data file with the page cache warm, against `cat FILE >
# /dev/null` on the same file: prints each command's wall time, its rate in
# MB/s (10^6 bytes of data file per second) and its time over cat's.
# Targets: verify >= 500 MB/s, text report >= 100 MB/s; exit 1 when one is
# missed.
#   usage: bench/cli_ratio.sh [BUILD_DIR] [SIZE_BYTES]   (default: build, 64 MiB)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
size=${2:-$((64 * 1024 * 1024))}
runs=5
cli=$build/bin/trelharvo-cli
gen=$build/bin/bench_gen
if [ ! -x "$cli" ] || [ ! -x "$gen" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target trelharvo-cli bench_gen >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/0714090533.dat
"$gen" --seed 1 --size "$size" "$file"
bytes=$(stat -c %s "$file")
cat "$file" >/dev/null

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

failed=0
line() {  # name ns target_mb_s
  awk -v name="$1" -v ns="$2" -v cat_ns="$cat_ns" -v bytes="$bytes" -v target="$3" 'BEGIN {
    mbs = bytes / (ns / 1e9) / 1e6
    verdict = target > 0 ? (mbs >= target ? sprintf("  (target %d MB/s: met)", target) \
                                          : sprintf("  (target %d MB/s: MISSED)", target)) : ""
    printf "%-22s %8.3f s %9.1f MB/s %8.1fx cat%s\n", name, ns / 1e9, mbs, ns / cat_ns, verdict
    exit (target > 0 && mbs < target) ? 1 : 0
  }' || failed=1
}

echo "data file: $bytes bytes, best of $runs runs, page cache warm"
line "cat > /dev/null" "$cat_ns" 0
line "verify" "$verify_ns" 500
line "report > /dev/null" "$report_ns" 100
line "report --format csv" "$csv_ns" 0
exit "$failed"
