#!/usr/bin/env bash
# Inside the test world: builds status_consumer.c with what pkg-config says
# of the installed library (no build-tree paths), then runs it against the
# daemon. A library built with AddressSanitizer needs its runtime in the
# program too.
set -euo pipefail
src="$1"
work="$(mktemp -d /tmp/velmo-status-consumer-XXXXXX)"
# pkg-config and the loader find the installed library by their own default
# search paths: no PKG_CONFIG_PATH, no LD_LIBRARY_PATH.
unset PKG_CONFIG_PATH LD_LIBRARY_PATH
flags=()
lib="$(pkg-config --variable=libdir velmo_utils)/libvelmo_utils.so.0"
if ldd "$lib" | grep libasan >/dev/null; then flags+=(-fsanitize=address); fi
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror "${flags[@]+"${flags[@]}"}" -o "$work/consumer" "$src" \
   $(pkg-config --cflags --libs velmo_utils)
echo data > "$work/file"
# A 1x1 PNG, and "dconf update" compiling the system database.
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\nIDATx\x9cc\0\1\0\0\x05\0\1\r\n-\xb4\0\0\0\0IEND\xaeB`\x82' \
  > "$work/pic.png"
chmod -R a+rX "$work"
mkdir -p /etc/velmo-world/stub.d
printf '#!/bin/sh\n[ "$1" = update ] && mkdir -p /etc/dconf/db && : > /etc/dconf/db/local\nexit 0\n' \
  > /etc/velmo-world/stub.d/dconf
chmod 0755 /etc/velmo-world/stub.d/dconf
"$work/consumer" "$work/file" "$work/pic.png"
