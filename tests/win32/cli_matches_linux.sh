#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# trelharvo-cli.exe under Wine reads as the Linux build does: verify,
# report (text, csv, jsonl) and archive (text, csv, jsonl) over the
# generator's sound, damaged and edge files give the same standard output
# byte for byte, the same standard error and the same exit status.
#   cli_matches_linux.sh LINUX_CLI WINDOWS_CLI MAKE_SEEDS_EXE WINE WORKDIR
set -euo pipefail
linux_cli=$1 windows_cli=$2 make_seeds=$3 wine=$4 work=$5

rm -rf "$work"
mkdir -p "$work"
cd "$work"
# No user's configuration file on either side.
export XDG_CONFIG_HOME=$PWD/no-config HOME=$PWD/no-home
"$wine" "$make_seeds" seeds >/dev/null
files=()
for f in seeds/fuzz_verifier/*; do
  files+=("$f")
done
[ "${#files[@]}" -gt 20 ] || { echo "too few generated files: ${#files[@]}"; exit 1; }

# An archive of two units, with every kind of file the listing knows.
n=0
for f in "${files[@]}"; do
  n=$((n + 1))
  unit=$((4711 + n % 2))
  ext=dat
  case $f in */damaged-*) [ $((n % 3)) = 0 ] && ext=err ;; */edge-*) ext=tmp ;; esac
  mkdir -p "root/UploadData/$unit/2026"
  cp "$f" "root/UploadData/$unit/2026/$(printf '01%08d' "$n").$ext"
done

failed=0
compare() {
  local name=$1
  shift
  local rc_linux=0 rc_windows=0
  "$linux_cli" "$@" >"$name.linux.out" 2>"$name.linux.err" || rc_linux=$?
  "$wine" "$windows_cli" "$@" >"$name.windows.out" 2>"$name.windows.err" || rc_windows=$?
  if ! cmp -s "$name.linux.out" "$name.windows.out"; then
    echo "FAIL $name: standard output differs"
    diff "$name.linux.out" "$name.windows.out" | head -20 || true
    failed=1
  elif ! cmp -s "$name.linux.err" "$name.windows.err"; then
    echo "FAIL $name: standard error differs"
    diff "$name.linux.err" "$name.windows.err" | head -20 || true
    failed=1
  elif [ "$rc_linux" != "$rc_windows" ]; then
    echo "FAIL $name: exit status $rc_linux on Linux, $rc_windows under Wine"
    failed=1
  else
    echo "ok   $name ($(wc -c <"$name.linux.out") bytes, exit $rc_linux)"
  fi
}

compare verify verify "${files[@]}"
for format in text csv jsonl; do
  compare "report-$format" report --format "$format" "${files[@]}"
  compare "archive-$format" archive --upload-root root --format "$format" --jobs 2
done
# A file given twice and one that is not there: the errors, not just the rows.
compare missing verify "${files[0]}" no-such-file.dat "${files[0]}"
exit "$failed"
