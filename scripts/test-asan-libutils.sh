#!/usr/bin/env bash
# Builds velmo with AddressSanitizer and LeakSanitizer in a build tree of its
# own and runs the client library's tests there (label "libutils", the test
# world's runs included). The sanitizer is linked into every program, so no
# loader variable is needed: callers of the daemon must carry none.
# Usage: scripts/test-asan-libutils.sh [build-dir]   (default: build-asan)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-asan}"

"$here/scripts/install-deps.sh"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMO_ASAN=ON \
  -DVELMO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
# Any leak or memory error fails the test that shows it.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:exitcode=23"
export LSAN_OPTIONS="report_objects=1"
ctest -L libutils --output-on-failure -j "$(nproc)"
