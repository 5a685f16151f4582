#!/usr/bin/env bash
# Inside the test world: builds a consumer program (SOURCE) against the
# installed headers and library only (no build-tree paths), then runs it on a
# copy of a program and any further arguments:
#   whitelist_consumer.sh SOURCE [ARG...]
# A library built with AddressSanitizer needs its runtime in the program too.
set -euo pipefail
src="$1"
shift
work="$(mktemp -d /tmp/velmo-consumer-XXXXXX)"
# The installed library and headers as pkg-config finds them by default.
unset PKG_CONFIG_PATH LD_LIBRARY_PATH
pkg-config --exists velmo_utils || { echo "pkg-config does not find velmo_utils" >&2; exit 1; }
lib="$(pkg-config --variable=libdir velmo_utils)/libvelmo_utils.so.0"
[ -e "$lib" ] || { echo "installed library $lib is missing" >&2; exit 1; }
[ -e "$(pkg-config --variable=includedir velmo_utils)/velmo/velmo_utils.h" ] \
  || { echo "installed headers are missing" >&2; exit 1; }
flags=()
# grep reads all of ldd's output: with -q it may stop early, and ldd's SIGPIPE
# would fail the pipeline under pipefail.
if ldd "$lib" | grep libasan >/dev/null; then flags+=(-fsanitize=address); fi
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror "${flags[@]+"${flags[@]}"}" -o "$work/consumer" "$src" \
   $(pkg-config --cflags --libs velmo_utils)
cp /bin/true "$work/prog"
"$work/consumer" "$work/prog" "$@"
