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
if ldd "$lib" | grep -q libasan; then flags+=(-fsanitize=address); fi
cc -std=c11 -Wall -Werror "${flags[@]+"${flags[@]}"}" -o "$work/consumer" "$src" \
   -L/usr/lib64 -lvelmo_utils
cp /bin/true "$work/prog"
"$work/consumer" "$work/prog" "$@"
