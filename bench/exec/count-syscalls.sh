#!/usr/bin/env bash
# System calls of the exec service's bulk add and view by directory, per
# file of the tree: runs the benchmark once under strace (all threads) and
# counts, by name, the calls made between the marks that the benchmark sets
# around its first add and its first view (strace -c shows the whole run,
# tree building included).
#
# Usage: bench/exec/count-syscalls.sh BUILD_DIR [--files N]
set -euo pipefail
build="${1:?usage: count-syscalls.sh BUILD_DIR [--files N]}"
shift
files=10000
if [ "${1:-}" = "--files" ]; then files="${2:?}"; fi
command -v strace >/dev/null || { echo "count-syscalls.sh: strace is missing (scripts/install-deps.sh)" >&2; exit 2; }
trace="$(mktemp /tmp/velmo-exec-trace.XXXXXX)"
trap 'rm -f "$trace"' EXIT
VELMO_LOG_LEVEL="${VELMO_LOG_LEVEL:-1}" strace -f -qq -o "$trace" \
  "$build/bench/exec/velmo_exec_bench" --files "$files" --scale 1 --repeat 1 >/dev/null
for op in add view; do
  awk -v op="$op" -v files="$files" '
    index($0, "/velmo-bench-mark/" op "-begin") { on = 1; next }
    index($0, "/velmo-bench-mark/" op "-end") { on = 0; exit }
    on && !/<\.\.\. [a-z0-9_]+ resumed>/ {
      # "PID name(args..." or "PID <... name resumed>"
      line = $0
      sub(/^[0-9]+ +/, "", line)
      if (match(line, /^[a-z0-9_]+\(/)) {
        name = substr(line, 1, RLENGTH - 1)
        count[name]++
        total++
      }
    }
    END {
      printf "%s: %d system calls, %.2f per file of %d\n", op, total, total / files, files
      n = 0
      for (k in count) names[++n] = k
      for (i = 1; i <= n; i++)
        for (j = i + 1; j <= n; j++)
          if (count[names[j]] > count[names[i]]) { t = names[i]; names[i] = names[j]; names[j] = t }
      for (i = 1; i <= n; i++)
        printf "  %-18s %8d  %6.2f per file\n", names[i], count[names[i]], count[names[i]] / files
    }' "$trace"
done
