#!/usr/bin/env python3
"""Compares url-inspect with Node.js's URL class on the web-platform-tests inputs.

usage: compare_with_node.py URL_INSPECT [WPT_DIR] [--random COUNT [--seed N]]

Runs every input of urltestdata.json (with its base), and every host of toascii.json and
IdnaTestV2.json as "https://HOST/x", through both, and prints how many were compared and how
many differed; for each difference it says which side agrees with the data file's expectation.
With --random, it compares COUNT inputs put together at random from URL pieces instead (no
expectation; read the differences).
Node is only a second opinion: its URL class may follow an older edition of the standard.
"""

import json
import os
import random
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


PIECES = {
    "scheme": ["http:", "https:", "file:", "sc:", "ws:", "wss:", "ftp:", "blob:", "data:", "HTTP:",
               "a+b.c-d:", "com.quorvane.app:", "", "", "1a:"],
    "slashes": ["//", "/", "\\", "///", "", "\\/", "/\\", "////"],
    "userinfo": ["", "", "", "u@", "u:p@", ":p@", "u:@", "a@b@", "%40@", "u:p:q@", "@", "\u00e9@"],
    "host": ["example.com", "EXAMPLE.com", "1.2.3.4", "0x7f.1", "0177.0.0.1", "4294967295",
             "4294967296", "1.2.3", "1.2.3.4.", "1.2.3.4.5", "0x", "09.1", "[::1]",
             "[1:2:3:4:5:6:7:8]", "[::ffff:1.2.3.4]", "[1::2:0:0:0]", "[::]", "[::1.2.3]", "[v1.x]",
             "b\u00fccher.de", "xn--bcher-kva.de", "\u00df.de", "%41.com", "%zz", "a%2eb",
             "localhost", "", "a b", "a<b", "a^b", "a|b", "[", "x.", "a..b", ".", "\u200d.com",
             "\uff21\uff22.com", "xn--a", "0.0.0.0", "256.1.1.1", "foo.0x10", "foo.09"],
    "port": ["", "", ":", ":80", ":443", ":0", ":65535", ":65536", ":08080", ":a", "::"],
    "segment": ["a", "b", ".", "..", "%2e", "%2E%2e", ".%2e", "a b", "a%20b", "\u00e9", "C:", "C|",
                "", "~", "^", "`", "{}", "\"", "<>", "\\", "%", "%g0", "\u00a0", "\ufeff"],
    "query": ["", "", "?", "?a=b", "?a b", "?\u00e9", "?'\"<>#", "??", "?%zz&x=1", "?`{}^"],
    "fragment": ["", "", "#", "#x", "#a b", "#\u00e9", "#`<>\"", "##", "#%"],
}
RANDOM_BASES = [None, None, "https://h/a/b?q#f", "file:///C:/x/y", "sc://h/a/b", "sc:opaque",
                "file://host/share/x", "http://[::1]:8/a"]


def random_cases(count, seed):
    rng = random.Random(seed)
    cases = []
    for _ in range(count):
        pick = lambda name: rng.choice(PIECES[name])
        s = pick("scheme") + pick("slashes") + pick("userinfo") + pick("host") + pick("port")
        for _ in range(rng.randint(0, 4)):
            s += rng.choice(["/", "/", "\\"]) + pick("segment")
        s += pick("query") + pick("fragment")
        if rng.random() < 0.1:
            i = rng.randint(0, len(s))
            s = s[:i] + rng.choice(["\t", "\n", "\r", " ", "\x01"]) + s[i:]
        cases.append((s, rng.choice(RANDOM_BASES), None))
    return cases


def main():
    args = sys.argv[1:]
    count = seed = None
    if "--random" in args:
        i = args.index("--random")
        count = int(args[i + 1])
        del args[i:i + 2]
    if "--seed" in args:
        i = args.index("--seed")
        seed = int(args[i + 1])
        del args[i:i + 2]
    tool = args[0]
    wpt_dir = args[1] if len(args) > 1 else os.environ.get(
        "QUORVANE_WPT_DIR", os.path.join(os.path.dirname(__file__), "../../../shared/testdata/wpt"))
    cases = []  # (input, base, expected or None)
    skipped = 0
    if count is not None:
        cases = random_cases(count, seed)
    for c in load(wpt_dir, "urltestdata.json") if count is None else []:
        if has_surrogate(c["input"]) or "\0" in c["input"] or (c["base"] and "\0" in c["base"]):
            skipped += 1  # lone surrogates are not UTF-8; NUL cannot be an argument
            continue
        cases.append((c["input"], c["base"], expected_of(c, False)))
    for name in ("toascii.json", "IdnaTestV2.json") if count is None else ():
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
        if expected is None:
            print("DIFF %r base=%r\n  url-inspect: %s\n  node:        %s" % (
                inp, base, json.dumps(mine), json.dumps(theirs)))
            continue
        mine_ok, node_ok = agrees(mine, expected), agrees(theirs, expected)
        ours_right += mine_ok
        node_right += node_ok
        print("DIFF %r base=%r\n  url-inspect%s: %s\n  node%s:        %s" % (
            inp, base, " (as expected)" if mine_ok else "", json.dumps(mine),
            " (as expected)" if node_ok else "", json.dumps(theirs)))
    if count is not None:
        print("compared %d random inputs, %d differed" % (len(cases), differed))
    else:
        print("compared %d inputs (%d skipped), %d differed: url-inspect as expected in %d, "
              "node in %d" % (len(cases), skipped, differed, ours_right, node_right))


if __name__ == "__main__":
    main()
