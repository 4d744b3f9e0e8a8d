#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite:
#   unit tests in the release, asan (ASan+UBSan, a debug build with assertions) and tsan
#   (ThreadSanitizer) builds, end-to-end tests on the release build and again on the asan build
#   (with leak checking of the program's own process), and the Debian package made from the
#   release build. The debug preset is for development: everything it would run, the asan build
#   runs with assertions on as well, so CI does not build it a fourth time. Then the Windows
#   build (mingw-w64), whose unit tests run under wine.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
bash scripts/setup-windows.sh || exit 1

jobs=$(nproc)
build() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}
for preset in asan tsan release windows; do
  build "$preset" || { echo "build failed: $preset" >&2; exit 1; }
done

status=0
ctest --preset release -L unit -j "$jobs" || status=1
ctest --preset asan -L unit -j "$jobs" || status=1
ctest --preset tsan -L unit -j "$jobs" || status=1
ctest --preset release -L 'e2e|hardening' || status=1
ctest --preset asan -L e2e || status=1
ctest --preset release -L package || status=1
ctest --preset windows -L unit -j "$jobs" || status=1
exit $status
