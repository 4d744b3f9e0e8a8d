#!/usr/bin/python3
"""The shell beside its floor programs and Chromium --app, in the end-to-end sandbox.

Run through bench/run.sh, which builds nothing and checks what is there. Inside one sandbox
(tests/e2e/sandbox.py: private network, service double with a test CA, Xvfb, session bus):

1. start-up: spawn -> the startup page's first pixels on screen (bench/floor/screen_watch
   watching for its background colour) and spawn -> the dashboard's load report, for the
   shell, the start-up floor under WebKit's default hardware-acceleration policy and under
   "never" and "always", and Chromium --app on the same four files from disk (fresh and
   reused profile, --disable-gpu), interleaved in rotating order after a warm-up round; with
   it the process tree's PSS with the dashboard shown;
2. page commands: 10,000 sequential read_native_oauth_callback calls timed in batches of 100
   (the page's clock is coarse) and 1,000 calls in flight (calls/s per batch) in the shell,
   beside the page floor's private-world channel, its main-world channel, its own web-process
   extension and the shell's extension on the floor's handler; the PSS before and after, the UI thread's CPU time per
   call and each process's;
3. second-launch hand-off: spawn of a later copy with a callback URL -> the page's
   "quorvane:native-oauth-callback" (the floor: bench/second_launch's GIO-only copy forwarding
   to the page floor, which evaluates the one-line event script);
4. sizes: the stripped program and its modules, and the libraries each loads.

Writes results.json, results.md (the tables of bench/README.md) and roundtrip.png to --out.
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time
from typing import Optional

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))

import sandbox  # noqa: E402
from service_double import Answer  # noqa: E402

STARTUP_COLOUR = "0a0a0f"  # the startup page's background (startup/startup.css)
STATE = "bench_state_0000000000"  # 22 URL-safe characters: a state no callback has
FLOOR_ID = "com.quorvane.bench.floor"


def log(message: str) -> None:
    print(f"[bench] {message}", file=sys.stderr, flush=True)


# ---- pages ---------------------------------------------------------------------------------

# The page for commands and hand-offs, served as the dashboard: it reports its load, waits for
# the go (GET /bench/go answers 200 with the plan), runs the plan, reports, and then reports
# every "quorvane:native-oauth-callback" with the wall-clock time it arrived.
BENCH_PAGE = """<!doctype html><meta charset="utf-8"><title>bench</title>
<body style="background:#15151f;color:#e8e8f0"><p>bench page</p>
<script>
(() => {
  const report = (data) => fetch('/__report', { method: 'POST', body: JSON.stringify(data) });
  const bridge = window.__QUORVANE_BRIDGE__ || window.__FLOOR_BRIDGE__;
  const call = () => bridge.invoke('read_native_oauth_callback', { state: 'STATE' });
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  let events = 0;
  window.addEventListener('quorvane:native-oauth-callback', () => {
    const at = performance.timeOrigin + performance.now();
    report({ event: 'handoff', n: ++events, at });
  });
  const resolution = () => {
    let best = Infinity;
    for (let i = 0; i < 2000; ++i) {
      const a = performance.now();
      let b = performance.now();
      while (b === a) b = performance.now();
      best = Math.min(best, b - a);
    }
    return best;
  };
  const run = async (plan) => {
    for (let i = 0; i < plan.warmup; ++i) await call();
    const sequential = [];
    const start = performance.now();
    for (let b = 0; b < plan.sequential / plan.batch; ++b) {
      const t0 = performance.now();
      for (let i = 0; i < plan.batch; ++i) await call();
      sequential.push((performance.now() - t0) * 1000 / plan.batch);
    }
    const sequentialTotal = performance.now() - start;
    await Promise.all(Array.from({ length: plan.inflight }, call));
    const inflight = [];
    for (let b = 0; b < plan.batches; ++b) {
      const t0 = performance.now();
      const answers = await Promise.all(Array.from({ length: plan.inflight }, call));
      const seconds = (performance.now() - t0) / 1000;
      if (answers.some((a) => a !== null)) throw new Error('unexpected answer ' + answers[0]);
      inflight.push(plan.inflight / seconds);
    }
    return { sequential, sequentialMean: sequentialTotal * 1000 / plan.sequential, inflight,
             resolution: resolution() * 1000 };
  };
  (async () => {
    await report({ event: 'load', href: location.href, bridge: !!bridge });
    for (;;) {
      const go = await fetch('/bench/go', { cache: 'no-store' });
      if (go.status === 200) {
        const plan = await go.json();
        try {
          report(Object.assign({ event: 'roundtrip' }, await run(plan)));
        } catch (error) {
          report({ event: 'roundtrip', error: String(error) });
        }
        return;
      }
      await sleep(100);
    }
  })();
})();
</script></body>""".replace("STATE", STATE)


def startup_page_for_browser(dashboard: str) -> str:
    """index.html with the start-up global the shell injects, given inline for Chromium."""
    html = (SOURCE / "startup" / "index.html").read_text()
    startup = {"dashboard": dashboard, "minimumAndroidWebView": 0,
               "catalog": {"defaultLocale": "en",
                           "messages": {"en": {"unavailable": "Quorvane is unavailable",
                                               "retry": "Retry"}}}}
    script = f"<script>window.__QUORVANE_STARTUP__ = {json.dumps(startup)};</script>\n"
    return html.replace("<script src=", script + "    <script src=", 1)


# ---- processes -----------------------------------------------------------------------------


def descendants(root: int) -> list[int]:
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = pathlib.Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        parent = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(parent, []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def tree_memory(root: int) -> dict[str, float]:
    """PSS and anonymous PSS of the process tree, in MiB, and its process count."""
    pss = anon = 0
    count = 0
    for pid in descendants(root):
        try:
            text = pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text()
        except OSError:
            continue
        count += 1
        for line in text.splitlines():
            name, _, rest = line.partition(":")
            if name == "Pss":
                pss += int(rest.split()[0])
            elif name == "Pss_Anon":
                anon += int(rest.split()[0])
    return {"pss": pss / 1024, "anon": anon / 1024, "processes": count}


def thread_cpu(pid: int) -> float:
    """CPU seconds of the process's main (UI) thread."""
    fields = pathlib.Path(f"/proc/{pid}/task/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def tree_cpu(root: int) -> dict[str, float]:
    """CPU seconds of each process of the tree by its name (all threads)."""
    found: dict[str, float] = {}
    for pid in descendants(root):
        try:
            text = pathlib.Path(f"/proc/{pid}/stat").read_text()
        except OSError:
            continue
        name = text.split("(", 1)[1].rsplit(")", 1)[0]
        fields = text.rsplit(")", 1)[1].split()
        found[name] = found.get(name, 0.0) + (int(fields[11]) + int(fields[12])) / \
            os.sysconf("SC_CLK_TCK")
    return found


def stop_tree(process: subprocess.Popen) -> None:
    tree = descendants(process.pid)
    sandbox.stop_process(process, grace=5)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(os.path.exists(f"/proc/{p}") for p in tree[1:]):
        time.sleep(0.05)


class Program:
    def __init__(self, name: str, command: list[str], env: dict[str, str],
                 prepare=None) -> None:
        self.name, self.command, self.env, self.prepare = name, command, env, prepare

    def spawn(self, desktop: sandbox.Desktop, log_name: str) -> subprocess.Popen:
        if self.prepare:
            self.prepare()
        out = open(desktop.work / f"{log_name}.log", "ab")
        return subprocess.Popen(self.command, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, cwd=str(desktop.home))


def is_event(report, event: str, since: float) -> bool:
    return isinstance(report.data, dict) and report.data.get("event") == event and \
        report.time >= since


# ---- 1. start-up ---------------------------------------------------------------------------


# What the screen watcher looks for, in order: the window's first pixels in the startup page's
# background; the startup page's content (the logo's fill, a few sample points); the dashboard
# on screen (the service double's dashboard has the logo's fill as its background).
SCREEN_MARKS = [("pixels", STARTUP_COLOUR, "0.5"), ("content", "15151f", "0.0005"),
                ("shown", "15151f", "0.25")]
PROBE_PATH = "/api/health/ready"


def start_once(desktop: sandbox.Desktop, program: Program, watch: str) -> dict:
    marks = [value for _, colour, fraction in SCREEN_MARKS for value in (colour, fraction)]
    watcher = subprocess.Popen([watch, marks[0], marks[1], "30", *marks[2:]], stdout=subprocess.PIPE,
                               text=True, env=dict(os.environ, DISPLAY=desktop.display))
    if watcher.stdout.readline().strip() != "ready":
        raise SystemExit("the screen watcher did not start")
    log_file = desktop.work / f"{program.name}.log"
    log_start = log_file.stat().st_size if log_file.exists() else 0
    wall = time.time()
    spawned = time.monotonic_ns()
    process = program.spawn(desktop, program.name)
    try:
        seen = [watcher.stdout.readline().strip() for _ in SCREEN_MARKS]
        watcher.wait(30)
        loaded = desktop.service.wait_for_report(
            lambda r: is_event(r, "load", wall) and "/dashboard" in str(r.data.get("href")), 60)
        if not all(s.isdigit() for s in seen) or loaded is None:
            raise SystemExit(f"{program.name}: screen marks {seen!r}, dashboard "
                             f"{'loaded' if loaded else 'not loaded'}")
        # What the service double heard, by its clock: the first readiness probe and the
        # dashboard's document request of this start.
        heard = desktop.service.requests(lambda r: r.time >= wall)
        probe = next((r.time for r in heard if r.path.split("?", 1)[0] == PROBE_PATH), None)
        navigation = next((r.time for r in heard if r.method == "GET"
                           and r.path.split("?", 1)[0] == "/dashboard"), None)
        time.sleep(2.0)  # let the dashboard settle before reading memory
        memory = tree_memory(process.pid)
        sample = {name: (int(at) - spawned) / 1e6 for (name, _, _), at in zip(SCREEN_MARKS, seen)}
        sample["loaded"] = (loaded.time - wall) * 1000
        sample["probe"] = (probe - wall) * 1000 if probe is not None else None
        sample["navigation"] = (navigation - wall) * 1000 if navigation is not None else None
        sample["marks"] = start_marks(log_file, log_start, spawned)
        return {**sample, **memory}
    finally:
        if watcher.poll() is None:
            sandbox.stop_process(watcher)
        stop_tree(process)
        time.sleep(0.3)


MARK_PREFIX = "quorvane-start-mark "


def start_marks(log_file: pathlib.Path, start: int, spawned: int) -> dict[str, float]:
    """The program's start-up marks (QUORVANE_START_MARKS=1) of this start, ms from spawn: the
    first of each step, named by the document it concerns (startup page or dashboard); web
    processes numbered in order."""
    marks: dict[str, float] = {}
    processes = 0
    with open(log_file, "rb") as text:
        text.seek(start)
        for raw in text.read().decode("utf-8", "replace").splitlines():
            if not raw.startswith(MARK_PREFIX):
                continue
            fields = raw[len(MARK_PREFIX):].split()
            if len(fields) < 2 or not fields[0].isdigit():
                continue
            at = (int(fields[0]) - spawned) / 1e6
            step = fields[1]
            if step == "web-process-starting":
                processes += 1
                step = f"web process {processes} starting"
            elif len(fields) > 2:
                step = f"{'dashboard' if fields[2].startswith('https:') else 'startup page'} {step}"
            marks.setdefault(step, at)
    return marks


def measure_startup(desktop, programs: list[Program], rounds: int, watch: str) -> dict:
    results: dict[str, list[dict]] = {p.name: [] for p in programs}
    for index in range(rounds + 1):
        order = programs[index % len(programs):] + programs[:index % len(programs)]
        for program in order:
            sample = start_once(desktop, program, watch)
            if index > 0:  # round 0 warms caches up
                results[program.name].append(sample)
            log(f"start-up round {index} {program.name}: pixels {sample['pixels']:.0f} ms, "
                f"content {sample['content']:.0f} ms, loaded {sample['loaded']:.0f} ms, "
                f"on screen {sample['shown']:.0f} ms, PSS {sample['pss']:.0f} MiB")
    return results


# ---- 2. and 3. page commands and hand-off --------------------------------------------------


PLAN = {"warmup": 1000, "sequential": 10000, "batch": 100, "inflight": 1000, "batches": 12}


def commands_once(desktop, program: Program, handoff: Optional[list[str]], launches: int,
                  handoff_env: dict[str, str]) -> dict:
    service = desktop.service
    service.set_answer("/bench/go", Answer(status=404, body=b""))
    wall = time.time()
    process = program.spawn(desktop, program.name)
    try:
        loaded = service.wait_for_report(lambda r: is_event(r, "load", wall), 60)
        if loaded is None or not loaded.data.get("bridge"):
            raise SystemExit(f"{program.name}: the bench page did not load with a bridge")
        time.sleep(2.0)
        before = tree_memory(process.pid)
        cpu = thread_cpu(process.pid)
        processes = tree_cpu(process.pid)
        go = time.time()
        service.set_answer("/bench/go", Answer(status=200, body=json.dumps(PLAN).encode(),
                                               content_type="application/json"))
        done = service.wait_for_report(lambda r: is_event(r, "roundtrip", go), 240)
        if done is None or "error" in done.data:
            raise SystemExit(f"{program.name}: no round-trip result "
                             f"({done.data if done else 'timeout'})")
        calls = PLAN["warmup"] + PLAN["sequential"] + PLAN["inflight"] * (PLAN["batches"] + 1)
        cpu_per_call = (thread_cpu(process.pid) - cpu) / calls * 1e6
        web_per_call = {name: (seconds - processes.get(name, 0.0)) / calls * 1e6
                        for name, seconds in tree_cpu(process.pid).items()}
        time.sleep(1.0)
        after = tree_memory(process.pid)
        handoffs = []
        if handoff is not None:
            for n in range(1, launches + 3):
                state = f"handoff_{n:014d}"
                url = f"com.quorvane.app://auth?state={state}&code={'C' * 43}"
                start = time.time()
                subprocess.run(handoff + [url], env=handoff_env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
                event = service.wait_for_report(
                    lambda r: is_event(r, "handoff", start) and r.data.get("n") == n, 10)
                if event is None:
                    raise SystemExit(f"{program.name}: no page event for hand-off {n}")
                if n > 2:  # two warm-up launches
                    handoffs.append(event.data["at"] - start * 1000)
                time.sleep(0.2)
        return {"sequential": done.data["sequential"], "sequential_mean": done.data["sequentialMean"],
                "inflight": done.data["inflight"], "resolution_us": done.data["resolution"],
                "cpu_per_call_us": cpu_per_call, "process_cpu_per_call_us": web_per_call,
                "memory_before": before, "memory_after": after,
                "handoff": handoffs}
    finally:
        stop_tree(process)
        time.sleep(0.3)


def measure_commands(desktop, programs: list[tuple[Program, Optional[list[str]], dict]],
                     rounds: int, launches: int) -> dict:
    results: dict[str, list[dict]] = {p.name: [] for p, _, _ in programs}
    for index in range(rounds):
        order = programs[index % len(programs):] + programs[:index % len(programs)]
        for program, handoff, env in order:
            sample = commands_once(desktop, program, handoff, launches, env)
            results[program.name].append(sample)
            log(f"commands round {index} {program.name}: sequential "
                f"{sample['sequential_mean']:.1f} us/call, in flight "
                f"{statistics.median(sample['inflight']):.0f} calls/s, CPU "
                f"{sample['cpu_per_call_us']:.1f} us/call, processes " +
                ", ".join(f"{n} {v:.1f}" for n, v in sample["process_cpu_per_call_us"].items()))
    return results


# ---- 4. sizes ------------------------------------------------------------------------------


def stripped_size(path: pathlib.Path) -> int:
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / path.name
        subprocess.run(["strip", "--strip-all", "-o", str(out), str(path)], check=True)
        return out.stat().st_size


def libraries(path: pathlib.Path) -> tuple[int, int]:
    """The number and total size of the shared libraries the file loads (ldd's closure)."""
    out = subprocess.run(["ldd", str(path)], stdout=subprocess.PIPE, text=True).stdout
    paths = {line.split("=>")[1].split("(")[0].strip() for line in out.splitlines()
             if "=>" in line and "/" in line.split("=>")[1]}
    return len(paths), sum(os.path.getsize(p) for p in paths if os.path.exists(p))


def measure_sizes(build: pathlib.Path, chromium: Optional[str]) -> dict:
    files = {"quorvane-shell": build / "quorvane-shell",
             "quorvane-shell-core.so": build / "quorvane-shell-core.so",
             "quorvane-shell-webview.so": build / "quorvane-shell-webview.so",
             "quorvane-shell-web-extension.so": build / "web-extension" /
             "quorvane-shell-web-extension.so",
             "startup_floor": build / "bench" / "floor" / "startup_floor",
             "page_floor": build / "bench" / "floor" / "page_floor"}
    if chromium:
        files["chromium"] = pathlib.Path("/usr/lib/chromium/chromium")
    sizes = {}
    for name, path in files.items():
        if not path.exists():
            continue
        count, total = libraries(path)
        sizes[name] = {"stripped": stripped_size(path) if name != "chromium" else path.stat().st_size,
                       "libraries": count, "library_bytes": total}
    return sizes


# ---- output --------------------------------------------------------------------------------


def med(values: list[float]) -> float:
    return statistics.median(values)


def spread(values: list[float]) -> str:
    return f"{med(values):.0f} ({min(values):.0f}–{max(values):.0f})"


def percentile(values: list[float], q: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q * (len(ordered) - 1))))]


def ratios(a: list[dict], b: list[dict], key: str) -> str:
    """Per-round ratios a/b (rounds paired in order): median and range."""
    values = [x[key] / y[key] for x, y in zip(a, b)]
    return f"{med(values):.2f} ({min(values):.2f}–{max(values):.2f})"


# The start-up timeline: each phase ends at a mark (ms from spawn), medians over rounds.
PHASES = [("spawn → window's first pixels", None, "pixels"),
          ("→ startup page's content painted", "pixels", "content"),
          ("→ readiness probe heard by the service", "content", "probe"),
          ("→ dashboard's document requested", "probe", "navigation"),
          ("→ dashboard's load report", "navigation", "loaded"),
          ("→ dashboard on screen", "loaded", "shown")]


def timeline(startup: dict) -> list[str]:
    names = [n for n, samples in startup.items()
             if samples and all(s.get(k) is not None for s in samples for _, _, k in PHASES)]
    if not names:
        return []
    reference = next((n for n in names if n.startswith("chromium") and "fresh" in n), None)
    header = "| phase (median ms) | " + " | ".join(names) + \
        (f" | shell − {reference} | share of the gap |" if reference and "shell" in names else " |")
    lines = ["Start-up timeline, phase by phase (each phase from the mark before; medians of "
             "the per-round phase lengths):", "", header,
             "|---" * (header.count("|") - 1) + "|"]
    gap = None
    if reference and "shell" in names:
        gap = med([s["shown"] for s in startup["shell"]]) - med([s["shown"] for s in startup[reference]])
    for title, start, end in PHASES:
        cells = []
        lengths = {}
        for n in names:
            values = [s[end] - (s[start] if start else 0.0) for s in startup[n]]
            lengths[n] = med(values)
            cells.append(f"{lengths[n]:.0f}")
        row = f"| {title} | " + " | ".join(cells)
        if gap is not None:
            difference = lengths["shell"] - lengths[reference]
            share = f"{difference / gap * 100:.0f} %" if abs(gap) >= 1 else "—"
            row += f" | {difference:+.0f} | {share}"
        lines.append(row + " |")
    if gap is not None:
        lines += ["", f"Gap, dashboard on screen (median of the shell − median of {reference}): "
                  f"{gap:+.0f} ms."]
    return lines


MARK_ORDER = ["toolkit-starting", "toolkit-ready", "display-watched", "website-data-ready",
              "web-context-created", "window-shown",
              "web-view-created", "startup page load-started",
              "web process 1 starting", "window-drawn", "startup page load-committed",
              "startup page load-finished", "dashboard load-started", "web process 2 starting",
              "dashboard load-committed", "dashboard load-finished"]


def marks_table(startup: dict) -> list[str]:
    names = [n for n, samples in startup.items() if samples and all(s.get("marks") for s in samples)]
    if not names:
        return []
    steps = [m for m in MARK_ORDER if any(m in s["marks"] for n in names for s in startup[n])]
    steps += sorted({m for n in names for s in startup[n] for m in s["marks"]} - set(steps))
    lines = ["Inside the WebKit programs (their start-up marks; ms from spawn, median of the "
             "rounds that have the mark):", "", "| mark | " + " | ".join(names) + " |",
             "|---" * (len(names) + 1) + "|"]
    for step in steps:
        cells = []
        for n in names:
            values = [s["marks"][step] for s in startup[n] if step in s["marks"]]
            cells.append(f"{med(values):.0f}" if values else "—")
        lines.append(f"| {step} | " + " | ".join(cells) + " |")
    return lines


def write_markdown(results: dict, out: pathlib.Path) -> str:
    lines = []
    startup = results.get("startup", {})
    if startup:
        lines += ["### Start-up (ms from spawn; median, range over rounds) and memory with the "
                  "dashboard shown", "",
                  "| program | window's first pixels | startup page's content | dashboard loaded | "
                  "dashboard on screen | tree PSS MiB | anon MiB | processes |",
                  "|---|---|---|---|---|---|---|---|"]
        for name, samples in startup.items():
            lines.append(f"| {name} | {spread([s['pixels'] for s in samples])} | "
                         f"{spread([s.get('content', s['pixels']) for s in samples])} | "
                         f"{spread([s['loaded'] for s in samples])} | "
                         f"{spread([s.get('shown', s['loaded']) for s in samples])} | "
                         f"{spread([s['pss'] for s in samples])} | "
                         f"{spread([s['anon'] for s in samples])} | "
                         f"{med([s['processes'] for s in samples]):.0f} |")
        lines += ["", "Per-round ratios of the shell (median, range):", "",
                  "| beside | window's first pixels | startup page's content | dashboard loaded | "
                  "dashboard on screen | tree PSS |", "|---|---|---|---|---|---|"]
        shell = startup["shell"]
        for name, samples in startup.items():
            if name == "shell":
                continue
            row = [ratios(shell, samples, key) if all(key in s for s in shell + samples) else "—"
                   for key in ("pixels", "content", "loaded", "shown")]
            lines.append(f"| {name} | {' | '.join(row)} | {ratios(shell, samples, 'pss')} |")
        lines += ["", *timeline(startup), "", *marks_table(startup), ""]
    commands = results.get("commands", {})
    if commands:
        lines += ["### Page commands: read_native_oauth_callback", "",
                  "| program | sequential mean µs | p50 µs | p99 µs | in flight calls/s | UI-thread CPU µs/call | PSS before → after 10k+ calls MiB | anon before → after MiB | hand-off ms (median, p90) |",
                  "|---|---|---|---|---|---|---|---|---|"]
        for name, rounds in commands.items():
            seq = [v for r in rounds for v in r["sequential"]]
            inflight = [v for r in rounds for v in r["inflight"]]
            handoff = [v for r in rounds for v in r["handoff"]]
            before = med([r["memory_before"]["pss"] for r in rounds])
            after = med([r["memory_after"]["pss"] for r in rounds])
            abefore = med([r["memory_before"]["anon"] for r in rounds])
            aafter = med([r["memory_after"]["anon"] for r in rounds])
            hand = f"{med(handoff):.1f}, {percentile(handoff, 0.9):.1f} ({len(handoff)})" \
                if handoff else "—"
            lines.append(f"| {name} | {med([r['sequential_mean'] for r in rounds]):.1f} | "
                         f"{percentile(seq, 0.5):.1f} | {percentile(seq, 0.99):.1f} | "
                         f"{med(inflight):.0f} | "
                         f"{med([r['cpu_per_call_us'] for r in rounds]):.1f} | "
                         f"{before:.0f} → {after:.0f} | {abefore:.0f} → {aafter:.0f} | {hand} |")
        shell = commands.get("shell")
        if shell:
            lines += ["", "Shell beside each floor, per round (median, range):", "",
                      "| beside | sequential p50 | in flight (calls/s) | hand-off |",
                      "|---|---|---|---|"]
            for name, rounds in commands.items():
                if name == "shell":
                    continue
                p50 = [percentile(a["sequential"], 0.5) / percentile(b["sequential"], 0.5)
                       for a, b in zip(shell, rounds)]
                fl = [med(a["inflight"]) / med(b["inflight"]) for a, b in zip(shell, rounds)]
                hs = [v for r in shell for v in r["handoff"]]
                hf = [v for r in rounds for v in r["handoff"]]
                hand = f"{med(hs) / med(hf):.2f}" if hs and hf else "—"
                lines.append(f"| {name} | {med(p50):.2f} ({min(p50):.2f}–{max(p50):.2f}) | "
                             f"{med(fl):.2f} ({min(fl):.2f}–{max(fl):.2f}) | {hand} |")
        res = [r["resolution_us"] for rounds in commands.values() for r in rounds]
        lines += ["", f"The page's clock (performance.now) ticks in {min(res):.0f} µs here, so "
                  "sequential calls are timed in batches of 100: mean, p50 and p99 are of the "
                  "per-call time of each batch.", ""]
    sizes = results.get("sizes", {})
    if sizes:
        lines += ["### Sizes", "", "| file | stripped | libraries loaded (ldd) | their size |",
                  "|---|---|---|---|"]
        for name, s in sizes.items():
            lines.append(f"| {name} | {s['stripped'] / 1024:.0f} KiB | {s['libraries']} | "
                         f"{s['library_bytes'] / 2**20:.0f} MiB |")
        lines.append("")
    text = "\n".join(lines)
    (out / "results.md").write_text(text + "\n")
    return text


def plot(results: dict, out: pathlib.Path) -> Optional[pathlib.Path]:
    commands = results.get("commands")
    if not commands:
        return None
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        log("python3-matplotlib is missing (bench/setup.sh installs it): no plot")
        return None
    fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.2))
    for name, rounds in commands.items():
        seq = sorted(v for r in rounds for v in r["sequential"])
        left.plot(seq, [(i + 1) / len(seq) for i in range(len(seq))], label=name)
    left.set_xlabel("sequential round trip, µs per call (batches of 100)")
    left.set_ylabel("fraction of batches")
    left.set_title("read_native_oauth_callback, one at a time")
    left.grid(alpha=0.3)
    left.legend()
    names = list(commands)
    right.boxplot([[v for r in commands[n] for v in r["inflight"]] for n in names],
                  labels=[textwrap.fill(n, 14) for n in names])
    right.set_ylabel("calls per second")
    right.set_title("1,000 calls in flight")
    right.grid(alpha=0.3)
    fig.tight_layout()
    path = out / "roundtrip.png"
    fig.savefig(path, dpi=110)
    return path


# ---- main ----------------------------------------------------------------------------------


def spki_hash(certificate: pathlib.Path) -> str:
    key = subprocess.run(["openssl", "x509", "-in", str(certificate), "-noout", "-pubkey"],
                         stdout=subprocess.PIPE, check=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key,
                         stdout=subprocess.PIPE, check=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the release build directory")
    parser.add_argument("--out", required=True, help="where results go")
    parser.add_argument("--rounds", type=int, default=10, help="start-up rounds after warm-up")
    parser.add_argument("--command-rounds", type=int, default=4)
    parser.add_argument("--handoffs", type=int, default=5, help="hand-offs per command round")
    parser.add_argument("--only", choices=("startup", "commands", "sizes"), action="append")
    parser.add_argument("--program", action="append", help="measure only the programs of these "
                        "names (repeatable; default: all)")
    parser.add_argument("--baseline", help="another build directory whose shell is measured "
                        "beside, in the same interleaved rounds, as \"shell (baseline)\"")
    parser.add_argument("--from-results", help="only write the tables and the plot again from "
                        "this results.json")
    args = parser.parse_args()
    if args.from_results:
        results = json.loads(pathlib.Path(args.from_results).read_text())
        out = pathlib.Path(args.out)
        out.mkdir(parents=True, exist_ok=True)
        print(write_markdown(results, out))
        plot(results, out)
        return 0
    if os.environ.get(sandbox.STAGE_ENV) is None:
        for i, value in enumerate(sys.argv):
            if value in (args.build, args.out, args.baseline):
                sys.argv[i] = os.path.abspath(value)
    sandbox.enter()
    build = pathlib.Path(args.build)
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    only = set(args.only or ("startup", "commands", "sizes"))
    shell = str(build / "quorvane-shell")
    baseline = str(pathlib.Path(args.baseline).resolve() / "quorvane-shell") if args.baseline else None
    floors = build / "bench" / "floor"
    chromium = shutil.which("chromium")
    if not chromium:
        log("chromium is not installed (bench/setup.sh installs it): measuring without it")

    results: dict = {"machine": machine()}
    desktop = sandbox.Desktop()
    try:
        env = desktop.shell_environment()
        dashboard = desktop.url("/dashboard")
        if "startup" in only:
            # Chromium opens the same four files from disk (it has no custom scheme), so its
            # startup page, like the shell's, is another site than the dashboard.
            files = desktop.work / "startup"
            files.mkdir(exist_ok=True)
            (files / "index.html").write_text(startup_page_for_browser(dashboard))
            for name in ("startup.css", "startup.js", "quorvane.svg"):
                shutil.copyfile(SOURCE / "startup" / name, files / name)
            marked = dict(env, QUORVANE_START_MARKS="1")
            programs = [Program("shell", [shell], marked)]
            if baseline:
                programs.append(Program("shell (baseline)", [baseline], marked))
            for policy in ("default", "never", "always"):
                floor_env = dict(marked)
                if policy != "default":
                    floor_env["FLOOR_ACCELERATION"] = policy
                programs.append(Program(f"floor ({policy})", [str(floors / "startup_floor"),
                                                               str(SOURCE / "startup"), dashboard],
                                        floor_env))
            if chromium:
                spki = spki_hash(desktop.work / "pki" / "server.crt")
                profiles = desktop.work / "chromium"
                reused = profiles / "reused"

                def chromium_command(profile: pathlib.Path) -> list[str]:
                    return [chromium, "--no-sandbox", f"--user-data-dir={profile}",
                            "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                            "--password-store=basic", "--window-size=1280,800",
                            f"--ignore-certificate-errors-spki-list={spki}",
                            f"--app={(files / 'index.html').as_uri()}"]

                fresh = profiles / "fresh"
                programs.append(Program("chromium --app (fresh profile)", chromium_command(fresh),
                                        env, prepare=lambda: shutil.rmtree(fresh, ignore_errors=True)))
                programs.append(Program("chromium --app (reused profile)",
                                        chromium_command(reused), env))
            if args.program:
                programs = [p for p in programs if p.name in args.program]
            results["startup"] = measure_startup(desktop, programs, args.rounds,
                                                 str(floors / "screen_watch"))
        if "commands" in only:
            desktop.service.set_page("/dashboard", BENCH_PAGE)
            floor_env = dict(env, QUORVANE_FLOOR_ID=FLOOR_ID)
            second = str(build / "bench" / "second_launch" / "second_launch_floor")
            programs = [
                (Program("shell", [shell], env), [shell], env),
                *([(Program("shell (baseline)", [baseline], env), [baseline], env)] if baseline else []),
                (Program("floor, private world", [str(floors / "page_floor"), "--bridge=world",
                                                  dashboard], floor_env), [second], floor_env),
                (Program("floor, main world", [str(floors / "page_floor"), "--bridge=main",
                                               dashboard], floor_env), None, floor_env),
                (Program("floor, extension", [str(floors / "page_floor"), "--bridge=extension",
                                              dashboard], floor_env), None, floor_env),
                (Program("floor with the shell's extension", [str(floors / "page_floor"),
                                                              "--bridge=shell-extension",
                                                              dashboard],
                         floor_env), None, floor_env),
            ]
            if args.program:
                programs = [p for p in programs if p[0].name in args.program]
            results["commands"] = measure_commands(desktop, programs, args.command_rounds,
                                                   args.handoffs)
    finally:
        desktop.close()
    if "sizes" in only:
        results["sizes"] = measure_sizes(build, chromium)
    results["machine"]["load_average_after"] = os.getloadavg()[0]
    (out / "results.json").write_text(json.dumps(results, indent=1))
    print(write_markdown(results, out))
    path = plot(results, out)
    if path:
        log(f"plot: {path}")
    return 0


def machine() -> dict:
    cpu = next((line.split(":", 1)[1].strip() for line in
                pathlib.Path("/proc/cpuinfo").read_text().splitlines()
                if line.startswith("model name")), "unknown")
    version = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"],
                             stdout=subprocess.PIPE, text=True).stdout.strip()
    chromium = shutil.which("chromium")
    chromium_version = subprocess.run([chromium, "--version"], stdout=subprocess.PIPE, text=True,
                                      stderr=subprocess.DEVNULL).stdout.strip() if chromium else None
    return {"cpu": cpu, "cores": os.cpu_count(), "kernel": os.uname().release,
            "memory_gib": round(os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30),
            "webkitgtk": version, "chromium": chromium_version,
            "load_average": os.getloadavg()[0],
            "when": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}


if __name__ == "__main__":
    sys.exit(main())
