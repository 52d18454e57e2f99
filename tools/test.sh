#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tests: set up, build and run every test (CTest), the central
# database's tests against a throw-away PostgreSQL 15 cluster, then the same
# suite built with AddressSanitizer and UndefinedBehaviorSanitizer, then the
# fuzz targets (corpus replay, a bounded run each, new finds merged into
# fuzz/corpus/). clang-tidy checks the core after the first build; the
# Windows build runs its tests under Wine before the fuzzers.
#   FUZZ_SECONDS  seconds of fuzzing per target (default 60; 0 replays the corpus only)
#   TEST_QUICK=1  only the first build and its tests
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== licence lines"
bash tools/check-spdx.sh

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREL_GUI=ON -DTREL_BENCH=ON \
  -DTREL_SANITIZE=OFF -DTREL_FUZZ=OFF >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

echo "== the central database against PostgreSQL 15 (a throw-away cluster)"
# pg_virtualenv makes the cluster (also as root), exports PGHOST, PGPORT,
# PGUSER, PGPASSWORD and PGDATABASE to the tests, and drops it after.
pg_virtualenv -v 15 ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300 -L postgres

if [ "${TEST_QUICK:-0}" = 1 ]; then
  exit 0
fi

echo "== clang-tidy over the core (any finding fails)"
find core -name '*.cpp' -print0 | sort -z |
  xargs -0 -n 1 -P "$jobs" clang-tidy -p build --quiet --warnings-as-errors='*'

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTREL_SANITIZE=ON -DTREL_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  pg_virtualenv -v 15 ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600 \
  -L postgres

echo "== the Windows build, tested under Wine"
bash tools/wine-test.sh build

echo "== fuzz"
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREL_FUZZ=ON \
  -DTREL_GUI=OFF -DTREL_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs"
bash fuzz/run_fuzzers.sh build-fuzz "${FUZZ_SECONDS:-60}"
