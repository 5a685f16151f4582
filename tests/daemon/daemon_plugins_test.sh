#!/usr/bin/env bash
# Daemon plug-ins in the test world: a service that replaces the built-in
# exec service, a plug-in without a service, a Qt plug-in of another
# interface, a library that is no Qt plug-in and a file not named like a
# library; then two plug-ins that report the same name.
# Usage: daemon_plugins_test.sh OVERRIDE NULL OTHER_IID NOT_A_PLUGIN OVERRIDE_B
set -uo pipefail
dir=/usr/lib64/velmo-daemon-plugin
log=/var/log/velmo/daemon.log
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_log() { grep -qF -- "$1" "$log" || fail "log lacks: $1"; }

mkdir -p "$dir"
install -m 0755 "$1" "$dir/libvelmo_test_override.so"
install -m 0755 "$2" "$dir/libvelmo_test_null.so"
install -m 0755 "$3" "$dir/libvelmo_test_other_iid.so"
install -m 0755 "$4" "$dir/libvelmo_test_not_a_plugin.so"
echo "not a library" > "$dir/README.txt"

velmo-world-daemon start || exit 1

expect_log "Failed to load plugin:$dir/libvelmo_test_not_a_plugin.so, error:"
expect_log "Invalid plugin interface:$dir/libvelmo_test_other_iid.so"
expect_log "Successfully loaded plugin:velmo_test_override"
expect_log "Successfully loaded plugin:velmo_test_null"
expect_log "plugin velmo_test_null get null service"
expect_log "service override by new Service:test_exec_override_service"
grep -q 'README' "$log" && fail "a file not named like a library was looked at"
grep -q 'Successfully loaded plugin:.*other' "$log" && fail "plug-in of another interface was kept"

root_xml="$(dbus-send --system --print-reply --dest=com.tarun.velmo / org.freedesktop.DBus.Introspectable.Introspect)"
grep -q '<node name="exec"/>' <<<"$root_xml" && fail "built-in exec service is still on the bus"
grep -q '<node name="velmo_test"/>' <<<"$root_xml" || fail "plug-in service is not on the bus"
n="$(grep -c '<node name=' <<<"$root_xml")"
[ "$n" -eq 12 ] || fail "root lists $n nodes, expected 11 built-in and the plug-in's"
reply="$(dbus-send --system --print-reply --dest=com.tarun.velmo /velmo_test/exec_override \
  com.tarun.velmo.test.override.whoAmI 2>&1)"
grep -q 'string "test_exec_override_service"' <<<"$reply" || fail "plug-in service does not answer: $reply"
# Registered in type order: the plug-in's object takes the exec service's place.
order="$(grep -o 'Registered D-Bus object\[[^]]*\]' "$log" | sed 's/.*\[//; s/\]//' | tr '\n' ' ')"
[ "$order" = "/box /dev /velmo_test/exec_override /execban /file /kmod /net /proc /status /userid /wallpaper /kmodbl " ] \
  || fail "registration order: $order"

# Two plug-ins with the same name: both load, the one listed later in the
# directory is the one whose service the registry sees.
velmo-world-daemon stop
rm -f "$dir"/*
install -m 0755 "$1" "$dir/libvelmo_test_dup_a.so"
install -m 0755 "$5" "$dir/libvelmo_test_dup_b.so"
: > "$log"
later="$(ls -U "$dir" | tail -n 1)"
case "$later" in
  libvelmo_test_dup_a.so) winner=test_exec_override_service ;;
  *) winner=test_exec_override_service_b ;;
esac
velmo-world-daemon start || exit 1
n="$(grep -c 'Successfully loaded plugin:velmo_test_override' "$log")"
[ "$n" -eq 2 ] || fail "same-named plug-ins: $n loaded"
reply="$(dbus-send --system --print-reply --dest=com.tarun.velmo /velmo_test/exec_override \
  com.tarun.velmo.test.override.whoAmI 2>&1)"
grep -q "string \"$winner\"" <<<"$reply" || fail "same-named plug-ins: expected $winner ($later listed later): $reply"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: plug-ins"
