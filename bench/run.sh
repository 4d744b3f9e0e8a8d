#!/usr/bin/env bash
# The benchmarks of the shell beside its floor programs and Chromium --app (bench/README.md).
#
#   bench/setup.sh                 once: the project's packages, Chromium, matplotlib
#   bench/run.sh [measure.py options, e.g. --rounds 10 --only startup]
#
# Builds the release preset (the program, its module and the floor programs), then runs
# bench/measure.py in the end-to-end sandbox. Results: build/release/bench/results/
# (results.md, results.json, roundtrip.png).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target quorvane-shell quorvane-shell-core quorvane-shell-webview \
  quorvane-shell-web-extension startup_floor page_floor floor_extension screen_watch \
  second_launch_floor >/dev/null
exec /usr/bin/python3 "$root/bench/measure.py" --build "$root/build/release" \
  --out "$root/build/release/bench/results" "$@"
