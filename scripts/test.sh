#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite:
#   unit tests in the release, asan (ASan+UBSan, a debug build with assertions) and tsan
#   (ThreadSanitizer) builds, the fuzz targets over their committed seeds, end-to-end tests on
#   the release build and again on the asan build (with leak checking of the program's own
#   process), and the Debian package made from the
#   release build; and the Windows build (mingw-w64), whose unit tests run under wine, with its
#   installer: installed, updated and uninstalled under wine, and self-update end to end there.
#   The debug preset is for development: everything it would run, the asan build runs with
#   assertions on as well, so CI does not build it a fourth time.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
bash scripts/setup-windows.sh || exit 1
# No backend includes the other's files and the portable platform layer neither's: checked
# before anything is built, naming the file and line.
python3 scripts/check_layering.py || exit 1

jobs=$(nproc)
build() {  # build PRESET [CONFIGURE OPTION...]
  local preset=$1; shift
  cmake --preset "$preset" "$@" >/dev/null && cmake --build --preset "$preset" -j "$jobs"
}
# The benchmarks are not run here (bench/run.sh builds and runs them), so not built either.
build release -DQUORVANE_BUILD_BENCH=OFF || { echo "build failed: release" >&2; exit 1; }
for preset in asan tsan; do
  build "$preset" || { echo "build failed: $preset" >&2; exit 1; }
done
# Only the fuzz targets of the fuzz preset: CI runs each over its committed seeds, once.
cmake --preset fuzz >/dev/null && cmake --build --preset fuzz --target quorvane_fuzzers -j "$jobs" ||
  { echo "build failed: fuzz" >&2; exit 1; }

# Every test has a time limit of its own (the test presets' backstop is for any that has not);
# one that hangs then fails by name instead of holding the run.
python3 scripts/check_test_timeouts.py release asan tsan fuzz || exit 1

status=0
ctest --preset release -L unit -j "$jobs" || status=1
ctest --preset asan -L unit -j "$jobs" || status=1
ctest --preset tsan -L unit -j "$jobs" || status=1
ctest --preset fuzz -L fuzz -j "$jobs" || status=1

# The Windows stage (its build, its unit tests under wine and its installer suites) is mostly
# compiling and wine starting up, while the end-to-end suites mostly wait for the program: it
# runs beside them, at a lower priority so that they keep the cores they need, and its output
# is shown once it is done. It runs ctest in its own build folder only: two ctest runs in one
# folder would write the same logs.
windows_stage() {
  build windows || { echo "build failed: windows" >&2; return 1; }
  cmake --build --preset windows --target installer || { echo "build failed: installer" >&2; return 1; }
  python3 scripts/check_test_timeouts.py windows || return 1
  local failed=0
  ctest --preset windows -L unit -j "$jobs" || failed=1
  ctest --preset windows -L installer || failed=1
  return $failed
}
mkdir -p build
windows_log=build/windows-stage.log
windows_started=$SECONDS
( renice -n 10 -p "$BASHPID" > /dev/null; windows_stage ) > "$windows_log" 2>&1 < /dev/null &
windows_pid=$!

ctest --preset release -L 'e2e|hardening' || status=1
ctest --preset asan -L e2e || status=1
ctest --preset release -L package || status=1
ctest --preset release -L installer || status=1

wait "$windows_pid"; windows_status=$?
echo "---- the Windows stage ($(( SECONDS - windows_started )) s, status $windows_status) ----"
cat "$windows_log"
[ "$windows_status" -eq 0 ] || status=1
exit $status
