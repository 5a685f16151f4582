#!/usr/bin/env bash
# Inside the test world: gives the security module a version file (a tmpfs
# over /sys/kernel/security, the world's own mount) and then builds and runs
# the consumer program as whitelist_consumer.sh does:
#   old_status_consumer.sh SOURCE VERSION [ARG...]
set -euo pipefail
src="$1" version="$2"
shift 2
mount -t tmpfs velmo-securityfs /sys/kernel/security
mkdir -p /sys/kernel/security/velmo
printf '%s' "$version" > /sys/kernel/security/velmo/version
exec "$(dirname "$0")/whitelist_consumer.sh" "$src" "$@"
