#!/usr/bin/env bash
# Start-up and registration of velmo-daemon in the test world (started by
# the world before this script).
# Usage: daemon_startup_test.sh ECHO_PLUGIN SCENE_LIB_MISSING_ENTRY
set -uo pipefail
echo_plugin="$1"
missing_entry_lib="$2"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

bus_call() { dbus-send --system --print-reply --dest=com.tarun.velmo "$@"; }

# -- Registration: "/" lists the twelve objects, each with its interface.
words="box dev exec execban file kmod net proc status userid wallpaper kmodbl"
root_xml="$(bus_call / org.freedesktop.DBus.Introspectable.Introspect)"
nodes="$(grep -o '<node name="[^"]*"' <<<"$root_xml" | sed 's/<node name="//; s/"$//' | sort | tr '\n' ' ')"
expected="$(tr ' ' '\n' <<<"$words" | sort | tr '\n' ' ')"
[ "$nodes" = "$expected" ] && pass "root lists the twelve objects" || fail "root lists [$nodes], expected [$expected]"
for w in $words; do
  xml="$(bus_call "/$w" org.freedesktop.DBus.Introspectable.Introspect 2>&1)"
  grep -q "<interface name=\"com.tarun.velmo.$w\">" <<<"$xml" || fail "/$w lacks interface com.tarun.velmo.$w"
done
pass "every object carries its interface"
order="$(grep -o 'Registered D-Bus object\[[^]]*\]' /var/log/velmo/daemon.log | sed 's/.*\[//; s/\]//' | tr '\n' ' ')"
[ "$order" = "/box /dev /exec /execban /file /kmod /net /proc /status /userid /wallpaper /kmodbl " ] \
  && pass "registered in type order" || fail "registration order: $order"
# Anyone may call: a client of another user reaches the daemon.
setpriv --reuid=1000 --regid=1000 --clear-groups dbus-send --system --print-reply \
  --dest=com.tarun.velmo /box org.freedesktop.DBus.Introspectable.Introspect >/dev/null 2>&1 \
  && pass "another user reaches the daemon" || fail "uid 1000 cannot call the daemon"

# -- The running daemon's environment holds LC_ALL=en_US.UTF-8 and that
#    locale is in force, whatever it was started with (asked through the
#    test echo plug-in, which runs inside the daemon).
velmo-world-daemon stop
mkdir -p /usr/lib64/velmo-daemon-plugin
install -m 0755 "$echo_plugin" /usr/lib64/velmo-daemon-plugin/libvelmo_test_echo.so
LC_ALL=C LANG=C VELMO_LOG_FILE=/var/log/velmo/daemon.log setsid /usr/sbin/velmo-daemon >/dev/null 2>&1 </dev/null &
pid=$!
velmo-world-daemon wait || fail "daemon started with LC_ALL=C did not come up"
env_reply="$(bus_call /velmo_test/echo com.tarun.velmo.test.echo.environment string:LC_ALL 2>&1)"
grep -q 'string "en_US.UTF-8"' <<<"$env_reply" && pass "environment holds LC_ALL=en_US.UTF-8" \
  || fail "LC_ALL in the daemon: $env_reply"
loc_reply="$(bus_call /velmo_test/echo com.tarun.velmo.test.echo.currentLocale 2>&1)"
grep -q 'string "en_US.UTF-8"' <<<"$loc_reply" && pass "locale en_US.UTF-8 in force" \
  || fail "locale of the daemon: $loc_reply"

# -- A second daemon exits with status 1 after both messages.
VELMO_LOG_FILE=/tmp/second.log /usr/sbin/velmo-daemon >/dev/null 2>&1 </dev/null
rc=$?
[ "$rc" -eq 1 ] && pass "second daemon exits with 1" || fail "second daemon exit status $rc"
grep -q 'connectToBus: Failed to register D-Bus service\[com.tarun.velmo\], error\[' /tmp/second.log \
  || fail "second daemon: no bus-name message"
grep -q 'main: com.tarun.velmo can not conneced to system bus, exiting ...' /tmp/second.log \
  || fail "second daemon: no exit message"
grep -q 'Registered D-Bus object' /tmp/second.log && fail "second daemon registered objects"
kill -0 "$pid" 2>/dev/null || fail "first daemon died"
kill "$pid"; wait "$pid" 2>/dev/null

# -- With the environment of the shipped systemd unit the daemon logs
#    information and errors but no debug lines.
velmo-world-daemon wait-gone
unit_env=()
while read -ra words; do unit_env+=("${words[@]}"); done \
  < <(sed -n 's/^Environment=//p' /usr/lib/systemd/system/velmo-daemon.service)
printf '%s\n' "${unit_env[@]}" | grep -qx 'VELMO_LOG_LEVEL=1' \
  && pass "the unit sets VELMO_LOG_LEVEL=1" || fail "unit environment: ${unit_env[*]}"
env -i PATH="$PATH" DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" "${unit_env[@]}" \
  VELMO_LOG_FILE=/tmp/unit.log setsid /usr/sbin/velmo-daemon >/dev/null 2>&1 </dev/null &
pid=$!
velmo-world-daemon wait || fail "daemon with the unit's environment did not come up"
bus_call /exec com.tarun.velmo.exec.addPolicyByFile string:relative >/dev/null 2>&1
bus_call /exec com.tarun.velmo.exec.checkFileInPolicy string:/usr/bin/true >/dev/null 2>&1
kill "$pid"; wait "$pid" 2>/dev/null
grep -q '^I 10 \[main\] main: start velmo-dameon application$' /tmp/unit.log \
  && pass "unit environment: information logged" || fail "unit environment: no information line"
grep -q '^E 10 \[exec\] doPolicyByMultiFile: 文件路径\[relative\]不是绝对路径!$' /tmp/unit.log \
  && pass "unit environment: errors logged" || fail "unit environment: no error line"
if grep -q '^D ' /tmp/unit.log; then
  fail "unit environment: debug lines logged: $(grep -m 3 '^D ' /tmp/unit.log)"
else
  pass "unit environment: no debug lines"
fi

# -- The soft open-file limit is raised to the hard one at start.
velmo-world-daemon wait-gone
prlimit --nofile=1024:8192 env VELMO_LOG_FILE=/tmp/limit.log setsid /usr/sbin/velmo-daemon >/dev/null 2>&1 </dev/null &
pid=$!
velmo-world-daemon wait || fail "daemon with a soft limit of 1024 open files did not come up"
limits="$(grep '^Max open files' "/proc/$pid/limits")"
[[ "$limits" =~ ^Max\ open\ files\ +8192\ +8192\  ]] && pass "soft open-file limit raised to the hard one" \
  || fail "open-file limits of the daemon: $limits"
kill "$pid"; wait "$pid" 2>/dev/null

# -- Only root may own the name (the installed bus policy).
velmo-world-daemon wait-gone
setpriv --reuid=1000 --regid=1000 --clear-groups env VELMO_LOG_FILE=/tmp/user.log \
  /usr/sbin/velmo-daemon >/dev/null 2>&1 </dev/null
rc=$?
[ "$rc" -eq 1 ] && grep -q 'not allowed to own the service "com.tarun.velmo"' /tmp/user.log \
  && pass "a non-root daemon may not own the name" || fail "non-root daemon: status $rc, $(cat /tmp/user.log)"

# -- A scene library lacking one entry point ends start-up with status 1.
# Replaced where the loader finds it.
scene_lib="$(ldconfig -p | sed -n 's/^[[:space:]]*libvelmo_scene_pluginmgr\.so\.0 .*=> //p' | head -n 1)"
[ -n "$scene_lib" ] || fail "the loader does not find libvelmo_scene_pluginmgr.so.0"
rm -f "$scene_lib"
install -m 0755 "$missing_entry_lib" "$scene_lib"
VELMO_LOG_FILE=/tmp/missing.log /usr/sbin/velmo-daemon >/dev/null 2>&1 </dev/null
rc=$?
[ "$rc" -eq 1 ] && pass "missing entry point: exit 1" || fail "missing entry point: exit status $rc"
grep -q 'velmo2_scene_plugin_free not found' /tmp/missing.log || fail "missing entry point not named in the log"
grep -q 'main: native security lib initial error, exit velmo-daemon' /tmp/missing.log \
  || fail "no start-up error message"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
