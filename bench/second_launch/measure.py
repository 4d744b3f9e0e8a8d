#!/usr/bin/python3
"""Times second launches: spawn to exit of a later copy that hands its command line to the
running one. Runs inside a session bus and a display that run.sh provides.

For each program (the GIO-only floor, then quorvane-shell) it starts a first copy, waits
until the copy owns its application id on the bus, then times later launches: some warm-up
runs, then the measured ones. It prints the median and 90th percentile of each and the ratio
of the medians (the goal: quorvane-shell within 1.1x of the floor).
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from gi.repository import Gio, GLib


def name_has_owner(bus: Gio.DBusConnection, name: str) -> bool:
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"),
                          Gio.DBusCallFlags.NONE, 2000, None)
    return bool(reply.unpack()[0])


def wait_for_owner(bus: Gio.DBusConnection, name: str, first: subprocess.Popen, limit: float) -> None:
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if first.poll() is not None:
            raise SystemExit(f"the first copy ended with status {first.returncode}")
        if name_has_owner(bus, name):
            return
        time.sleep(0.05)
    raise SystemExit(f"nothing owned {name} within {limit} s")


def time_launches(command: list[str], env: dict[str, str], warmup: int, runs: int) -> list[float]:
    timings = []
    for index in range(warmup + runs):
        start = time.perf_counter()
        status = subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        elapsed = (time.perf_counter() - start) * 1000
        if status != 0:
            raise SystemExit(f"{command[0]} ended with status {status} as a later copy")
        if index >= warmup:
            timings.append(elapsed)
    return timings


def measure(label: str, first: list[str], later: list[str], name: str, env: dict[str, str],
            bus: Gio.DBusConnection, warmup: int, runs: int, settle: float) -> list[float]:
    process = subprocess.Popen(first, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_owner(bus, name, process, 60)
        time.sleep(settle)  # let the first copy finish starting (its window, its page)
        return time_launches(later, env, warmup, runs)
    finally:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        print(f"{label}: first copy ended", file=sys.stderr)


def summary(label: str, timings: list[float]) -> str:
    ordered = sorted(timings)
    p90 = ordered[min(len(ordered) - 1, int(round(0.9 * (len(ordered) - 1))))]
    return (f"{label:<16} median {statistics.median(ordered):7.2f} ms   p90 {p90:7.2f} ms   "
            f"min {ordered[0]:7.2f} ms   ({len(ordered)} runs)")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", required=True, help="the quorvane-shell program")
    parser.add_argument("--floor", required=True, help="the second_launch_floor program")
    parser.add_argument("--identifier", default="com.quorvane.app",
                        help="the application identifier quorvane-shell was built with")
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--warmup", type=int, default=5)
    args = parser.parse_args()

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    home = tempfile.mkdtemp(prefix="quorvane-bench-")
    try:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data",
                   XDG_CACHE_HOME=f"{home}/cache", XDG_CONFIG_HOME=f"{home}/config",
                   QUORVANE_FLOOR_ID="com.quorvane.bench.floor", NO_AT_BRIDGE="1")
        link = f"{args.identifier}://auth?state=bench"
        floor = measure("floor", [args.floor], [args.floor, link], "com.quorvane.bench.floor",
                        env, bus, args.warmup, args.runs, 0.2)
        shell = measure("quorvane-shell", [args.shell], [args.shell, link], args.identifier,
                        env, bus, args.warmup, args.runs, 3.0)
    finally:
        shutil.rmtree(home, ignore_errors=True)

    print(summary("GIO-only floor", floor))
    print(summary("quorvane-shell", shell))
    ratio = statistics.median(shell) / statistics.median(floor)
    print(f"ratio of medians {ratio:.2f} (goal: at most 1.1)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
