#!/usr/bin/env bash
# Builds the fuzz preset's update manifest target and runs it.
#   tests/fuzz/run_manifest_fuzzer.sh [SECONDS] [WORKERS]   (defaults: 600 s, 1 worker)
# A few manifests seed the corpus (build/fuzz/corpus/manifest); a crash or broken invariant
# leaves its input in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-600}
workers=${2:-1}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target manifest_fuzzer

corpus=build/fuzz/corpus/manifest
artifacts=build/fuzz/artifacts
mkdir -p "$corpus" "$artifacts"
if [ -z "$(ls -A "$corpus")" ]; then
  url=https://quorvane.com/downloads/native-updates/1.3.4/q.deb
  printf '%s' "{\"version\":\"v1.3.4\",\"notes\":\"n\",\"pub_date\":\"2026-12-18T19:08:03Z\",\"url\":\"$url\",\"signature\":\"c2ln\"}" > "$corpus/flat"
  printf '%s' "{\"name\":\"1.3.4-rc.1+7\",\"platforms\":{\"linux-x86_64-deb\":{\"url\":\"$url\",\"signature\":\"s\"},\"linux-x86_64\":null}}" > "$corpus/platforms"
  printf '%s' '{"version":"1.3.4","pub_date":"2026-12-18","url":null}' > "$corpus/broken"
fi

fork=()
[ "$workers" -gt 1 ] && fork=(-fork="$workers")
build/fuzz/tests/fuzz/manifest_fuzzer "$corpus" -dict=tests/fuzz/manifest.dict \
  -max_total_time="$seconds" -max_len=8192 -artifact_prefix="$artifacts/" -print_final_stats=1 \
  "${fork[@]}"
