#!/usr/bin/env bash
# Builds the fuzz preset's URL parser target and runs it.
#   tests/fuzz/run_fuzzer.sh [SECONDS] [WORKERS]      (defaults: 600 s, 1 worker)
# The seed corpus is made from the web-platform-tests inputs in QUORVANE_WPT_DIR (never
# committed); the corpus grown by the run stays in build/fuzz/corpus/url. A crash or broken
# invariant leaves its input in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-600}
workers=${2:-1}
wpt=${QUORVANE_WPT_DIR:-$PWD/../shared/testdata/wpt}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target url_parse_fuzzer

corpus=build/fuzz/corpus/url
artifacts=build/fuzz/artifacts
mkdir -p "$corpus" "$artifacts"
if [ -z "$(ls -A "$corpus")" ] && [ -d "$wpt" ]; then
  /usr/bin/python3 - "$wpt" "$corpus" <<'PY'
import json, os, sys, hashlib
wpt, out = sys.argv[1], sys.argv[2]
seeds = set()
for name in ("urltestdata.json", "toascii.json", "IdnaTestV2.json"):
    with open(os.path.join(wpt, name), encoding="utf-8", errors="surrogatepass") as f:
        for case in json.load(f):
            if not isinstance(case, dict):
                continue
            text = case["input"]
            if name != "urltestdata.json":
                text = "https://" + text + "/x"
            data = text.encode("utf-8", errors="replace")
            base = case.get("base")
            # Selector byte 5: the base follows the input after a newline.
            seeds.add(b"\x05" + data + b"\n" + base.encode("utf-8", "replace") if base else b"\x00" + data)
for s in seeds:
    with open(os.path.join(out, hashlib.sha1(s).hexdigest()), "wb") as f:
        f.write(s)
PY
fi

fork=()
[ "$workers" -gt 1 ] && fork=(-fork="$workers")
build/fuzz/tests/fuzz/url_parse_fuzzer "$corpus" -dict=tests/fuzz/url.dict \
  -max_total_time="$seconds" -max_len=4096 -artifact_prefix="$artifacts/" -print_final_stats=1 \
  "${fork[@]}"
