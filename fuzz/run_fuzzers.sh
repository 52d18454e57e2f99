#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every fuzz target of a fuzz build (builds nothing). For each target:
# replays the kept corpus (fuzz/corpus/<target>/) and the generator's seeds,
# fuzzes for SECONDS seconds from them, then merges what the run found that
# adds coverage back into the kept corpus, so that every run grows it.
# Prints per target its executions, its final coverage (cov:) and the size
# of its kept corpus. Exits 1 at any crash, leak, timeout or broken check;
# the input that found it is kept in BUILD_DIR/fuzz-findings/.
#   usage: fuzz/run_fuzzers.sh BUILD_DIR [SECONDS]   (SECONDS 0: replay only)
#   FUZZ_MERGE=0       leave the kept corpus as it is
#   FUZZ_CORPUS_KB=N   the kept corpus of a target stays within N KB (default 64);
#                      the smallest new inputs go in first
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [SECONDS]" >&2
  exit 64
fi
build=$1
seconds=${2:-60}
bin=$build/bin
findings=$build/fuzz-findings
kept_root=$(cd "$(dirname "$0")" && pwd)/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

shopt -s nullglob
fuzzers=("$bin"/fuzz_*)
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "no fuzz_* executables in $bin (configure with -DTREL_FUZZ=ON and build)" >&2
  exit 1
fi
if [ -x "$bin/make_fuzz_seeds" ]; then
  "$bin/make_fuzz_seeds" "$work/seeds" >/dev/null
fi
mkdir -p "$findings"

executions() {  # the count from -print_final_stats=1 in a log
  sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$1" | tail -n 1
}
coverage() {  # the last "cov: N" libFuzzer printed
  grep -o 'cov: [0-9]*' "$1" | tail -n 1 | cut -d' ' -f2
}
bytes_in() {
  find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'
}
corpus_size() {  # "N inputs, K KB"
  echo "$(find "$1" -type f | wc -l) inputs, $((($(bytes_in "$1") + 1023) / 1024)) KB"
}
# merge_back FUZZER KEPT FOUND [SEEDS]: the inputs of FOUND that add coverage
# to the kept corpus and the seeds join the kept corpus (the seeds do not:
# the generator makes them anew), smallest first, within the budget.
merge_back() {
  local fuzzer=$1 kept=$2 found=$3 seeds=${4:-}
  local base=$work/base/$(basename "$kept")
  mkdir -p "$base"
  if [ -n "$seeds" ]; then cp -rp "$seeds"/. "$base"/; fi
  cp -rp "$kept"/. "$base"/
  ls "$base" | sort >"$base.before"
  "$fuzzer" -merge=1 -timeout=10 -rss_limit_mb=2048 "$base" "$found" >"$base.log" 2>&1 || return 0
  local budget=$((${FUZZ_CORPUS_KB:-64} * 1024)) used size file
  used=$(bytes_in "$kept")
  ls "$base" | sort | comm -13 "$base.before" - | while read -r file; do
    echo "$(stat -c %s "$base/$file") $file"
  done | sort -n | while read -r size file; do
    if [ $((used + size)) -le "$budget" ]; then
      cp "$base/$file" "$kept/"
      used=$((used + size))
    fi
  done
}

failed=0
for fuzzer in "${fuzzers[@]}"; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  kept=$kept_root/$name
  found=$work/found/$name
  mkdir -p "$kept" "$found"
  inputs=("$kept")
  if [ -d "$work/seeds/$name" ]; then
    inputs+=("$work/seeds/$name")
  fi
  flags=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "-artifact_prefix=$findings/$name-")

  log=$work/$name-replay.log
  if ! "$fuzzer" "${flags[@]}" -runs=0 "${inputs[@]}" >"$log" 2>&1; then
    echo "$name: FINDING while replaying the corpus and seeds" >&2
    tail -n 40 "$log" >&2
    failed=1
    continue
  fi

  if [ "$seconds" -gt 0 ]; then
    log=$work/$name-fuzz.log
    # New inputs go to the first folder; the kept corpus stays as it is until the merge.
    if ! "$fuzzer" "${flags[@]}" -max_total_time="$seconds" "$found" "${inputs[@]}" >"$log" 2>&1; then
      echo "$name: FINDING (input kept in $findings/)" >&2
      tail -n 40 "$log" >&2
      failed=1
      continue
    fi
    if [ "${FUZZ_MERGE:-1}" != 0 ]; then
      merge_back "$fuzzer" "$kept" "$found" "${inputs[@]:1}"
    fi
  fi
  echo "$name: $(executions "$log") executions, cov: $(coverage "$log"), corpus $(corpus_size "$kept"), no finding"
done
exit "$failed"
