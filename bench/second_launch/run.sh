#!/usr/bin/env bash
# The second-launch benchmark: a later launch of quorvane-shell against the GIO-only floor.
#
#   bench/second_launch/run.sh [BUILD_DIR] [measure.py options]   (BUILD_DIR: build/release)
#
# Build first:  cmake --preset release &&
#               cmake --build --preset release --target quorvane-shell second_launch_floor
# Runs on a private session bus, and on a virtual display unless DISPLAY is set.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
shift || true
shell=$build/quorvane-shell
floor=$build/bench/second_launch/second_launch_floor
if [ ! -x "$shell" ] || [ ! -x "$floor" ]; then
  echo "missing $shell or $floor; build the release preset's quorvane-shell and second_launch_floor" >&2
  exit 2
fi

xvfb=""
cleanup() { if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
  xvfb=$!
  read -r number <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$number"
fi

dbus-run-session -- /usr/bin/python3 "$root/bench/second_launch/measure.py" \
  --shell "$shell" --floor "$floor" "$@"
