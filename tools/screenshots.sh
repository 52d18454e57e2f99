#!/usr/bin/env bash
# Pictures of TrelHarvo for the documentation: runs the program under Xvfb
# against the simulated unit and saves docs/screenshots/*.png.
#
# The program takes the pictures itself: with TRELHARVO_SCREENSHOT_DIR set it
# opens the port named in TRELHARVO_SCREENSHOT_PORT, downloads with Details
# open, answers the clear question with Yes, reports the stored file in the
# report window, saves rest.png, download.png, question.png, finished.png and
# report.png into that folder, and exits (see app/screenshot.h).
#
# usage: tools/screenshots.sh [BUILD_DIR]   (default: build)
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
bin="$build/bin"
out="$here/docs/screenshots"
for exe in TrelHarvo trelharvo-cli; do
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

# A unit with a few kilobytes of log, paced as the real line: the transfer
# lasts long enough to be pictured.
"$bin/trelharvo-cli" simulate --unit-id 4711 --bytes 6144 --pace 19200 --once \
  >"$work/unit.out" 2>"$work/unit.err" &
unit_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/unit.out" ]] && break
  sleep 0.1
done
port="$(head -n 1 "$work/unit.out")"
[[ -n "$port" ]] || { echo "screenshots: the simulator gave no port" >&2; cat "$work/unit.err" >&2; exit 1; }

mkdir -p "$out"
rm -f "$out"/*.png
xvfb-run -a -s "-screen 0 1024x768x24" \
  env QT_QPA_PLATFORM=xcb TRELHARVO_SCREENSHOT_DIR="$out" TRELHARVO_SCREENSHOT_PORT="$port" \
  "$bin/TrelHarvo"
ls -l "$out"
