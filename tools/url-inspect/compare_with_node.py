#!/usr/bin/env python3
"""Compares url-inspect with Node.js's URL class on the web-platform-tests inputs.

usage: compare_with_node.py URL_INSPECT [WPT_DIR]

Runs every input of urltestdata.json (with its base), and every host of toascii.json and
IdnaTestV2.json as "https://HOST/x", through both, and prints how many were compared and how
many differed; for each difference it says which side agrees with the data file's expectation.
Node is only a second opinion: its URL class may follow an older edition of the standard.
"""

import json
import os
import subprocess
import sys

KEYS = ["href", "origin", "protocol", "username", "password", "host", "hostname", "port",
        "pathname", "search", "hash"]

NODE_SCRIPT = r"""
const cases = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const keys = %s;
const out = cases.map(([input, base]) => {
  try {
    const u = base === null ? new URL(input) : new URL(input, base);
    const r = {}; for (const k of keys) r[k] = u[k]; return r;
  } catch (e) { return {failure: true}; }
});
process.stdout.write(JSON.stringify(out));
""" % json.dumps(KEYS)


def load(wpt_dir, name):
    with open(os.path.join(wpt_dir, name), encoding="utf-8", errors="surrogatepass") as f:
        return [c for c in json.load(f) if isinstance(c, dict)]


def has_surrogate(s):
    return any(0xD800 <= ord(ch) <= 0xDFFF for ch in s)


def expected_of(case, host_case):
    if host_case:
        out = case["output"]
        if out is None:
            return {"failure": True}
        return {"host": out, "hostname": out, "pathname": "/x", "href": "https://%s/x" % out}
    if case.get("failure"):
        return {"failure": True}
    return {k: case[k] for k in KEYS if k in case}


def agrees(result, expected):
    if expected.get("failure"):
        return result.get("failure", False)
    return all(result.get(k) == v for k, v in expected.items())


def run_inspect(tool, inputs, base):
    args = [tool] + (["--base", base] if base is not None else []) + ["--"] + inputs
    out = subprocess.run(args, capture_output=True, check=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines()]


def main():
    tool = sys.argv[1]
    wpt_dir = sys.argv[2] if len(sys.argv) > 2 else os.environ.get(
        "QUORVANE_WPT_DIR", os.path.join(os.path.dirname(__file__), "../../../shared/testdata/wpt"))
    cases = []  # (input, base, expected)
    skipped = 0
    for c in load(wpt_dir, "urltestdata.json"):
        if has_surrogate(c["input"]) or "\0" in c["input"] or (c["base"] and "\0" in c["base"]):
            skipped += 1  # lone surrogates are not UTF-8; NUL cannot be an argument
            continue
        cases.append((c["input"], c["base"], expected_of(c, False)))
    for name in ("toascii.json", "IdnaTestV2.json"):
        for c in load(wpt_dir, name):
            host = c["input"]
            if not host or has_surrogate(host) or "\0" in host:
                skipped += 1
                continue
            if name == "IdnaTestV2.json":
                host = "".join({":": "%3A", "/": "%2F", "?": "%3F", "#": "%23", "\\": "%5C"}.get(ch, ch)
                               for ch in host)
            cases.append(("https://%s/x" % host, None, expected_of(c, True)))

    ours = []
    by_base = {}
    for i, (inp, base, _) in enumerate(cases):
        by_base.setdefault(base, []).append(i)
    ours = [None] * len(cases)
    for base, idx in by_base.items():
        for start in range(0, len(idx), 500):
            chunk = idx[start:start + 500]
            for i, r in zip(chunk, run_inspect(tool, [cases[i][0] for i in chunk], base)):
                ours[i] = r
    node = json.loads(subprocess.run(
        ["node", "-e", NODE_SCRIPT], input=json.dumps([[c[0], c[1]] for c in cases]),
        capture_output=True, check=True, text=True).stdout)

    differed = 0
    ours_right = 0
    node_right = 0
    for (inp, base, expected), mine, theirs in zip(cases, ours, node):
        if mine == theirs:
            continue
        differed += 1
        mine_ok, node_ok = agrees(mine, expected), agrees(theirs, expected)
        ours_right += mine_ok
        node_right += node_ok
        print("DIFF %r base=%r\n  url-inspect%s: %s\n  node%s:        %s" % (
            inp, base, " (as expected)" if mine_ok else "", json.dumps(mine),
            " (as expected)" if node_ok else "", json.dumps(theirs)))
    print("compared %d inputs (%d skipped), %d differed: url-inspect as expected in %d, node in %d"
          % (len(cases), skipped, differed, ours_right, node_right))


if __name__ == "__main__":
    main()
