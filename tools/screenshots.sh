#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Pictures of TrelHarvo for the documentation: runs the program under Xvfb
# against the simulated unit and saves docs/screenshots/*.png.
#
# The program takes the pictures itself: with TRELHARVO_SCREENSHOT_DIR set it
# opens the port named in TRELHARVO_SCREENSHOT_PORT, downloads with Details
# open, answers the clear question with Yes, reports the stored file in the
# report window, opens the log viewer on it, saves rest.png, download.png,
# question.png, finished.png, report.png and viewer.png into that folder, and
# exits (see app/screenshot.h). Then pictures of the viewer alone (with
# --viewer) beside a small archive: viewer-families.png on a file with
# records of every family, viewer-large.png on a 64 MiB file of working
# weeks, viewer-day.png a week zoomed to one day, viewer-damaged.png a
# damaged download, viewer-detail.png the detail pane on a duress receipt,
# viewer-problems.png the archive with problems only; and station-1x.png
# of the station window during four downloads (from its end-to-end test).
#
# usage: tools/screenshots.sh [BUILD_DIR] [OUT_DIR]   (default: build, docs/screenshots)
# SCALE=2 takes them at twice the size (QT_SCALE_FACTOR), to check that
# nothing is clipped.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
bin="$build/bin"
out="${2:-$here/docs/screenshots}"
scale="${SCALE:-1}"
for exe in TrelHarvo trelharvo-cli bench_gen; do
  [[ -x "$bin/$exe" ]] || { echo "screenshots: $bin/$exe not built" >&2; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "screenshots: xvfb-run is not installed" >&2; exit 1; }

work="$(mktemp -d)"
unit_pid=""
cleanup() {
  [[ -n "$unit_pid" ]] && kill "$unit_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A unit with its default log, a working week of a delivery vehicle, paced as
# the real line: the transfer lasts long enough to be pictured.
"$bin/trelharvo-cli" simulate --unit-id 4711 --pace 19200 --once \
  >"$work/unit.out" 2>"$work/unit.err" &
unit_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/unit.out" ]] && break
  sleep 0.1
done
port="$(head -n 1 "$work/unit.out")"
[[ -n "$port" ]] || { echo "screenshots: the simulator gave no port" >&2; cat "$work/unit.err" >&2; exit 1; }

mkdir -p "$out"
# Only the pictures this run takes are made anew; those taken at another
# scale (the -2x ones beside them) stay.
names=(rest download question finished report viewer viewer-families viewer-large viewer-day
  viewer-damaged viewer-detail viewer-problems)
for name in "${names[@]}"; do
  rm -f "$out/$name.png"
done
rm -f "$out/station-${scale}x.png"
screen="$((1400 * scale))x$((1050 * scale))x24"
# The viewer's remembered size stays out of the pictures.
shot_env=(env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" XDG_CONFIG_HOME="$work/config"
  TRELHARVO_SCREENSHOT_DIR="$out")
xvfb-run -a -s "-screen 0 $screen" \
  "${shot_env[@]}" TRELHARVO_SCREENSHOT_PORT="$port" "$bin/TrelHarvo"

# A small archive beside the two files: sound weeks, a damaged and an
# unfinished download.
archive="$work/archive"
mkdir -p "$archive/UploadData/4711/2003" "$archive/UploadData/815/2003"
for day in 14 21 28; do
  "$bin/bench_gen" --week --seed "$day" --size 0 "$archive/UploadData/4711/2003/07${day}170512.dat"
done
"$bin/bench_gen" --week --seed 3 --size 0 --unit-id 815 "$archive/UploadData/815/2003/0804171003.dat"
head -c 9000 "$archive/UploadData/815/2003/0804171003.dat" >"$archive/UploadData/815/2003/0811170955.tmp"
"$bin/bench_gen" --seed 5 --size 60000 "$work/0722143000.dat"
# A file of every family ends in a bad code as a damaged download would.
cp "$work/0722143000.dat" "$archive/UploadData/815/2003/0818171214.dat"
printf '\xe1\x05' | dd of="$archive/UploadData/815/2003/0818171214.dat" bs=1 seek=30000 conv=notrunc 2>/dev/null
mv "$archive/UploadData/815/2003/0818171214.dat" "$archive/UploadData/815/2003/0818171214.err"
"$bin/bench_gen" --week --seed 7 --size $((64 * 1024 * 1024)) "$work/0901060000.dat"

xvfb-run -a -s "-screen 0 $screen" "${shot_env[@]}" TRELHARVO_SCREENSHOT_NAME=viewer-families.png \
  "$bin/TrelHarvo" --viewer "$archive" "$work/0722143000.dat"
xvfb-run -a -s "-screen 0 $screen" "${shot_env[@]}" TRELHARVO_SCREENSHOT_NAME=viewer-large.png \
  "$bin/TrelHarvo" --viewer "$archive" "$work/0901060000.dat"
# A week zoomed to one day; the damaged download; the detail pane on a
# duress receipt; the archive with problems only.
week="$archive/UploadData/4711/2003/0714170512.dat"
xvfb-run -a -s "-screen 0 $screen" "${shot_env[@]}" TRELHARVO_SCREENSHOT_NAME=viewer-day.png \
  TRELHARVO_SCREENSHOT_SCENE=day "$bin/TrelHarvo" --viewer "$archive" "$week"
xvfb-run -a -s "-screen 0 $screen" "${shot_env[@]}" TRELHARVO_SCREENSHOT_NAME=viewer-damaged.png \
  "$bin/TrelHarvo" --viewer "$archive" "$archive/UploadData/815/2003/0818171214.err"
xvfb-run -a -s "-screen 0 $screen" "${shot_env[@]}" TRELHARVO_SCREENSHOT_NAME=viewer-detail.png \
  TRELHARVO_SCREENSHOT_SCENE=detail "$bin/TrelHarvo" --viewer "$archive" "$week"
xvfb-run -a -s "-screen 0 $screen" "${shot_env[@]}" TRELHARVO_SCREENSHOT_NAME=viewer-problems.png \
  TRELHARVO_SCREENSHOT_SCENE=problems "$bin/TrelHarvo" --viewer "$archive" \
  "$archive/UploadData/815/2003/0818171214.err"
# The station window during four downloads from simulated units, taken by
# its end-to-end test (station-1x.png, station-2x.png at SCALE=2).
if [[ -x "$bin/app_e2e_test" ]]; then
  xvfb-run -a -s "-screen 0 $screen" "${shot_env[@]}" TREL_STATION_SHOTS="$out" \
    "$bin/app_e2e_test" --gtest_filter='StationWindow.*' >"$work/station.log" 2>&1 ||
    { echo "screenshots: the station window's run failed" >&2; cat "$work/station.log" >&2; exit 1; }
else
  echo "screenshots: $bin/app_e2e_test not built (tests off): no station picture" >&2
fi
ls -l "$out"
