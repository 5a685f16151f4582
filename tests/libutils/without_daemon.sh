#!/usr/bin/env bash
# Inside the test world: makes sure that no velmo-daemon can answer (none
# running, and the bus may not start one on demand), then runs the command.
set -euo pipefail
velmo-world-daemon stop
rm -f /usr/share/dbus-1/system-services/com.tarun.velmo.service
dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.ReloadConfig >/dev/null
exec "$@"
