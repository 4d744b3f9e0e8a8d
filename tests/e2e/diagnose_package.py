#!/usr/bin/python3
"""The diagnostics report of a fresh installation of the Debian package (a test class that
test_package.py runs with its package).

The package is installed with `dpkg -i` in a mount namespace of its own inside the sandbox,
where /usr and /var are overlays whose changes land in the sandbox's private /tmp: dpkg, its
database and the triggers of desktop-file-utils and hicolor-icon-theme run as on a real
machine, and nothing of the host changes. The installed program's `--diagnose` then runs there,
on the sandbox's desktop, and must find the installed desktop entry handling the URL scheme
for it.
"""

from __future__ import annotations

import os
import pathlib
import subprocess
import sys
import textwrap
import unittest

import sandbox

# Run by `unshare --mount` with the package, the overlays' folder and the program's environment
# file: mounts the overlays, refuses to go on unless both are in place, installs, reports. Exit
# status 77: this machine cannot mount the overlays (the test is skipped).
INSTALL_AND_DIAGNOSE = textwrap.dedent("""\
    import os, subprocess, sys
    deb, base, environment = sys.argv[1:4]
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    for top in ("usr", "var"):
        upper, work = f"{base}/{top}-upper", f"{base}/{top}-work"
        os.makedirs(upper)
        os.makedirs(work)
        options = f"lowerdir=/{top},upperdir={upper},workdir={work}"
        # In a user namespace (a normal user's run) overlayfs keeps its records in user xattrs.
        for extra in ("", ",userxattr"):
            mounted = subprocess.run(["mount", "-t", "overlay", "overlay", "-o", options + extra,
                                      f"/{top}"], capture_output=True, text=True)
            if mounted.returncode == 0:
                break
        else:
            print(f"cannot mount an overlay on /{top}: {mounted.stderr.strip()}", file=sys.stderr)
            sys.exit(77)
    mounts = [line.split() for line in open("/proc/self/mountinfo")]
    for top in ("/usr", "/var"):
        if not any(m[4] == top and m[m.index("-") + 1] == "overlay" for m in mounts):
            sys.exit(f"{top} is not an overlay here: not installing")
    installed = subprocess.run(["dpkg", "-i", deb], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
    if installed.returncode != 0:
        sys.exit("dpkg -i failed:\\n" + installed.stdout)
    env = dict(line.split("=", 1) for line in open(environment).read().split("\\0") if line)
    report = subprocess.run(["/usr/bin/quorvane-shell", "--diagnose"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    sys.stdout.write(report.stdout)
    sys.exit(report.returncode)
    """)


def install_and_diagnose(deb: pathlib.Path, desktop: sandbox.Desktop) -> subprocess.CompletedProcess:
    base = desktop.work / "installed"
    base.mkdir()
    environment = base / "environment"
    environment.write_text("".join(f"{k}={v}\0" for k, v in desktop.shell_environment().items()))
    script = base / "install_and_diagnose.py"
    script.write_text(INSTALL_AND_DIAGNOSE)
    return subprocess.run(["unshare", "--mount", "--", sandbox.PYTHON, str(script), str(deb),
                           str(base), str(environment)], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=300,
                          env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def line_of(report: str, check: str) -> str:
    for line in report.splitlines():
        if line[8:].startswith(check + " "):
            return line
    raise AssertionError(f"no line for {check} in:\n{report}")


class FreshInstallDiagnosis(unittest.TestCase):
    """`quorvane-shell --diagnose` right after `dpkg -i` of the package."""

    deb = None
    identifier = ""
    origin = sandbox.DEFAULT_ORIGIN
    artifacts = None

    @classmethod
    def prepare(cls, deb: pathlib.Path, identifier: str, origin: str,
                artifacts: str | None) -> None:
        """The package to install, the identifier and origin it was built with."""
        cls.deb, cls.identifier, cls.origin = deb, identifier, origin
        cls.artifacts = os.path.join(artifacts, cls.__name__) if artifacts else None

    def test_the_installed_program_handles_its_scheme(self) -> None:
        if self.deb is None:
            raise unittest.SkipTest("no package given")
        desktop = sandbox.Desktop(origin=self.origin, artifacts=self.artifacts)
        self.addCleanup(desktop.close)
        entry = pathlib.Path(f"/usr/share/applications/{self.identifier}.desktop")
        there_before = entry.exists()
        result = install_and_diagnose(self.deb, desktop)
        if result.returncode == 77:
            self.skipTest(result.stderr.strip())
        desktop.save_artifact("diagnose.txt", result.stdout.encode())
        sys.stderr.write("--diagnose of the freshly installed package:\n" + result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        report = result.stdout
        ident = self.identifier
        self.assertEqual(line_of(report, "url-scheme"),
                         f"ok      url-scheme      {ident}: links open this program ({ident}.desktop)")
        self.assertTrue(line_of(report, "version").startswith("ok      version         Quorvane "))
        self.assertTrue(line_of(report, "web-engine").startswith("ok      web-engine      WebKitGTK "))
        self.assertEqual(line_of(report, "running-copy"), "ok      running-copy    none")
        self.assertTrue(line_of(report, "service").startswith(
            f"ok      service         {desktop.origin}/api/health/ready answered 204 in "), report)
        self.assertTrue(line_of(report, "service").endswith("; TLS verified"), report)
        # Nothing of it stayed outside the namespace the package was installed in.
        self.assertEqual(entry.exists(), there_before, "the installation reached the host")
