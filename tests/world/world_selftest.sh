#!/usr/bin/env bash
# Checks the test world itself, from the host side: what happens inside stays
# inside, stubs record calls by name and by absolute path, clients carry no
# loader variables, and nothing is left running or written on the host.
# Usage: world_selftest.sh RUNNER STAGE BUILD
set -uo pipefail
runner="$1" stage="$2" build="$3"
[ "$(id -u)" -eq 0 ] || exit 77
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
marker="velmo-world-selftest-$$-$RANDOM"
probe="/etc/$marker"

inside='
set -u
bad() { echo "INSIDE-FAIL: $*"; }
[ "$(readlink /proc/1/ns/pid)" = "$(readlink /proc/self/ns/pid)" ] || bad "process 1 is not the world'"'"'s"
[ "$(readlink /proc/1/ns/mnt)" = "$(readlink /proc/self/ns/mnt)" ] || bad "mount namespace differs from process 1"
env | grep -q "^LD_" && bad "loader variables: $(env | grep ^LD_)"
echo probe > '"$probe"' || bad "cannot write /etc"
reboot -f; /usr/sbin/reboot now; /sbin/reboot; systemctl restart x; /usr/bin/passwd -d u </dev/null
useradd -m w; setenforce 0; update-grub
want="reboot -f
reboot now
reboot
systemctl restart x
passwd -d u
useradd -m w
setenforce 0
update-grub"
[ "$(cat /var/log/velmo/stubs.log)" = "$want" ] || bad "stubs.log: $(cat /var/log/velmo/stubs.log)"
[ "$(setpriv --reuid=1000 --regid=1000 --clear-groups id -u)" = 1000 ] || bad "setpriv"
dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.Peer.Ping >/dev/null \
  || bad "Peer.Ping to the bus"
[ -S /run/dbus/system_bus_socket ] || bad "no bus socket"
[ -x /usr/sbin/velmo-daemon ] || bad "daemon not installed"
[ -z "${VELMO_SCENE_DIR:-}" ] || bad "VELMO_SCENE_DIR set in the world"
(exec -a '"$marker"' sleep 300) &
exit 3
'
out="$(LD_LIBRARY_PATH=/nonexistent VELMO_SCENE_DIR=/tmp/elsewhere "$runner" --stage "$stage" --bind "$build" -- bash -c "$inside" 2>&1)"
rc=$?
[ "$rc" -eq 3 ] || fail "exit status $rc (expected the command's 3)"
grep "INSIDE-FAIL" <<<"$out" >&2 && fail "checks inside the world"
[ -e "$probe" ] && { fail "$probe reached the host"; rm -f "$probe"; }
sleep 0.2
pgrep -f "$marker" >/dev/null && fail "a process of the world outlived it"
[ "$failures" -eq 0 ] || { echo "$out" >&2; exit 1; }
echo "ok: test world"
