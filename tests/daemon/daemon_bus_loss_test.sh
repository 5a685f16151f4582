#!/usr/bin/env bash
# A daemon that loses its bus ends, with one log line and a non-zero status
# (so that the service manager and bus activation start it again), rather
# than running on without a name. In the test world, without the world's
# own daemon: this script starts velmo-daemon itself, to see its status.
set -uo pipefail
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

log=/var/log/velmo/daemon.log
mkdir -p /var/log/velmo
: > "$log"
env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket \
  VELMO_LOG_FILE="$log" VELMO_LOG_LEVEL=1 /usr/sbin/velmo-daemon >/dev/null 2>&1 </dev/null &
daemon=$!
if ! velmo-world-daemon wait; then
  echo "FAIL: velmo-daemon did not take com.tarun.velmo" >&2
  exit 1
fi
dbus-send --system --print-reply --dest=com.tarun.velmo /status com.tarun.velmo.status.getVelmoStatus >/dev/null \
  && pass "the daemon answers" || fail "the daemon does not answer"

# The bus daemon goes away.
bus="$(pidof dbus-daemon)"
[ -n "$bus" ] || { echo "FAIL: no bus daemon in the world" >&2; exit 1; }
gone_at=$(date +%s%N)
kill -KILL $bus
ended=0
for _ in $(seq 1 100); do
  if ! kill -0 "$daemon" 2>/dev/null; then ended=1; break; fi
  sleep 0.05
done
if [ "$ended" = 1 ]; then
  wait "$daemon"
  status=$?
  ms=$(( ($(date +%s%N) - gone_at) / 1000000 ))
  pass "the daemon ended ${ms} ms after its bus"
  [ "$status" -ne 0 ] && pass "with status $status" || fail "it ended with status 0"
else
  fail "the daemon still runs 5 s after its bus went"
  kill -KILL "$daemon" 2>/dev/null
fi
lines="$(grep -c '^E 10 \[dbus_mgr\] lost: connection\[.*\] to the system bus lost, exiting$' "$log")"
[ "$lines" = 1 ] && pass "one log line says why" || fail "$lines lines about the lost bus in: $(tail -n 5 "$log")"

[ "$failures" -eq 0 ] || exit 1
