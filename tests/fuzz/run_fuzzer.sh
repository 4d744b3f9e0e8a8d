#!/usr/bin/env bash
# Builds one libFuzzer target of the fuzz preset and runs it.
#   tests/fuzz/run_fuzzer.sh [SECONDS] [WORKERS] [TARGET]   (defaults: 600 s, 1 worker, url)
# TARGET is url (the URL parser), minisign (the minisign key and signature readers) or manifest
# (the update manifest reader).
# The url seed corpus is made from the web-platform-tests inputs in QUORVANE_WPT_DIR, the
# minisign one from keys and signatures the minisign tool makes on the spot (neither is
# committed); the corpus grown by a run stays in build/fuzz/corpus/<TARGET>. A crash or broken
# invariant leaves its input in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-600}
workers=${2:-1}
target=${3:-url}
wpt=${QUORVANE_WPT_DIR:-$PWD/../shared/testdata/wpt}

case "$target" in
  url) program=url_parse_fuzzer; dict=tests/fuzz/url.dict; max_len=4096 ;;
  minisign) program=minisign_fuzzer; dict=tests/fuzz/minisign.dict; max_len=2048 ;;
  manifest) program=manifest_fuzzer; dict=tests/fuzz/manifest.dict; max_len=8192 ;;
  *) echo "unknown fuzz target: $target (url, minisign or manifest)" >&2; exit 2 ;;
esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "$program"

corpus=build/fuzz/corpus/$target
artifacts=build/fuzz/artifacts
mkdir -p "$corpus" "$artifacts"
if [ "$target" = url ] && [ -z "$(ls -A "$corpus")" ] && [ -d "$wpt" ]; then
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

if [ "$target" = minisign ] && [ -z "$(ls -A "$corpus")" ]; then
  # Selector bytes: 0 public key, 1 signature, 2 base64 signature text, 3 comment and version.
  keys=$(mktemp -d)
  trap 'rm -rf "$keys"' EXIT
  minisign -G -W -p "$keys/pub" -s "$keys/key" >/dev/null
  printf 'artifact' >"$keys/artifact"
  minisign -S -s "$keys/key" -m "$keys/artifact" -x "$keys/prehashed" \
    -t "$(printf 'timestamp:1766000000\tfile:artifact\tversion:1.3.4')" >/dev/null
  minisign -S -l -s "$keys/key" -m "$keys/artifact" -x "$keys/legacy" -t "version:v1.3.4+b.7" >/dev/null
  seed() { { printf "$1"; cat; } >"$corpus/$2"; }
  seed '\x00' pub <"$keys/pub"
  sed 's/$/\r/' "$keys/pub" | seed '\x00' pub-crlf
  seed '\x01' prehashed <"$keys/prehashed"
  seed '\x01' legacy <"$keys/legacy"
  sed 's/$/\r/' "$keys/prehashed" | seed '\x01' prehashed-crlf
  base64 -w0 "$keys/prehashed" | seed '\x02' prehashed-base64
  printf 'timestamp:1\tversion:v1.3.4-rc.1+b\n1.3.4-rc.1+b' | seed '\x03' version
  printf 'version:nightly\nnightly' | seed '\x03' version-text
fi

if [ "$target" = manifest ] && [ -z "$(ls -A "$corpus")" ]; then
  url=https://quorvane.com/downloads/native-updates/1.3.4/q.deb
  printf '%s' "{\"version\":\"v1.3.4\",\"notes\":\"n\",\"pub_date\":\"2026-12-18T19:08:03Z\",\"url\":\"$url\",\"signature\":\"c2ln\"}" >"$corpus/flat"
  printf '%s' "{\"name\":\"1.3.4-rc.1+7\",\"platforms\":{\"linux-x86_64-deb\":{\"url\":\"$url\",\"signature\":\"s\"},\"linux-x86_64\":null}}" >"$corpus/platforms"
  printf '%s' '{"version":"1.3.4","pub_date":"2026-12-18","url":null}' >"$corpus/broken"
fi

fork=()
[ "$workers" -gt 1 ] && fork=(-fork="$workers")
"build/fuzz/tests/fuzz/$program" "$corpus" -dict="$dict" \
  -max_total_time="$seconds" -max_len="$max_len" -artifact_prefix="$artifacts/" -print_final_stats=1 \
  "${fork[@]}"
