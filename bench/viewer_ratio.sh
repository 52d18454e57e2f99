#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The log viewer on generated sound data files (working weeks of a delivery
# vehicle) of the sizes asked for (default 1, 16, 64 and 256 MiB), under the
# offscreen platform, one process per file, the page cache warm. For each
# file: the time to the first rows on screen, to the whole index with the
# verdict and the timeline, the longest stall of the window's thread while
# loading and while filtering, the peak memory; and the whole load's time
# over `cat FILE > /dev/null` on the same file, measured in the same run.
# Then four files opened in turn in one window (the peak must not add up),
# and an archive of 1,000 files listed and verified. Targets: first rows
# <= 300 ms; whole <= 1000 ms at 64 MiB and <= 1500 ms at 256 MiB; stalls
# <= 50 ms; peak < 300 MB; archive <= 2000 ms; exit 1 when one is missed.
# The machine's load average is printed first: the figures are a shared
# machine's.
#   usage: bench/viewer_ratio.sh [BUILD_DIR [MIB...]]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
shift || true
sizes=("$@")
if [ ${#sizes[@]} -eq 0 ]; then sizes=(1 16 64 256); fi
viewer=$build/bin/bench_gui_viewer
gen=$build/bin/bench_gen
if [ ! -x "$viewer" ] || [ ! -x "$gen" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTREL_GUI=ON -DTREL_BENCH=ON >/dev/null
  cmake --build "$build" --target bench_gui_viewer bench_gen >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=$work/config

# Best wall time of 3 runs of cat, in milliseconds.
cat_ms() {
  local best= start end t
  for _ in 1 2 3; do
    start=$(date +%s%N)
    cat "$1" >/dev/null
    end=$(date +%s%N)
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.2f", ns / 1e6 }'
}

failed=0
check() {  # label value limit unit
  awk -v l="$1" -v v="$2" -v lim="$3" -v u="$4" 'BEGIN {
    printf "  %-34s %9.1f %-3s (target <= %s %s: %s)\n", l, v, u, lim, u, (v <= lim ? "met" : "MISSED")
    exit v <= lim ? 0 : 1 }' || failed=1
}

echo "log viewer, offscreen; machine load: $(cut -d' ' -f1-3 /proc/loadavg)"
for mib in "${sizes[@]}"; do
  file=$work/$mib.dat
  "$gen" --week --seed "$mib" --size $((mib * 1024 * 1024)) "$file"
  base=$(cat_ms "$file")
  out=$("$viewer" "$file")
  get() { awk -v k="$1" '$1 == k { print $2 }' <<<"$out"; }
  whole=$(get whole_ms)
  echo "$mib MiB: $(get records) records"
  awk '$1 == "verdict" { $1 = ""; print "  verdict:" $0 }' <<<"$out"
  check "first rows on screen" "$(get first_rows_ms)" 300 ms
  if [ "$mib" -eq 64 ]; then
    check "index + verdict + timeline" "$whole" 1000 ms
  elif [ "$mib" -eq 256 ]; then
    check "index + verdict + timeline" "$whole" 1500 ms
  else
    printf "  %-34s %9.1f ms\n" "index + verdict + timeline" "$whole"
  fi
  awk -v w="$whole" -v c="$base" 'BEGIN { printf "  %-34s %9.2f ms; whole load = %.1fx cat\n", "cat FILE > /dev/null (baseline)", c, w / c }'
  check "longest stall while loading" "$(get load_stall_ms)" 50 ms
  check "longest stall while filtering" "$(get filter_stall_ms)" 50 ms
  printf "  %-34s %9.1f ms\n" "nine filter steps, painted" "$(get filter_steps_ms)"
  check "peak memory" "$(get peak_mb)" 300 MB
  rm -f "$file"
done

# Several files in one window, one after another: what a file held is let go.
for k in 1 2 3 4; do
  "$gen" --week --seed $((100 + k)) --size $((64 * 1024 * 1024)) "$work/many$k.dat"
done
out=$("$viewer" "$work"/many1.dat "$work"/many2.dat "$work"/many3.dat "$work"/many4.dat)
get() { awk -v k="$1" '$1 == k { print $2 }' <<<"$out"; }
echo "4 files of 64 MiB opened in turn: the last has $(get records) records"
check "longest stall while loading" "$(get load_stall_ms)" 50 ms
check "longest stall while filtering" "$(get filter_stall_ms)" 50 ms
check "peak memory of the four" "$(get peak_mb)" 300 MB
rm -f "$work"/many*.dat

# An archive of 1,000 files: 10 units, 2 years, 50 files each.
root=$work/archive
n=0
for unit in $(seq 101 110); do
  for year in 2003 2004; do
    mkdir -p "$root/UploadData/$unit/$year"
    for i in $(seq 10 59); do
      n=$((n + 1))
      "$gen" --week --seed "$n" --size 16000 "$root/UploadData/$unit/$year/07140905$i.dat"
    done
  done
done
bytes=$(du -cb "$root"/UploadData/*/*/* | tail -n 1 | cut -f1)
base=0
start=$(date +%s%N)
cat "$root"/UploadData/*/*/* >/dev/null
end=$(date +%s%N)
base=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.2f", ns / 1e6 }')
out=$("$viewer" --archive "$root")
get() { awk -v k="$1" '$1 == k { print $2 }' <<<"$out"; }
echo "archive: $n files, $bytes bytes, $(get archive_sound) shown sound"
check "listed and verified" "$(get archive_ms)" 2000 ms
awk -v w="$(get archive_ms)" -v c="$base" 'BEGIN { printf "  %-34s %9.2f ms; listing = %.1fx cat\n", "cat of every file (baseline)", c, w / c }'
check "longest stall meanwhile" "$(get archive_stall_ms)" 50 ms
exit $failed
