#!/bin/sh
# Builds a stand-in kernel module: a relocatable object with a .modinfo
# section of NUL-separated entries.
# Usage: make_module.sh CC SOURCE OUT [name]
set -eu
cc=$1 src=$2 out=$3 name=${4:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$cc" -c -o "$tmp/mod.o" "$src"
if [ -n "$name" ]; then
  printf 'name=%s\000' "$name" > "$tmp/modinfo"
else
  : > "$tmp/modinfo"
fi
printf 'license=GPL\000vermagic=6.1.0 SMP mod_unload\000' >> "$tmp/modinfo"
objcopy --add-section .modinfo="$tmp/modinfo" --set-section-flags .modinfo=alloc,readonly \
  "$tmp/mod.o" "$out"
