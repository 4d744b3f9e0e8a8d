#!/usr/bin/python3
"""Peak memory of download + verify + stage of a 256 MiB update, from the service double.

A build whose update key is made for this run (as the end-to-end tests make it) runs twice in
the end-to-end sandbox: once idle (the service answers "no update"), once offered a signed
256 MiB release. For each run it reads the shell process's peak resident size (VmHWM): the idle
one after the dashboard has loaded and the same time has passed as the staging took, the other
once the release is staged. It prints both and the difference as a multiple of the artifact
size (the goal: at most 1.1).

    bench/update_staging/run.sh [BUILD_DIR]        (BUILD_DIR: build/release)
"""

from __future__ import annotations

import argparse
import os
import pathlib
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = HERE.parent.parent
sys.path.insert(0, str(SOURCE_DIR / "tests" / "e2e"))
sys.path.insert(0, str(SOURCE_DIR / "tools" / "service-double"))

import sandbox  # noqa: E402
import update_build  # noqa: E402
import update_service  # noqa: E402

ARTIFACT_SIZE = 268_435_456
KEYED_SHELL_ENV = "QUORVANE_BENCH_KEYED_SHELL"
KEY_DIR_ENV = "QUORVANE_BENCH_UPDATE_KEYS"


def peak_kib(pid: int) -> int:
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise RuntimeError("no VmHWM")


def staged(pid: int) -> bool:
    for fd in pathlib.Path(f"/proc/{pid}/fd").iterdir():
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if target.startswith("/tmp/#") and target.endswith(" (deleted)"):
            return os.stat(fd).st_size == ARTIFACT_SIZE
    return False


def run(desktop: sandbox.Desktop, shell_path: str, name: str, until, timeout: float) -> tuple[int, float]:
    shell = sandbox.Shell(desktop, shell_path, name=name)
    try:
        shell.wait_for_window(timeout=60)
        started = time.monotonic()
        if not sandbox.wait_until(lambda: until(shell), timeout, 0.05):
            raise SystemExit(f"{name}: not done within {timeout} s:\n{shell.output()}")
        return peak_kib(shell.pid), time.monotonic() - started
    finally:
        shell.stop()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keyed-root", required=True)
    parser.add_argument("--origin", default=sandbox.DEFAULT_ORIGIN)
    args = parser.parse_args()
    if os.environ.get(sandbox.STAGE_ENV) is None:
        os.environ["QUORVANE_SERVICE_ORIGIN"] = args.origin
        keyed = update_build.build(SOURCE_DIR, pathlib.Path(args.keyed_root).resolve(),
                                   origin=args.origin, app_identifier="com.quorvane.app")
        os.environ[KEYED_SHELL_ENV] = str(keyed.shell)
        os.environ[KEY_DIR_ENV] = str(keyed.key_dir)
    sandbox.enter()
    shell_path = os.environ[KEYED_SHELL_ENV]
    keyed = update_build.KeyedBuild(pathlib.Path("/"), pathlib.Path(shell_path),
                                    pathlib.Path(os.environ[KEY_DIR_ENV]))
    desktop = sandbox.Desktop(origin=args.origin)
    try:
        updates = update_service.UpdateService(desktop.service, desktop.origin)
        artifact = desktop.work / "release.bin"
        artifact.write_bytes(os.urandom(ARTIFACT_SIZE))
        signature = update_build.sign(keyed, artifact, "version:1.3.4")
        body = artifact.read_bytes()
        artifact.unlink()  # keep /tmp (tmpfs) for the staged file

        # The release run first: its duration sets how long the idle run waits.
        url = updates.artifact("1.3.4/quorvane-shell_1.3.4_amd64.deb", body)
        updates.flat_manifest("1.3.4", url, signature)
        staging_peak, took = run(desktop, shell_path, "staging", lambda s: staged(s.pid), 120)
        del body
        desktop.service.reset()
        updates.no_update()
        deadline = [0.0]

        def idle_done(shell: sandbox.Shell) -> bool:
            if not deadline[0]:
                deadline[0] = time.monotonic() + took
            return time.monotonic() >= deadline[0]

        idle_peak, _ = run(desktop, shell_path, "idle", idle_done, took + 10)
        above = (staging_peak - idle_peak) * 1024
        print(f"artifact                    {ARTIFACT_SIZE / 2**20:8.1f} MiB")
        print(f"download+verify+stage took  {took:8.1f} s")
        print(f"peak RSS, idle shell        {idle_peak / 1024:8.1f} MiB")
        print(f"peak RSS, staging shell     {staging_peak / 1024:8.1f} MiB")
        print(f"above idle / artifact size  {above / ARTIFACT_SIZE:8.3f}   (goal: at most 1.1)")
        return 0
    finally:
        desktop.close()


if __name__ == "__main__":
    sys.exit(main())
