#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the depot station as the package installed it (tools/check-package.sh
# runs this after installing): the service's unit file passes
# systemd-analyze verify and is installed disabled, the system user exists in
# group dialout, and the udev rule file, with its examples in force too, reads
# without any "Invalid" line from udevadm test, in a private mount namespace
# so that the machine's own rules stay as they are. Needs root (unshare).
set -euo pipefail
cd "$(dirname "$0")/.."

unit=/usr/lib/systemd/system/trelharvo-watch.service
rules=/usr/lib/udev/rules.d/70-trelharvo.rules
for path in "$unit" "$rules" /usr/lib/sysusers.d/trelharvo.conf; do
  [ -e "$path" ] || { echo "check-station: $path is not installed" >&2; exit 1; }
done

echo "== systemd-analyze verify $unit"
systemd-analyze verify "$unit"
state=$(systemctl is-enabled trelharvo-watch.service 2>/dev/null || true)
if [ "$state" != "disabled" ]; then
  echo "check-station: trelharvo-watch.service is '$state', not installed disabled" >&2
  exit 1
fi

echo "== the user trelharvo"
getent passwd trelharvo >/dev/null || { echo "check-station: no user trelharvo" >&2; exit 1; }
if ! id -nG trelharvo | tr ' ' '\n' | grep -qx dialout; then
  echo "check-station: trelharvo is not in group dialout" >&2
  exit 1
fi

echo "== udevadm test $rules"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$rules" "$work/"
# The commented examples, in force, as an administrator would list them.
sed -n 's/^# \(SUBSYSTEM==.*\)$/\1/p' "$rules" >"$work/71-trelharvo-examples.rules"
[ -s "$work/71-trelharvo-examples.rules" ] || { echo "check-station: no examples in $rules" >&2; exit 1; }
device=
for d in /sys/class/tty/ttyS0 /sys/class/tty/tty0 /sys/class/tty/tty /sys/class/tty/console; do
  if [ -e "$d" ]; then device=$d; break; fi
done
[ -n "$device" ] || { echo "check-station: no tty device in /sys to test the rules on" >&2; exit 1; }
# udevadm test writes the device's database and links as a real event
# would: those go to private folders too.
unshare -m sh -c '
  mount --make-rprivate / &&
  mount -t tmpfs tmpfs /etc/udev/rules.d &&
  { [ ! -d /run/udev ] || mount -t tmpfs tmpfs /run/udev; } &&
  { [ ! -d /dev/char ] || mount -t tmpfs tmpfs /dev/char; } &&
  cp "$1"/*.rules /etc/udev/rules.d/ &&
  udevadm test --action=add "$2"' sh "$work" "$device" >"$work/test.log" 2>&1 || {
  cat "$work/test.log" >&2
  echo "check-station: udevadm test failed" >&2
  exit 1
}
grep -q "Reading rules file: /etc/udev/rules.d/70-trelharvo.rules" "$work/test.log" || {
  cat "$work/test.log" >&2
  echo "check-station: udevadm test did not read the rule file" >&2
  exit 1
}
if grep -i "invalid" "$work/test.log"; then
  echo "check-station: udevadm test found the lines above invalid" >&2
  exit 1
fi
echo "station checks passed"
