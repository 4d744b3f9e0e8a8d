#!/usr/bin/env bash
# Peak memory of download + verify + stage of a 256 MiB update (see measure.py).
#
#   bench/update_staging/run.sh [BUILD_DIR]          (BUILD_DIR: build/release)
#
# Builds a copy of the shell with an update key made for this run under
# BUILD_DIR/bench/update_staging/keyed, then measures inside the end-to-end sandbox (as root,
# or in a user namespace).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
exec /usr/bin/python3 "$root/bench/update_staging/measure.py" \
  --keyed-root "$build/bench/update_staging/keyed"
