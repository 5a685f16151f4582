#!/usr/bin/env bash
# Inside the test world: builds a consumer program (SOURCE) against the
# installed headers and library only (no build-tree paths), then runs it on a
# copy of a program and any further arguments:
#   whitelist_consumer.sh SOURCE [ARG...] A library built with AddressSanitizer needs its runtime in the
# program too.
set -euo pipefail
src="$1"
shift
work="$(mktemp -d /tmp/velmo-consumer-XXXXXX)"
lib=/usr/lib64/libvelmo_utils.so.0
[ -e "$lib" ] || { echo "installed library $lib is missing" >&2; exit 1; }
[ -e /usr/include/velmo/velmo_utils.h ] || { echo "installed headers are missing" >&2; exit 1; }
flags=()
# grep reads all of ldd's output: with -q it may stop early, and ldd's SIGPIPE
# would fail the pipeline under pipefail.
if ldd "$lib" | grep libasan >/dev/null; then flags+=(-fsanitize=address); fi
cc -std=c11 -Wall -Werror "${flags[@]+"${flags[@]}"}" -o "$work/consumer" "$src" \
   -L/usr/lib64 -lvelmo_utils
cp /bin/true "$work/prog"
"$work/consumer" "$work/prog" "$@"
