#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages the build, the tests and the demo need.
# Uses sudo when not run as root; skips apt-get when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-tidy
  qt6-base-dev qt6-serialport-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  fonts-liberation2 xvfb xauth
  dpkg-dev librsvg2-bin lintian desktop-file-utils appstream man-db
  bash-completion zsh fish shared-mime-info libglib2.0-bin
  libsqlite3-dev sqlite3 libssl-dev python3
  libinih-dev
  udev systemd adduser
  postgresql-15 postgresql-common libpq-dev
  mingw-w64 g++-mingw-w64-x86-64-posix wine wine64
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
