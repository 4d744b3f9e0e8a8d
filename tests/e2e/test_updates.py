#!/usr/bin/python3
"""Self-update end to end: a build whose update key was made for this run, against the update
service of the service double, in the sandbox.

The check: the first manifest request comes at once with its headers; no update (204) is
quiet; every kind of broken answer leaves one line on standard error; a newer release's
artifact URL is judged before anything is fetched; a build without a key asks nothing.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import subprocess
import sys
import time
import unittest
from typing import Optional

import sandbox
import update_build

sys.path.insert(0, str(sandbox.SOURCE_DIR / "tools" / "service-double"))
import update_service  # noqa: E402

CHECK_LINE = "[update] signed desktop update unavailable"
KEYED_SHELL_ENV = "QUORVANE_E2E_KEYED_SHELL"
KEY_DIR_ENV = "QUORVANE_E2E_UPDATE_KEYS"


class Options:
    shell: Optional[str] = None
    keyed_shell: Optional[str] = None
    key_dir: Optional[str] = None
    origin: str = sandbox.DEFAULT_ORIGIN
    artifacts: Optional[str] = None


options = Options()


class UpdateCase(unittest.TestCase):
    """One desktop for the class; a fresh shell for every case (the check runs once at start,
    then only after 900 seconds)."""

    desktop: sandbox.Desktop
    updates: update_service.UpdateService

    @classmethod
    def setUpClass(cls) -> None:
        if not options.keyed_shell:
            raise unittest.SkipTest("no keyed build")
        artifacts = pathlib.Path(options.artifacts) / cls.__name__ if options.artifacts else None
        cls.desktop = sandbox.Desktop(origin=options.origin,
                                      artifacts=str(artifacts) if artifacts else None)
        cls.updates = update_service.UpdateService(cls.desktop.service, cls.desktop.origin)
        cls.runs = 0

    @classmethod
    def tearDownClass(cls) -> None:
        cls.desktop.close()

    def setUp(self) -> None:
        self.desktop.service.reset()
        self.updates.tls_normal()
        self.shell: Optional[sandbox.Shell] = None

    def tearDown(self) -> None:
        if self.shell is not None:
            self.stop_shell()

    # ---- helpers ------------------------------------------------------------------------

    def start_shell(self, binary: Optional[str] = None) -> sandbox.Shell:
        type(self).runs += 1
        self.shell = sandbox.Shell(self.desktop, binary or options.keyed_shell,
                                   name=f"shell-{self.runs}")
        self.started = time.time()
        return self.shell

    def stop_shell(self) -> Optional[int]:
        assert self.shell is not None
        status = self.shell.stop()
        self.desktop.save_artifact(f"{self.id().rsplit('.', 1)[-1]}-{self.runs}.log",
                                   self.shell.output().encode())
        self.shell = None
        return status

    def manifest_requests(self) -> list:
        return self.desktop.service.requests(lambda r: r.path == update_service.MANIFEST_PATH)

    def wait_manifest_request(self, timeout: float = 20):
        found = self.desktop.service.wait_for_request(
            lambda r: r.path == update_service.MANIFEST_PATH, timeout)
        self.assertIsNotNone(found, "no manifest request; output:\n" + self.shell.output())
        return found

    def wait_output(self, text: str, timeout: float) -> bool:
        return bool(sandbox.wait_until(lambda: text in self.shell.output(), timeout, 0.1))

    def output_lines(self, prefix: str = "[update]") -> list[str]:
        return [line for line in self.shell.output().splitlines() if line.startswith(prefix)]


class CheckTest(UpdateCase):
    def test_first_request_comes_at_once_with_its_headers(self) -> None:
        self.updates.no_update()
        self.start_shell()
        request = self.wait_manifest_request()
        # At once: well before any pause; the window need not be up yet.
        self.assertLess(request.time - self.started, 10)
        self.assertEqual(request.method, "GET")
        self.assertTrue(request.tls)
        self.assertEqual(request.host, self.desktop.host)
        self.assertEqual(request.path, "/downloads/native-updates/latest.json")
        self.assertEqual(request.header("accept"), "application/json")
        self.assertEqual(request.header("user-agent"), "quorvane-updater/1.3.3")
        self.assertEqual(sorted(request.headers), ["accept", "host", "user-agent"])

    def test_no_update_is_quiet_and_asks_once(self) -> None:
        self.updates.no_update()
        self.start_shell()
        self.wait_manifest_request()
        time.sleep(4)
        self.assertEqual(len(self.manifest_requests()), 1)
        self.assertEqual(self.output_lines(), [])
        self.assertIsNone(self.shell.process.poll())

    def test_every_broken_answer_leaves_one_line(self) -> None:
        pki = self.desktop.work / "pki"
        wrong_crt, wrong_key = make_wrong_name_certificate(pki)
        other_system = {"windows-x86_64": (self.updates.url("1.3.4/setup.exe"), "c2ln")}
        cases = [
            ("a redirect", self.updates.redirect, 15),
            ("status 500", self.updates.server_error, 15),
            ("a body that is not JSON", self.updates.not_json, 15),
            ("a 5 MiB manifest", self.updates.huge, 15),
            ("a certificate for another name",
             lambda: self.updates.tls_name_mismatch(wrong_crt, wrong_key), 15),
            ("only another system's platforms",
             lambda: self.updates.manifest({
                 "version": "1.3.4", "url": self.updates.url("1.3.4/q.deb"), "signature": "c2ln",
                 "platforms": {k: {"url": u, "signature": s}
                               for k, (u, s) in other_system.items()}}), 15),
            ("a body that never ends (10 s time-out)", self.updates.slow, 25),
        ]
        for why, mode, timeout in cases:
            with self.subTest(why):
                self.desktop.service.reset()
                self.updates.tls_normal()
                mode()
                self.start_shell()
                try:
                    self.assertTrue(self.wait_output(CHECK_LINE, timeout),
                                    f"no line within {timeout} s:\n{self.shell.output()}")
                    self.assertEqual(self.output_lines(), [CHECK_LINE])
                    if "certificate" not in why:
                        self.assertEqual(len(self.manifest_requests()), 1)
                finally:
                    self.updates.tls_normal()
                    self.stop_shell()

    def test_a_newer_release_is_fetched_only_from_the_download_area(self) -> None:
        cases = [
            ("off the download folder", self.desktop.url("/downloads/other/1.3.4/q.deb"), False),
            ("another host", self.desktop.url("/downloads/native-updates/1.3.4/q.deb",
                                              host=sandbox.OTHER_HOST), False),
            ("in the download folder", self.updates.url("1.3.4/q.deb"), True),
        ]
        for why, url, fetched in cases:
            with self.subTest(why):
                self.desktop.service.reset()
                self.updates.flat_manifest("1.3.4", url, "c2ln")
                self.start_shell()
                try:
                    self.wait_manifest_request()
                    if fetched:
                        # Admitted, and handed on to the download (which has nothing to fetch).
                        self.assertTrue(self.wait_output(CHECK_LINE, 15), self.shell.output())
                    else:
                        time.sleep(3)
                        self.assertEqual(self.output_lines(), [])
                        self.assertEqual(
                            [r.path for r in self.desktop.service.requests()
                             if "/q.deb" in r.path], [])
                finally:
                    self.stop_shell()


class NoKeyTest(UpdateCase):
    def test_a_build_without_a_key_asks_nothing(self) -> None:
        if not options.shell:
            self.skipTest("no --shell given")
        self.updates.no_update()
        self.start_shell(options.shell)
        self.shell.wait_for_window()
        loaded = self.desktop.service.wait_for_request(lambda r: r.path == "/dashboard", 30)
        self.assertIsNotNone(loaded, self.shell.output())
        time.sleep(3)
        self.assertEqual([r.path for r in self.desktop.service.requests()
                          if r.path.startswith("/downloads/")], [])
        self.assertEqual(self.output_lines(), [])


def make_wrong_name_certificate(pki: pathlib.Path) -> tuple[pathlib.Path, pathlib.Path]:
    """A certificate from the sandbox's test CA for a name the shell never asks for."""
    key, csr, crt = pki / "wrong.key", pki / "wrong.csr", pki / "wrong.crt"
    if crt.exists():
        return crt, key
    ext = pki / "wrong.ext"
    ext.write_text("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:not-the-service.example\n")
    run = lambda *args: subprocess.run(args, check=True, stdout=subprocess.DEVNULL,  # noqa: E731
                                       stderr=subprocess.DEVNULL)
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", str(key), "-out", str(csr), "-subj", "/CN=not-the-service.example")
    run("openssl", "x509", "-req", "-in", str(csr), "-CA", str(pki / "ca.crt"), "-CAkey",
        str(pki / "ca.key"), "-CAcreateserial", "-days", "2", "-extfile", str(ext),
        "-out", str(crt))
    return crt, key


def main() -> None:
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--shell")
    parser.add_argument("--origin", default=sandbox.DEFAULT_ORIGIN)
    parser.add_argument("--app-identifier", default="com.quorvane.app")
    parser.add_argument("--artifacts")
    parser.add_argument("--development-csp", action="store_true")
    parser.add_argument("--keyed-root", help="where the keyed build and its keys go")
    known, rest = parser.parse_known_args()
    if os.environ.get(sandbox.STAGE_ENV) is None:
        for i, value in enumerate(sys.argv):
            if value and value in (known.shell, known.artifacts):
                sys.argv[i] = os.path.abspath(value)
        os.environ["QUORVANE_SERVICE_ORIGIN"] = known.origin
        if known.keyed_root:
            sandbox.log("building the shell with an update key made for this run")
            keyed = update_build.build(sandbox.SOURCE_DIR, pathlib.Path(known.keyed_root).resolve(),
                                       origin=known.origin, app_identifier=known.app_identifier)
            os.environ[KEYED_SHELL_ENV] = str(keyed.shell)
            os.environ[KEY_DIR_ENV] = str(keyed.key_dir)
    sandbox.enter()
    options.shell = os.path.abspath(known.shell) if known.shell else None
    options.keyed_shell = os.environ.get(KEYED_SHELL_ENV)
    options.key_dir = os.environ.get(KEY_DIR_ENV)
    options.origin = known.origin
    options.artifacts = os.path.abspath(known.artifacts) if known.artifacts else None
    unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
