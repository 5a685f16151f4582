#!/usr/bin/env bash
# The scene plug-in manager stand-in under the real daemon in the test world:
# its state outlives a daemon restart, its files are root-only, and its
# journal and scripted faults reach the daemon's calls.
set -uo pipefail
dir=/var/lib/velmo-scene
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
exec_call() { # method args...
  local method="$1"; shift
  dbus-send --system --print-reply --dest=com.tarun.velmo /exec "com.tarun.velmo.exec.$method" "$@" 2>&1
}

: > "$dir/journal"
exec_call addPolicyByFile string:/usr/bin/true >/dev/null
grep -q $'^velmo_scene_plugin_exectl_wlist_multi_add\t{\'param1\': <\[\'/usr/bin/true\'\]>}\t{\'scene\': <\'' "$dir/journal" \
  && pass "the add reached the stand-in and its journal" \
  || fail "journal lacks the add: $(cat "$dir/journal")"

velmo-world-daemon restart || fail "daemon did not come back"
reply="$(exec_call checkFileInPolicy string:/usr/bin/true)"
grep -q 'int32 1' <<<"$reply" && pass "entry kept across a daemon restart" || fail "after restart: $reply"

[ "$(stat -c %a "$dir")" = 700 ] && pass "state directory 0700" || fail "state directory mode $(stat -c %a "$dir")"
[ "$(stat -c %a "$dir/state.log")" = 600 ] && pass "state file 0600" || fail "state file mode $(stat -c %a "$dir/state.log")"

echo "velmo_scene_plugin_exectl_wlist_load_by_path noreply" > "$dir/faults"
reply="$(exec_call checkFileInPolicy string:/usr/bin/true)"
rm -f "$dir/faults"
grep -q 'int32 -4' <<<"$reply" && pass "no reply is a failed lookup" || fail "with no reply: $reply"
grep -q 'velmo_scene_plugin_exectl_wlist_load_by_path: no reply from the scene plug-in manager' /var/log/velmo/daemon.log \
  && pass "no reply is logged" || fail "daemon log lacks the no-reply line"

rm -f "$dir/journal"
exit $((failures > 0))
