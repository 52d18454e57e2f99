#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (builds nothing): makes the seed
# corpus, replays it, then fuzzes each target for SECONDS seconds in a
# temporary corpus. Prints per target the executions run without a finding.
# Exits 1 at any crash, leak, timeout or broken check; the input that found
# it is kept in BUILD_DIR/fuzz-findings/.
#   usage: fuzz/run_fuzzers.sh BUILD_DIR [SECONDS]   (SECONDS 0: replay only)
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [SECONDS]" >&2
  exit 64
fi
build=$1
seconds=${2:-60}
bin=$build/bin
findings=$build/fuzz-findings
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

failed=0
for fuzzer in "${fuzzers[@]}"; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus=$work/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  if [ -d "$work/seeds/$name" ]; then
    seeds=("$work/seeds/$name")
  fi
  flags=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "-artifact_prefix=$findings/$name-")

  log=$work/$name-replay.log
  if [ ${#seeds[@]} -gt 0 ] && ! "$fuzzer" "${flags[@]}" -runs=0 "${seeds[@]}" >"$log" 2>&1; then
    echo "$name: FINDING while replaying the seeds" >&2
    tail -n 40 "$log" >&2
    failed=1
    continue
  fi
  runs=$(executions "$log" 2>/dev/null || true)

  if [ "$seconds" -gt 0 ]; then
    log=$work/$name-fuzz.log
    if ! "$fuzzer" "${flags[@]}" -max_total_time="$seconds" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
      echo "$name: FINDING (input kept in $findings/)" >&2
      tail -n 40 "$log" >&2
      failed=1
      continue
    fi
    runs=$(executions "$log")
  fi
  echo "$name: ${runs:-0} executions, no finding"
done
exit "$failed"
