#!/usr/bin/python3
"""Self-update end to end: a build whose update key was made for this run, against the update
service of the service double, in the sandbox.

The check: the first manifest request comes at once with its headers; no update (204) is
quiet; every kind of broken answer leaves one line on standard error; a newer release's
artifact URL is judged before anything is fetched; a build without a key asks nothing.

Staging and install: a signed 1.3.4 package (made now with dpkg-deb) is downloaded, verified
and held in a file without a name; closing the window runs `pkexec apt-get install` (pkexec
is a recording stand-in mounted over the real one in the sandbox's mount namespace) and the
program ends with status 0; every broken download stages nothing and lets the program end at
once; killing the program while staged leaves nothing on disk.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import pathlib
import re
import shlex
import signal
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
INSTALL_LINE = "[update] desktop installation did not complete"
SIZE_LIMIT = 268_435_456
# How long to wait for an event that is to come (a line, a request, the program's end): long
# enough for the asan build on a loaded 2-core machine; the wait ends as soon as it comes.
EVENT_LIMIT = 90
PACKAGE = "quorvane-shell"
KEYED_SHELL_ENV = "QUORVANE_E2E_KEYED_SHELL"
KEY_DIR_ENV = "QUORVANE_E2E_UPDATE_KEYS"
APPIMAGE_SHELL_ENV = "QUORVANE_E2E_APPIMAGE_SHELL"
APPIMAGE_KEY_DIR_ENV = "QUORVANE_E2E_APPIMAGE_KEYS"


class Options:
    shell: Optional[str] = None
    keyed_shell: Optional[str] = None
    key_dir: Optional[str] = None
    appimage_shell: Optional[str] = None
    appimage_key_dir: Optional[str] = None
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

    def start_shell(self, binary: Optional[str] = None,
                    extra_env: Optional[dict[str, str]] = None) -> sandbox.Shell:
        type(self).runs += 1
        self.shell = sandbox.Shell(self.desktop, binary or options.keyed_shell,
                                   name=f"shell-{self.runs}", extra_env=extra_env)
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
                        # Admitted and asked for (nothing is served there: a 404, the line).
                        found = self.desktop.service.wait_for_request(
                            lambda r: r.path == "/downloads/native-updates/1.3.4/q.deb", 15)
                        self.assertIsNotNone(found, self.shell.output())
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


class InstallTest(UpdateCase):
    """With a recording stand-in over /usr/bin/pkexec (this sandbox's mount namespace only)."""

    @classmethod
    def setUpClass(cls) -> None:
        super().setUpClass()
        work = cls.desktop.work
        cls.pkexec_record = work / "pkexec-calls"
        stand_in = work / "pkexec-stand-in"
        stand_in.write_text(PKEXEC_STAND_IN.format(record=shlex.quote(str(cls.pkexec_record))))
        stand_in.chmod(0o755)
        subprocess.run(["mount", "--bind", str(stand_in), "/usr/bin/pkexec"], check=True)
        cls.releases = work / "releases"
        cls.releases.mkdir(exist_ok=True)
        cls.keys = pathlib.Path(options.key_dir)
        cls.package = make_package(cls.releases, "1.3.4")

    @classmethod
    def tearDownClass(cls) -> None:
        subprocess.run(["umount", "/usr/bin/pkexec"], check=False)
        super().tearDownClass()

    def setUp(self) -> None:
        super().setUp()
        self.pkexec_record.write_text("")
        self.pkexec_status = self.pkexec_record.with_name(self.pkexec_record.name + ".status")
        self.pkexec_status.unlink(missing_ok=True)

    # ---- helpers ------------------------------------------------------------------------

    def sign(self, path: pathlib.Path, comment: str) -> str:
        keyed = update_build.KeyedBuild(pathlib.Path("/"), pathlib.Path(options.keyed_shell),
                                        self.keys)
        return update_build.sign(keyed, path, comment,
                                 signature=path.with_name(path.name + f".{self.runs}.minisig"))

    def offer(self, body: bytes, *, signature: str, mode: str = "plain",
              declared: Optional[int] = None, url: Optional[str] = None) -> str:
        name = f"1.3.4/{PACKAGE}_1.3.4_amd64.deb"
        served = self.updates.artifact(name, body, mode, declared)
        self.updates.platforms_manifest("v1.3.4", {"linux-x86_64-deb": (url or served, signature)})
        return "/downloads/native-updates/" + name

    def staged_descriptor(self) -> Optional[tuple[str, int, int]]:
        """The shell's descriptor of an unnamed file under /tmp: (link text, size, position).
        The shell rewinds the file once every byte is written, just before it keeps it."""
        fd_dir = pathlib.Path(f"/proc/{self.shell.pid}/fd")
        try:
            for fd in fd_dir.iterdir():
                try:
                    target = os.readlink(fd)
                except OSError:
                    continue
                if target.startswith("/tmp/#") and target.endswith(" (deleted)"):
                    info = (fd_dir.parent / "fdinfo" / fd.name).read_text()
                    position = int(re.search(r"^pos:\s*(\d+)", info, re.M).group(1))
                    return target, os.stat(fd).st_size, position
        except OSError:
            pass
        return None

    def wait_staged(self, size: int) -> bool:
        """Waits until the staged file holds all `size` bytes and is rewound (the descriptor is
        there from the moment the file is made, before its bytes are written)."""
        staged = sandbox.wait_until(
            lambda: (self.staged_descriptor() or ("", -1, -1))[1:] == (size, 0), EVENT_LIMIT, 0.05)
        if not staged:
            print(f"staged: {self.staged_descriptor()}, expected {size} bytes", file=sys.stderr)
        return bool(staged)

    def staged_file(self) -> Optional[os.stat_result]:
        """The staged file as the shell's descriptor of it shows it."""
        found = self.staged_descriptor()
        if found is None:
            return None
        fd_dir = pathlib.Path(f"/proc/{self.shell.pid}/fd")
        for fd in fd_dir.iterdir():
            try:
                if os.readlink(fd) == found[0]:
                    return os.stat(fd)
            except OSError:
                continue
        return None

    def wait_exit(self, timeout: float) -> Optional[int]:
        try:
            return self.shell.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def pkexec_calls(self) -> list[list[str]]:
        return [line.split("\t")[1:] for line in self.pkexec_record.read_text().splitlines()
                if line.startswith("argv")]

    # ---- cases --------------------------------------------------------------------------

    def test_a_signed_release_is_staged_unnamed_and_installed_on_close(self) -> None:
        body = self.package.read_bytes()
        signature = self.sign(self.package, f"timestamp:{int(time.time())}\tfile:{self.package.name}"
                                            "\tversion:1.3.4")
        path = self.offer(body, signature=signature)
        tmp_before = sorted(os.listdir("/tmp"))
        self.start_shell()
        window = self.shell.wait_for_window()
        request = self.desktop.service.wait_for_request(lambda r: r.path == path, 20)
        self.assertIsNotNone(request, self.shell.output())
        self.assertEqual(request.header("accept"), "*/*")
        self.assertIsNone(request.header("user-agent"))
        self.assertTrue(self.wait_staged(len(body)), "nothing staged:\n" + self.shell.output())
        self.assertEqual(sorted(os.listdir("/tmp")), tmp_before, "a name appeared under /tmp")
        self.assertEqual(self.output_lines(), [])

        close_window(self.desktop.display, window)
        self.assertEqual(self.wait_exit(EVENT_LIMIT), 0, self.shell.output())
        calls = sandbox.wait_until(self.pkexec_calls, EVENT_LIMIT)
        self.assertTrue(calls, "pkexec was not run:\n" + self.shell.output())
        self.assertEqual(len(calls), 1)
        program, *arguments = calls[0]
        self.assertEqual(program, "/usr/bin/apt-get")
        self.assertEqual(arguments[:3], ["install", "--yes", "--no-remove"])
        installed = pathlib.Path(arguments[3])
        self.assertEqual(len(arguments), 4)
        self.assertRegex(str(installed), r"^/tmp/quorvane-update-[^/]+/quorvane-shell\.deb$")
        # The stand-in writes its arguments first and then what dpkg-deb read of the package.
        info = sandbox.wait_until(lambda: [line for line in self.pkexec_record.read_text()
                                           .splitlines() if line.startswith("info")], 10)
        self.assertEqual(info, [f"info ok Package: {PACKAGE} Version: 1.3.4"])
        # The private directory goes once the installation command has ended.
        gone = sandbox.wait_until(lambda: not installed.parent.exists(), 10)
        self.assertTrue(gone, f"{installed.parent} is still there")
        self.assertEqual(self.output_lines(), [])

    def test_an_install_that_does_not_happen_is_told_to_the_user(self) -> None:
        """pkexec's stand-in ends as a dismissed prompt (126), a refusal (127) or apt failing
        (1) would: the program has ended normally by then, and the installing process tells
        the user through a desktop notification and a line on standard error; the package's
        directory goes. A pkexec that cannot be run is found before the program ends."""
        body = self.package.read_bytes()
        signature = self.sign(self.package, "version:1.3.4")
        cases = [
            ("a dismissed authorisation", "126", "the authorisation was cancelled"),
            ("a refused authorisation", "127", "it was not authorised"),
            ("apt failing", "1", "the installation failed"),
            ("a pkexec that cannot be run", None, None),
        ]
        stand_in = self.desktop.work / "pkexec-stand-in"
        for why, status, reason in cases:
            with self.subTest(why):
                self.desktop.service.reset()
                self.pkexec_record.write_text("")
                self.pkexec_status.unlink(missing_ok=True)
                if status is not None:
                    self.pkexec_status.write_text(status)
                else:
                    stand_in.chmod(0o644)
                self.offer(body, signature=signature)
                notified_before = len(self.desktop.notifications())
                try:
                    self.start_shell()
                    window = self.shell.wait_for_window()
                    self.assertTrue(self.wait_staged(len(body)), self.shell.output())
                    close_window(self.desktop.display, window)
                    self.assertEqual(self.wait_exit(EVENT_LIMIT), 0, self.shell.output())
                    if reason is None:
                        self.assertEqual(self.output_lines(), [INSTALL_LINE])
                        self.assertEqual(self.pkexec_calls(), [])
                        time.sleep(1)
                        self.assertEqual(len(self.desktop.notifications()), notified_before)
                        continue
                    line = f"{INSTALL_LINE}: {reason}"
                    self.assertTrue(self.wait_output(line, EVENT_LIMIT),
                                    f"no line within {EVENT_LIMIT} s:\n{self.shell.output()}")
                    self.assertEqual(self.output_lines(), [line])
                    calls = self.pkexec_calls()
                    self.assertEqual(len(calls), 1)
                    notes = sandbox.wait_until(
                        lambda: self.desktop.notifications()[notified_before:], 10)
                    self.assertTrue(notes, "no desktop notification")
                    self.assertEqual(len(notes), 1)
                    self.assertEqual((notes[0]["app_name"], notes[0]["summary"],
                                      notes[0]["body"], notes[0]["app_icon"]),
                                     ("Quorvane", "Quorvane",
                                      f"The update was not installed: {reason}.",
                                      "com.quorvane.app"))
                    directory = pathlib.Path(calls[0][-1]).parent
                    self.assertTrue(sandbox.wait_until(lambda: not directory.exists(), 10),
                                    f"{directory} is still there")
                finally:
                    stand_in.chmod(0o755)
                    if self.shell is not None:
                        self.stop_shell()

    def test_the_end_of_the_session_is_an_exit_request(self) -> None:
        """The display server goes away (the session ends) under a running shell: that is the
        same exit request as a logout's SIGTERM, so a staged update is installed and the
        program ends with status 0, not GTK's 1. Each case has a display of its own."""
        body = self.package.read_bytes()
        signature = self.sign(self.package, "version:1.3.4")
        for staged in (True, False):
            with self.subTest("an update staged" if staged else "nothing staged"):
                self.desktop.service.reset()
                self.pkexec_record.write_text("")
                if staged:
                    self.offer(body, signature=signature)
                else:
                    self.updates.no_update()
                xvfb, display = start_private_display(self.desktop.work, f"xvfb-{self.runs}")
                try:
                    self.start_shell(extra_env={"DISPLAY": display})
                    x = sandbox.X(display)
                    self.assertTrue(sandbox.wait_until(lambda: x.windows_named("Quorvane"), 30),
                                    self.shell.output())
                    if staged:
                        self.assertTrue(self.wait_staged(len(body)), self.shell.output())
                    else:
                        self.wait_manifest_request()
                    sandbox.stop_process(xvfb)
                    self.assertEqual(self.wait_exit(30), 0, self.shell.output())
                    self.assertIn("[platform] the display has closed", self.shell.output())
                    calls = sandbox.wait_until(self.pkexec_calls, 10 if staged else 1)
                    self.assertEqual(len(calls or []), 1 if staged else 0, self.shell.output())
                    self.assertEqual(self.output_lines(), [])
                finally:
                    sandbox.stop_process(xvfb)
                    if self.shell is not None:
                        self.stop_shell()

    def test_a_broken_download_stages_nothing_and_the_close_goes_ahead(self) -> None:
        body = self.package.read_bytes()
        good = self.sign(self.package, "version:1.3.4")
        other_version = self.sign(self.package, "version:1.3.5")
        tampered = bytearray(body)
        tampered[len(body) // 2] ^= 0x01
        over = b"\0" * (SIZE_LIMIT + 1)
        cases = [
            # (why, body, signature, mode, declared, line expected)
            ("a length that lies low", body, good, "lying-length", len(body) - 10, True),
            ("a truncated body", body, good, "lying-length", len(body) + 1000, True),
            ("a declared length one byte over", body, good, "lying-length", SIZE_LIMIT + 1, True),
            ("a body one byte over", over, good, "undeclared", None, True),
            ("a redirect", body, good, "redirect", None, True),
            ("a tampered artifact", bytes(tampered), good, "plain", None, True),
            ("a signature for another version", body, other_version, "plain", None, True),
            ("an artifact URL off the download folder", body, good, "off-folder", None, False),
        ]
        for why, served, signature, mode, declared, line in cases:
            with self.subTest(why):
                self.desktop.service.reset()
                if mode == "off-folder":
                    self.offer(served, signature=signature,
                               url=self.desktop.url("/downloads/other/1.3.4/q.deb"))
                else:
                    self.offer(served, signature=signature, mode=mode, declared=declared)
                self.start_shell()
                try:
                    window = self.shell.wait_for_window()
                    self.wait_manifest_request()
                    if line:
                        self.assertTrue(self.wait_output(CHECK_LINE, 60),
                                        "no line:\n" + self.shell.output())
                    else:
                        time.sleep(3)
                    self.assertEqual(self.output_lines(), [CHECK_LINE] if line else [])
                    self.assertIsNone(self.staged_descriptor())
                    close_window(self.desktop.display, window)
                    self.assertEqual(self.wait_exit(10), 0, self.shell.output())
                    self.assertEqual(self.pkexec_calls(), [])
                finally:
                    self.stop_shell()

    def test_closing_during_an_endless_download_ends_at_once(self) -> None:
        self.offer(b"", signature=self.sign(self.package, "version:1.3.4"), mode="slow")
        self.start_shell()
        window = self.shell.wait_for_window()
        self.assertIsNotNone(self.desktop.service.wait_for_request(
            lambda r: r.path.endswith(".deb"), 20), self.shell.output())
        time.sleep(1)
        started = time.monotonic()
        close_window(self.desktop.display, window)
        self.assertEqual(self.wait_exit(10), 0, self.shell.output())
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(self.output_lines(), [])
        self.assertEqual(self.pkexec_calls(), [])

    def test_killing_the_shell_while_staged_leaves_nothing_on_disk(self) -> None:
        """Judged by the staged file itself (not by /tmp's free space, which whatever else
        writes there changes): its bytes are on /tmp under no name, so once no process has it
        open any more the file system frees it."""
        body = self.package.read_bytes()
        self.offer(body, signature=self.sign(self.package, "version:1.3.4"))
        self.start_shell()
        self.shell.wait_for_window()
        self.assertTrue(self.wait_staged(len(body)), "nothing staged:\n" + self.shell.output())
        staged = self.staged_file()
        self.assertIsNotNone(staged, self.shell.output())
        self.assertGreaterEqual(staged.st_blocks * 512, len(body), "the bytes are not on /tmp")
        self.assertEqual(staged.st_nlink, 0, "the staged file has a name")
        self.shell.process.send_signal(signal.SIGKILL)
        self.shell.process.wait(EVENT_LIMIT)
        holders = lambda: open_descriptors(staged.st_dev, staged.st_ino)  # noqa: E731
        self.assertTrue(sandbox.wait_until(lambda: not holders(), EVENT_LIMIT),
                        f"the staged file is still open: {holders()}")
        self.assertEqual(self.pkexec_calls(), [])


class AppImageTest(InstallTest):
    """A build packaged as an AppImage, run as one: APPIMAGE names the image it runs from."""

    # The deb build's cases are not this class's.
    test_a_signed_release_is_staged_unnamed_and_installed_on_close = None
    test_a_broken_download_stages_nothing_and_the_close_goes_ahead = None
    test_closing_during_an_endless_download_ends_at_once = None
    test_killing_the_shell_while_staged_leaves_nothing_on_disk = None
    test_an_install_that_does_not_happen_is_told_to_the_user = None
    test_the_end_of_the_session_is_an_exit_request = None

    @classmethod
    def setUpClass(cls) -> None:
        if not options.appimage_shell:
            raise unittest.SkipTest("no AppImage build")
        super().setUpClass()
        cls.keys = pathlib.Path(options.appimage_key_dir)

    def sign(self, path: pathlib.Path, comment: str) -> str:
        keyed = update_build.KeyedBuild(pathlib.Path("/"), pathlib.Path(options.appimage_shell),
                                        self.keys)
        return update_build.sign(keyed, path, comment,
                                 signature=path.with_name(path.name + f".{self.runs}.minisig"))

    def run_as_appimage(self, release: pathlib.Path, key: str) -> tuple[pathlib.Path, int]:
        apps = self.desktop.work / "Applications"
        apps.mkdir(exist_ok=True)
        image = apps / "Quorvane-x86_64.AppImage"
        image.write_bytes(b"the running image")
        image.chmod(0o755)
        served = self.updates.artifact(f"1.3.4/{release.name}", release.read_bytes())
        self.updates.platforms_manifest("1.3.4", {key: (served, self.sign(release, "version:1.3.4"))})
        self.start_shell(options.appimage_shell, extra_env={"APPIMAGE": str(image)})
        window = self.shell.wait_for_window()
        self.assertTrue(self.wait_staged(release.stat().st_size), self.shell.output())
        close_window(self.desktop.display, window)
        return image, self.wait_exit(EVENT_LIMIT)

    def test_the_new_image_replaces_the_running_one_on_close(self) -> None:
        release = self.releases / "Quorvane-1.3.4-x86_64.AppImage"
        # An ELF header with the type-2 AppImage magic, and a body.
        release.write_bytes(b"\x7fELF\x02\x01\x01\x00AI\x02" + bytes(53) + os.urandom(1 << 20))
        image, status = self.run_as_appimage(release, "linux-x86_64-appimage")
        self.assertEqual(status, 0, self.shell.output())
        self.assertEqual(image.read_bytes(), release.read_bytes())
        self.assertTrue(os.access(image, os.X_OK))
        self.assertEqual(sorted(p.name for p in image.parent.iterdir()), [image.name])
        self.assertEqual(self.output_lines(), [])
        self.assertEqual(self.pkexec_calls(), [])

    def test_a_package_is_not_staged_by_an_appimage_build(self) -> None:
        """The generic key serves both kinds: a package offered to an AppImage build is that
        check's failure (verified, then refused, nothing staged) and the loop goes on, so
        closing installs nothing."""
        apps = self.desktop.work / "Applications"
        apps.mkdir(exist_ok=True)
        image = apps / "Quorvane-x86_64.AppImage"
        image.write_bytes(b"the running image")
        image.chmod(0o755)
        served = self.updates.artifact(f"1.3.4/{self.package.name}", self.package.read_bytes())
        self.updates.platforms_manifest(
            "1.3.4", {"linux-x86_64": (served, self.sign(self.package, "version:1.3.4"))})
        self.start_shell(options.appimage_shell, extra_env={"APPIMAGE": str(image)})
        window = self.shell.wait_for_window()
        self.assertIsNotNone(self.desktop.service.wait_for_request(
            lambda r: r.path.endswith(self.package.name), 20), self.shell.output())
        self.assertTrue(self.wait_output(CHECK_LINE, 30), self.shell.output())
        self.assertEqual(self.output_lines(), [CHECK_LINE])
        self.assertIsNone(self.staged_descriptor())
        self.assertIsNone(self.shell.process.poll(), "the shell ended")
        close_window(self.desktop.display, window)
        self.assertEqual(self.wait_exit(10), 0, self.shell.output())
        self.assertEqual(image.read_bytes(), b"the running image")
        self.assertEqual(self.output_lines(), [CHECK_LINE])
        self.assertEqual(self.pkexec_calls(), [])


# Records how it was run and what dpkg-deb makes of the package it was given; installs nothing.
# Ends with the status written in <record>.status, when there is one.
PKEXEC_STAND_IN = """#!/bin/sh
record={record}
{{ printf 'argv'; for a in "$@"; do printf '\t%s' "$a"; done; printf '\n'
  for a in "$@"; do last=$a; done
  if dpkg-deb --info "$last" >/dev/null 2>&1; then
    printf 'info ok %s\n' "$(dpkg-deb --field "$last" Package Version | tr '\n' ' ' | sed 's/ $//')"
  else
    printf 'info failed\n'
  fi
}} >> "$record"
[ -f "$record.status" ] && exit "$(cat "$record.status")"
exit 0
"""


def start_private_display(work: pathlib.Path, name: str) -> tuple[subprocess.Popen, str]:
    """An Xvfb of its own (abstract socket, like the desktop's), to be ended by the test."""
    read_end, write_end = os.pipe()
    log = open(work / f"{name}.log", "wb")
    process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x900x24",
                                "-nolisten", "tcp", "-nolisten", "unix", "-noreset"],
                               stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                               pass_fds=(write_end,))
    log.close()
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        number = pipe.readline().decode().strip()
    if not number:
        sandbox.stop_process(process)
        raise sandbox.SandboxError("the private Xvfb did not start")
    return process, f":{number}"


def make_package(where: pathlib.Path, version: str) -> pathlib.Path:
    """A Debian package of ours at `version`, with a few MiB of payload."""
    root = where / f"pkg-{version}"
    (root / "DEBIAN").mkdir(parents=True, exist_ok=True)
    (root / "DEBIAN" / "control").write_text(
        f"Package: {PACKAGE}\nVersion: {version}\nArchitecture: amd64\n"
        "Maintainer: Quorvane <desktop@quorvane.invalid>\n"
        "Description: Quorvane desktop shell (end-to-end test release)\n")
    share = root / "usr" / "share" / PACKAGE
    share.mkdir(parents=True, exist_ok=True)
    (share / "payload.bin").write_bytes(os.urandom(3 * 1024 * 1024))
    out = where / f"{PACKAGE}_{version}_amd64.deb"
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Znone", "--build", str(root), str(out)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return out


def open_descriptors(device: int, inode: int) -> list[str]:
    """The descriptors of the sandbox's processes (its own PID namespace) on a file."""
    found = []
    for fd_dir in pathlib.Path("/proc").glob("[0-9]*/fd"):
        try:
            descriptors = list(fd_dir.iterdir())
        except OSError:
            continue
        for fd in descriptors:
            try:
                seen = os.stat(fd)
            except OSError:
                continue
            if (seen.st_dev, seen.st_ino) == (device, inode):
                found.append(str(fd))
    return found


def close_window(display: str, window: int) -> None:
    """Asks the window to close as a window manager would (WM_DELETE_WINDOW)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]

    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise sandbox.SandboxError(f"cannot open display {display}")
    try:
        event = Event()
        event.message.type = 33  # ClientMessage
        event.message.window = window
        event.message.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.message.format = 32
        event.message.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.message.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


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
            appimage = update_build.build(sandbox.SOURCE_DIR,
                                          pathlib.Path(known.keyed_root).resolve(),
                                          origin=known.origin,
                                          app_identifier=known.app_identifier,
                                          package_kind="appimage")
            os.environ[APPIMAGE_SHELL_ENV] = str(appimage.shell)
            os.environ[APPIMAGE_KEY_DIR_ENV] = str(appimage.key_dir)
    sandbox.enter()
    options.shell = os.path.abspath(known.shell) if known.shell else None
    options.keyed_shell = os.environ.get(KEYED_SHELL_ENV)
    options.key_dir = os.environ.get(KEY_DIR_ENV)
    options.appimage_shell = os.environ.get(APPIMAGE_SHELL_ENV)
    options.appimage_key_dir = os.environ.get(APPIMAGE_KEY_DIR_ENV)
    options.origin = known.origin
    options.artifacts = os.path.abspath(known.artifacts) if known.artifacts else None
    unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
