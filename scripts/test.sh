#!/usr/bin/env bash
# Builds velmo and runs every test. Usage: scripts/test.sh [build-dir]
# The integration tests run the real daemon in the test world
# (tests/world/velmo-world): they need root, which CI and the development
# machines have; nothing of the host is changed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"

"$here/scripts/install-deps.sh"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && ctest --output-on-failure -j "$(nproc)")

# The client library's tests again, under AddressSanitizer and LeakSanitizer,
# in a build tree of their own.
"$here/scripts/test-asan-libutils.sh" "${build}-asan"
