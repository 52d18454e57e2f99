#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs dist/trelharvo_*.deb (tools/package.sh builds it) and checks it
# as installed: both programs run, a data file downloaded from the unit
# simulator verifies, the man pages are found, and the desktop entries, the
# AppStream metainfo and the package itself pass their validators. Any
# failure ends the script with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

debs=(dist/trelharvo_*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "check-package: expected one dist/trelharvo_*.deb, found: ${debs[*]}" >&2
  exit 1
fi
deb=${debs[0]}

echo "== install $deb"
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --reinstall "./$deb"

echo "== contents"
for path in /usr/bin/TrelHarvo /usr/bin/trelharvo-cli /usr/libexec/trelharvo/trelharvo-cli-serial \
  /usr/share/applications/trelharvo.desktop /usr/share/applications/trelharvo-viewer.desktop \
  /usr/share/icons/hicolor/scalable/apps/trelharvo.svg \
  /usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/trelharvo.png \
  /usr/share/man/man1/TrelHarvo.1.gz /usr/share/man/man1/trelharvo-cli.1.gz \
  /usr/share/bash-completion/completions/trelharvo-cli \
  /usr/share/bash-completion/completions/TrelHarvo \
  /usr/share/zsh/vendor-completions/_trelharvo-cli /usr/share/zsh/vendor-completions/_TrelHarvo \
  /usr/share/fish/vendor_completions.d/trelharvo-cli.fish \
  /usr/share/fish/vendor_completions.d/TrelHarvo.fish \
  /usr/share/mime/packages/trelharvo.xml \
  /usr/share/doc/trelharvo/copyright /usr/share/doc/trelharvo/README.md; do
  [ -e "$path" ] || { echo "check-package: $path is not installed" >&2; exit 1; }
done

echo "== installed programs"
/usr/bin/trelharvo-cli --version
# The readers start without Qt; download and ports go to the serial program.
if ldd /usr/bin/trelharvo-cli | grep -q libQt6; then
  echo "check-package: /usr/bin/trelharvo-cli loads Qt" >&2
  exit 1
fi
/usr/bin/trelharvo-cli ports >/dev/null
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/TrelHarvo --version
man -w trelharvo-cli
man -w TrelHarvo

work=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
/usr/bin/trelharvo-cli simulate --unit-id 4711 --bytes 4096 --no-pace --once >"$work/port" &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  sleep 0.05
done
/usr/bin/trelharvo-cli download --port "$(head -n 1 "$work/port")" --upload-root "$work" \
  --clear no >/dev/null
stored=$(ls "$work"/UploadData/4711/*/*.dat)
/usr/bin/trelharvo-cli verify "$stored"
# The desktop knows a data file by its header (the MIME database the
# package's trigger updated).
if command -v gio >/dev/null; then
  type=$(gio info -a standard::content-type "$stored" | sed -n 's/^ *standard::content-type: //p')
  if [ "$type" != application/x-trelharvo-log ]; then
    echo "check-package: $stored is $type, not application/x-trelharvo-log" >&2
    exit 1
  fi
fi

# Every desktop entry and metainfo file the package installed.
mapfile -t desktop < <(dpkg -L trelharvo | grep '^/usr/share/applications/.*\.desktop$')
mapfile -t metainfo < <(dpkg -L trelharvo | grep '^/usr/share/metainfo/.*\.xml$')
echo "== desktop-file-validate ${desktop[*]}"
desktop-file-validate "${desktop[@]}"
echo "== appstreamcli validate --no-net ${metainfo[*]}"
appstreamcli validate --no-net "${metainfo[@]}"
bash tools/check-station.sh

echo "== lintian"
lintian --fail-on error "$deb"
echo "package checks passed"
