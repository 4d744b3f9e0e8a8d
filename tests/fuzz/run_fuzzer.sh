#!/usr/bin/env bash
# Builds libFuzzer targets of the fuzz preset and runs a campaign on each, one after another:
#   tests/fuzz/run_fuzzer.sh [-t SECONDS] [-j WORKERS] [TARGET...|all]
# (defaults: 600 s per target, 1 worker, every target). The targets are those registered in
# tests/fuzz/CMakeLists.txt (quorvane_fuzz_target), listed by `run_fuzzer.sh -l`.
# Each run starts from the committed seeds (tests/fuzz/seeds/TARGET) and the corpus grown by
# earlier runs, kept in build/fuzz/corpus/TARGET; the url target also reads the
# web-platform-tests inputs in QUORVANE_WPT_DIR, the minisign one keys and signatures the
# minisign tool makes on the spot (neither is committed); a grown corpus is merged down to the
# inputs that add coverage first. The first crash, broken invariant or sanitizer report ends the
# run and leaves its input in build/fuzz/artifacts/; the script then exits non-zero. The
# regression run over the seeds alone is `ctest --preset fuzz`.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=600
workers=1
list=0
while getopts "t:j:l" option; do
  case "$option" in
    t) seconds=$OPTARG ;;
    j) workers=$OPTARG ;;
    l) list=1 ;;
    *) sed -n '2,4p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
wpt=${QUORVANE_WPT_DIR:-$PWD/../shared/testdata/wpt}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

cmake --preset fuzz >/dev/null
# The sanitizers' runtime symbolizes its stack traces only with the symbolizer's path given
# (it does not take the one on PATH): the compiler's own version's when installed, else any.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/fuzz/CMakeCache.txt)
  major=$("$compiler" -dumpversion | cut -d. -f1)
  for symbolizer in "/usr/lib/llvm-$major/bin/llvm-symbolizer" "$(command -v "llvm-symbolizer-$major" || true)" \
                    "$(command -v llvm-symbolizer || true)"; do
    if [ -n "$symbolizer" ] && [ -x "$symbolizer" ]; then export ASAN_SYMBOLIZER_PATH=$symbolizer; break; fi
  done
fi
registry=build/fuzz/tests/fuzz/fuzz_targets.txt
known=$(awk '!/^#/ {print $1}' "$registry")
if [ "$list" = 1 ]; then echo "$known"; exit 0; fi
if [ $# -eq 0 ] || [ "$*" = all ]; then set -- $known; fi
for target in "$@"; do
  grep -qx "$target" <<<"$known" || { echo "unknown fuzz target: $target (known: $(echo $known))" >&2; exit 2; }
done

# Inputs made at run time for a target, beside its grown corpus.
extra_seeds() {  # TARGET FOLDER
  local target=$1 out=$2
  if [ "$target" = url ] && [ -d "$wpt" ]; then
    /usr/bin/python3 - "$wpt" "$out" <<'PY'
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
  if [ "$target" = minisign ] && command -v minisign >/dev/null; then
    # Selector bytes: 0 public key, 1 signature, 2 base64 signature text.
    local keys
    keys=$(mktemp -d)
    minisign -G -W -p "$keys/pub" -s "$keys/key" >/dev/null
    printf 'artifact' >"$keys/artifact"
    minisign -S -s "$keys/key" -m "$keys/artifact" -x "$keys/prehashed" \
      -t "$(printf 'timestamp:1766000000\tfile:artifact\tversion:1.3.4')" >/dev/null
    minisign -S -l -s "$keys/key" -m "$keys/artifact" -x "$keys/legacy" -t "version:v1.3.4+b.7" >/dev/null
    { printf '\x00'; cat "$keys/pub"; } >"$out/made-pub"
    { printf '\x01'; cat "$keys/prehashed"; } >"$out/made-prehashed"
    { printf '\x01'; cat "$keys/legacy"; } >"$out/made-legacy"
    { printf '\x02'; base64 -w0 "$keys/prehashed"; } >"$out/made-prehashed-base64"
    rm -rf "$keys"
  fi
}

# Keeps of a grown corpus only the inputs that add coverage. libFuzzer writes every input it
# finds or shrinks and deletes only those of its own process, so a folder that runs and workers
# have shared holds many times its corpus, which every worker lists again each second and a new
# run replays whole. A failed merge leaves the folder as it was.
merge_corpus() {  # PROGRAM MAX_LEN FOLDER
  local program=$1 max_len=$2 corpus=$3 merged log
  merged=$(mktemp -d "$corpus.merging.XXXXXX")
  log=$merged.log
  if "$program" -merge=1 -max_len="$max_len" "$merged" "$corpus" >"$log" 2>&1; then
    echo "== $(basename "$corpus"): corpus of $(ls "$corpus" | wc -l) inputs merged to $(ls "$merged" | wc -l)" >&2
    rm -rf "$corpus" && mv "$merged" "$corpus"
  else
    echo "== $(basename "$corpus"): merging the corpus failed, kept as it was; last lines of the merge:" >&2
    tail -n 5 "$log" >&2
    rm -rf "$merged"
  fi
  rm -f "$log"
}

programs=()
for target in "$@"; do programs+=("$(awk -v t="$target" '$1 == t {print $2}' "$registry" | xargs basename)"); done
cmake --build --preset fuzz --target "${programs[@]}"

artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
status=0
for target in "$@"; do
  read -r _ program dict seeds max_len < <(awk -v t="$target" '$1 == t' "$registry")
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  if [ -z "$(ls -A "$corpus")" ]; then
    extra_seeds "$target" "$corpus"
  else
    merge_corpus "$program" "$max_len" "$corpus"
  fi
  fork=()
  [ "$workers" -gt 1 ] && fork=(-fork="$workers")
  echo "== $target: $seconds s, $workers worker(s)" >&2
  "$program" "$corpus" "$seeds" -dict="$dict" -max_len="$max_len" -max_total_time="$seconds" \
    -artifact_prefix="$artifacts/$target-" -print_final_stats=1 "${fork[@]}" || status=1
done
exit $status
