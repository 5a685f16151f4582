#!/usr/bin/env bash
# pam_velmo in the test world, through pam_wrapper (a private service
# directory; the world's PAM stack is never used) with pamtester and the small
# driver (pam_driver.c). Accounts are added to the world's own /etc/passwd.
# The module's messages are read from pam_wrapper's log on standard error (it
# keeps them out of syslog).
#
# Order matters: mode off, the daemon unable to read the mode, mode on (the
# daemon then refuses root's changes), the daemon stopped.
# Usage: pam_world_test.sh DRIVER MODULE (the installed pam_velmo.so)
set -uo pipefail
driver="$1"
module="$2"
[ -e "$module" ] || { echo "installed module $module is missing"; exit 1; }

work="$(mktemp -d /tmp/velmo-pam-XXXXXX)"
svc="$work/service"
mkdir -p "$svc"
printf 'auth required %s\naccount required %s\npassword required %s\nsession required %s\n' \
  "$module" "$module" "$module" "$module" > "$svc/velmo-test"
printf 'auth required pam_deny.so\naccount required pam_deny.so\npassword required pam_deny.so\nsession required pam_deny.so\n' \
  > "$svc/other"

grep -q '^velmo-pam-user:' /etc/passwd || cat >> /etc/passwd <<'PW'
secadm:x:600:600::/nonexistent:/usr/sbin/nologin
auditadm:x:700:700::/nonexistent:/usr/sbin/nologin
velmo-pam-user:x:1995:1995::/nonexistent:/usr/sbin/nologin
velmo-pam-audit2:x:700:700::/nonexistent:/usr/sbin/nologin
PW

# A library built with the sanitizer cannot be loaded into pamtester: the
# driver, built with it, carries those cases alone.
use_pamtester=1
# grep reads all of ldd's output: with -q it could stop early, and under
# pipefail ldd's SIGPIPE would make the test take the module for a plain one.
if ldd "$module" | grep libasan >/dev/null; then
  use_pamtester=0
  # pam_wrapper comes before the sanitizer's runtime, and must not load PAM
  # with RTLD_DEEPBIND (the sanitizer refuses it; pam_wrapper takes the
  # switch under this name).
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
  export UID_WRAPPER_DISABLE_DEEPBIND=1
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

wrapped() {
  LD_PRELOAD=libpam_wrapper.so PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR="$svc" PAM_WRAPPER_DEBUGLEVEL=0 \
    VELMO_LOG_FILE="$work/library.log" "$@"
}

# check WHAT USER CODE MESSAGE: pam_authenticate for USER gives CODE and
# pam_wrapper's log holds exactly MESSAGE at LOG_ERR (none when empty).
check() {
  local what="$1" user="$2" code="$3" message="$4" got log
  got="$(wrapped "$driver" velmo-test "$user" 2>"$work/stderr")"
  log="$(sed -n 's/.*SYSLOG(\([0-9]*\)): /\1 /p' "$work/stderr")"
  [ "$got" = "$code" ] || fail "$what: driver: $user gives '$got', not $code"
  [ "$log" = "${message:+3 $message}" ] || fail "$what: driver: $user logs '$log', not '$message'"
  # pamtester cannot give an empty name.
  [ "$use_pamtester" = 1 ] && [ -n "$user" ] || return 0
  local text
  case "$code" in
    0) text="successfully authenticated" ;;
    7) text="Authentication failure" ;;
    10) text="User not known to the underlying authentication module" ;;
  esac
  wrapped pamtester velmo-test "$user" authenticate >"$work/out" 2>&1
  grep -q "$text" "$work/out" || fail "$what: pamtester: $user: $(cat "$work/out")"
  log="$(sed -n 's/.*SYSLOG(\([0-9]*\)): /\1 /p' "$work/out")"
  [ "$log" = "${message:+3 $message}" ] || fail "$what: pamtester: $user logs '$log', not '$message'"
}

# An existing account of neither uid passes; uid 600 and 700 are refused
# (whatever the name); an unknown name is unknown.
gated() {
  local what="$1"
  check "$what" root 0 ""
  check "$what" velmo-pam-user 0 ""
  check "$what" secadm 7 "Authentication Failure"
  check "$what" auditadm 7 "Authentication Failure"
  check "$what" velmo-pam-audit2 7 "Authentication Failure"
  check "$what" velmo-pam-nobody 10 "username unknown"
}

# Whatever the mode: an empty name (no bus call: the library logs nothing),
# a failing pam_get_user, and the five other entry points.
unconditional() {
  local what="$1"
  : > "$work/library.log"
  check "$what: empty name" "" 10 "username unknown"
  [ -s "$work/library.log" ] && fail "$what: empty name reached the library: $(cat "$work/library.log")"
  got="$(wrapped "$driver" velmo-test --no-user 2>"$work/stderr")"
  [ "$got" = 19 ] || fail "$what: failing conversation gives '$got', not PAM_CONV_ERR (19)"
  grep -q "SYSLOG(3): get user error: Conversation error" "$work/stderr" ||
    fail "$what: failing conversation: $(cat "$work/stderr")"
  got="$(wrapped "$driver" velmo-test secadm --others 2>/dev/null)"
  [ "$got" = "0 0 0 0 0" ] || fail "$what: other entry points give '$got'"
}

faults=/var/lib/velmo-scene/faults

# Mode off (the world starts with it off).
gated "mode off"
unconditional "mode off"

# The daemon cannot read the mode (-800): as off.
echo "velmo_scene_plugin_admctl_get_status noreply" > "$faults"
gated "mode unreadable"
rm -f "$faults"

# Mode on: everyone passes, unknown names too; no message.
# (Without pam_wrapper's preload: the daemon refuses a changing call that
# carries a loader variable.)
set_rc="$("$driver" --set-admctl 1 2>/dev/null)"
[ "$set_rc" -ge 0 ] 2>/dev/null || fail "setting sub-module 4 gives '$set_rc'"
for user in root velmo-pam-user secadm auditadm velmo-pam-audit2 velmo-pam-nobody; do
  check "mode on" "$user" 0 ""
done
unconditional "mode on"

# No daemon (-600): as off.
velmo-world-daemon stop
rm -f /usr/share/dbus-1/system-services/com.tarun.velmo.service
dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.ReloadConfig >/dev/null
gated "no daemon"

rm -rf "$work"
[ "$failures" = 0 ] && echo "all PAM cases passed"
exit $((failures > 0))
