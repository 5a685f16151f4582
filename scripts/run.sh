#!/usr/bin/env bash
# Builds velmo, installs it into a throw-away test world (its own namespaces,
# an overlay over "/", a private system bus; nothing reaches the host),
# starts velmo-daemon there with the platform stand-ins and shows it
# answering on the bus.
#
# Usage: scripts/run.sh [--shell] [build-dir]
#   --shell   after the demonstration, open a shell inside the world
#             (velmo-world-daemon, busctl, gdbus, /var/log/velmo/daemon.log)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
shell=0
if [ "${1:-}" = "--shell" ]; then shell=1; shift; fi
build="${1:-$here/build}"

if [ "$(id -u)" -ne 0 ]; then
  echo "run.sh: run as root (the test world needs namespaces and mounts)" >&2
  exit 1
fi

"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
"$here/tests/world/velmo-world-stage" "$build" "$build/world-stage"

demo='
set -u
say() { printf "\n\033[1m== %s\033[0m\n" "$*"; }
call() { echo "\$ $*"; "$@" 2>&1 | sed "s/^/    /"; }

say "velmo-daemon owns com.tarun.velmo on the system bus"
busctl --system status com.tarun.velmo --no-pager 2>/dev/null | grep -E "^(PID|UID|Exe|UniqueName)=" | sed "s/^/    /"

say "its twelve objects"
call busctl --system tree com.tarun.velmo --no-pager

say "each object with its interface and number of methods"
for w in box dev exec execban file kmod net proc status userid wallpaper kmodbl; do
  n=$(busctl --system introspect com.tarun.velmo /$w com.tarun.velmo.$w --no-pager 2>/dev/null | grep -c " method ")
  printf "    /%-10s com.tarun.velmo.%-10s %3d methods\n" "$w" "$w" "$n"
done

say "a few calls"
try() { # object interface method [args...]: shown only when the method exists
  if busctl --system introspect com.tarun.velmo "$1" "$2" --no-pager 2>/dev/null | grep -q "^\.$3 "; then
    call gdbus call --system --dest com.tarun.velmo --object-path "$1" --method "$2.$3" "${@:4}"
  fi
}
try /status com.tarun.velmo.status getVelmoStatus
try /status com.tarun.velmo.status getSecurityLevel
try /status com.tarun.velmo.status getSubModuleStatus 7
try /exec com.tarun.velmo.exec getWhitelistByFile /usr/bin/ls
try /exec com.tarun.velmo.exec addPolicyByFile /usr/bin/ls
try /exec com.tarun.velmo.exec getWhitelistByFile /usr/bin/ls
try /kmodbl com.tarun.velmo.kmodbl getAllPolicy
try /execban com.tarun.velmo.execban getAllPolicy
try /dev com.tarun.velmo.dev getUsbGroupPerm
try /net com.tarun.velmo.net getAllFilePolicy 0

say "the daemon log (/var/log/velmo/daemon.log), last lines"
tail -n 15 /var/log/velmo/daemon.log | sed "s/^/    /"
'
if [ "$shell" -eq 1 ]; then
  demo="$demo"'
say "a shell inside the world; exit to leave (the world vanishes)"
exec bash -i'
fi

exec "$here/tests/world/velmo-world" --daemon --stage "$build/world-stage" \
  --bind-ro "$here" --bind "$build" -- bash -c "$demo"
