#!/usr/bin/env bash
# Installs what the benchmarks need beyond the project's own set-up: Chromium (what a user
# would run instead of the shell) and matplotlib for the plot. CI does not run the benchmarks
# and does not need either.
set -euo pipefail
exec bash "$(cd "$(dirname "$0")/.." && pwd)/scripts/setup.sh" chromium python3-matplotlib
