#!/usr/bin/python3
"""The diagnostics report, end to end, on a desktop where much is wrong.

In the sandbox another desktop entry owns the application's URL scheme, no notification
server runs and the service is down, while a copy of the shell runs. `--diagnose` must name
each of these with what to do, as text and as JSON, and exit 0 without a window of its own and
without disturbing the running copy; the running copy has written its one start-up line about
the scheme. The service's other failures (not ready, no CORS answer, a certificate for another
name) and a notification server with actions are then asked about one by one.
"""

from __future__ import annotations

import json
import os
import re
import ssl
import subprocess
import textwrap
import unittest

import harness
import sandbox

THIEF_ENTRY = "signin-thief.desktop"
THIEF_NAME = "Sign-in thief"


def run_diagnose(desktop: sandbox.Desktop, shell: str, *args: str) -> subprocess.CompletedProcess:
    return subprocess.run([shell, "--diagnose", *args], env=desktop.shell_environment(),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=60, cwd=str(desktop.home))


def bus_owner(name: str) -> str:
    result = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
         "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetNameOwner", name],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=10)
    return result.stdout.strip()


def line_of(report: str, check: str) -> str:
    for line in report.splitlines():
        if line[8:].startswith(check + " "):
            return line
    raise AssertionError(f"no line for {check} in:\n{report}")


class DiagnoseABrokenDesktop(unittest.TestCase):
    desktop: sandbox.Desktop
    shell: sandbox.Shell

    @classmethod
    def setUpClass(cls) -> None:
        if not harness.options.shell:
            raise unittest.SkipTest("no --shell given")
        artifacts = harness.options.artifacts
        cls.desktop = sandbox.Desktop(origin=harness.options.origin,
                                      artifacts=os.path.join(artifacts, cls.__name__)
                                      if artifacts else None)
        try:
            cls.identifier = harness.options.app_identifier
            cls.take_the_scheme()
            cls.desktop.stop_notification_daemon()
            cls.desktop.service.close()
            cls.shell = sandbox.Shell(cls.desktop, harness.options.shell)
            cls.window = cls.shell.wait_for_window()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls) -> None:
        shell = getattr(cls, "shell", None)
        report = None
        if shell is not None:
            shell.stop()
            cls.desktop.save_artifact("shell.log", shell.output().encode())
            report = shell.sanitizer_report()
        cls.desktop.close()
        if report is not None:
            raise AssertionError(f"the sanitizers reported on the shell:\n{report}")

    @classmethod
    def take_the_scheme(cls) -> None:
        """Another program's desktop entry, made the default for the application's scheme."""
        applications = cls.desktop.home / "data" / "applications"
        (applications / THIEF_ENTRY).write_text(textwrap.dedent(f"""\
            [Desktop Entry]
            Type=Application
            Name={THIEF_NAME}
            Exec=/bin/true %u
            NoDisplay=true
            MimeType=x-scheme-handler/{cls.identifier};
            """))
        for mimeapps in (cls.desktop.home / "config" / "mimeapps.list",
                         applications / "mimeapps.list"):
            with mimeapps.open("a") as f:
                f.write(f"x-scheme-handler/{cls.identifier}={THIEF_ENTRY}\n")

    def diagnose(self, *args: str) -> subprocess.CompletedProcess:
        windows = self.x().top_level_windows()
        owner = bus_owner(self.identifier)
        result = run_diagnose(self.desktop, harness.options.shell, *args)
        self.desktop.save_artifact(f"diagnose{''.join(args)}.txt", result.stdout.encode())
        self.assertEqual(result.returncode, 0, result.stderr)
        for marker in sandbox.SANITIZER_MARKERS:
            self.assertNotIn(marker, result.stderr)
        # The running copy is left as it was: its window, its name on the bus, its process.
        self.assertEqual(self.x().top_level_windows(), windows, "the report opened or moved a window")
        self.assertEqual(bus_owner(self.identifier), owner)
        self.assertIsNone(self.shell.process.poll(), self.shell.output())
        return result

    def x(self) -> sandbox.X:
        return sandbox.X(self.desktop.display)

    def test_the_report_names_each_fault_and_what_to_do(self) -> None:
        report = self.diagnose().stdout
        ident = self.identifier
        scheme = line_of(report, "url-scheme")
        self.assertTrue(scheme.startswith(f"PROBLEM url-scheme      {ident}: links open "
                                          f"{THIEF_NAME} ({THIEF_ENTRY}), which runs /bin/true %u, "
                                          f"not this program ({harness.options.shell})"), report)
        self.assertIn(f"to fix: make this program the handler: xdg-mime default {ident}.desktop "
                      f"x-scheme-handler/{ident}", report)
        self.assertTrue(line_of(report, "notifications").startswith(
            "PROBLEM notifications   no notification server on the session bus"), report)
        self.assertTrue(line_of(report, "service").startswith(
            f"PROBLEM service         {self.desktop.origin}/api/health/ready: no connection could "
            "be made"), report)
        self.assertIn("TLS not reached", line_of(report, "service"))
        self.assertEqual(line_of(report, "running-copy"),
                         f"ok      running-copy    process {self.shell.pid} owns {ident} on the "
                         "session bus (left as it is)")
        self.assertTrue(line_of(report, "desktop").startswith(
            f"ok      desktop         X11 ({self.desktop.display})"), report)
        self.assertTrue(line_of(report, "web-engine").startswith("ok      web-engine      WebKitGTK "),
                        report)
        self.assertTrue(report.endswith("\n3 problems found\n"), report)

    def test_the_json_form_is_the_same_report(self) -> None:
        text = self.diagnose().stdout
        report = json.loads(self.diagnose("--json").stdout)
        self.assertEqual(report["problems"], 3)
        checks = {c["check"]: c for c in report["checks"]}
        def timeless(words: str) -> str:  # the two runs' probes take their own time
            return re.sub(r"\d+ ms", "N ms", words)

        for check, entry in checks.items():
            with self.subTest(check=check):
                line = line_of(text, check)
                self.assertIn(timeless(entry["text"]), timeless(line))
                self.assertEqual(line[:8].strip().lower(), entry["status"])
        self.assertEqual(checks["url-scheme"]["facts"]["handler"], THIEF_ENTRY)
        self.assertFalse(checks["url-scheme"]["facts"]["is_this_program"])
        self.assertEqual(checks["running-copy"]["facts"]["pid"], self.shell.pid)
        self.assertIsNone(checks["notifications"]["facts"]["server"])
        self.assertEqual(checks["service"]["facts"]["tls"], "not-reached")

    def test_the_running_copy_wrote_one_line_about_the_scheme(self) -> None:
        expected = (f"[deep-link] {self.identifier}: links open {THIEF_ENTRY}, not this program: "
                    "sign-in cannot return here (quorvane-shell --diagnose tells more)")
        self.assertTrue(sandbox.wait_until(lambda: expected in self.shell.output(), 10),
                        self.shell.output())
        lines = [l for l in self.shell.output().splitlines() if l.startswith("[deep-link]")]
        self.assertEqual(lines, [expected])

    def test_without_a_display_or_a_session_bus(self) -> None:
        env = dict(self.desktop.shell_environment(),
                   DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.desktop.work}/no-bus")
        del env["DISPLAY"]
        result = subprocess.run([harness.options.shell, "--diagnose"], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        report = result.stdout
        self.assertTrue(line_of(report, "desktop").startswith("PROBLEM desktop         no display"),
                        report)
        self.assertTrue(line_of(report, "running-copy").startswith(
            "PROBLEM running-copy    no session bus"), report)
        self.assertTrue(line_of(report, "notifications").startswith(
            "PROBLEM notifications   no session bus"), report)
        self.assertIsNone(self.shell.process.poll())

    def test_a_wrong_argument_is_a_usage_error(self) -> None:
        result = subprocess.run([harness.options.shell, "--diagnose", "--verbose"],
                                env=self.desktop.shell_environment(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, timeout=30)
        self.assertEqual((result.returncode, result.stdout), (2, ""))
        self.assertIn("usage: quorvane-shell --diagnose [--json]", result.stderr)

    def test_the_service_and_the_server_one_by_one(self) -> None:
        """The service back up in its failing forms, then ready; a notification server with
        actions. Each probe goes to the service as the startup page's does."""
        desktop = self.desktop
        pki = desktop.work / "pki"
        desktop.service.listen(sandbox.SANDBOX_ADDRESS, sandbox.HTTPS_PORT,
                               certfile=str(pki / "server.crt"), keyfile=str(pki / "server.key"))
        self.addCleanup(desktop.service.close)
        # A certificate of its own, for another name, signed by nobody the system trusts.
        stranger = desktop.work / "stranger"
        stranger.mkdir(exist_ok=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                        str(stranger / "key.pem"), "-out", str(stranger / "cert.pem"), "-days", "1",
                        "-subj", "/CN=stranger.example"], check=True, capture_output=True)
        stranger_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        stranger_context.load_cert_chain(str(stranger / "cert.pem"), str(stranger / "key.pem"))

        cases = [
            ("not ready", lambda: desktop.service.set_health(503),
             "PROBLEM", "answered 503 in "),
            ("no CORS answer", lambda: desktop.service.set_health(204, cors=None),
             "PROBLEM", "(TLS verified) but without Access-Control-Allow-Origin for "
                        "quorvane://localhost"),
            ("a certificate for another name", lambda: setattr(desktop.service, "tls_override",
                                                               stranger_context),
             "PROBLEM", "TLS verification failed"),
            ("ready", lambda: (setattr(desktop.service, "tls_override", None),
                               desktop.service.set_health(204)),
             "ok", "answered 204 in "),
        ]
        for name, arrange, status, words in cases:
            with self.subTest(service=name):
                arrange()
                line = line_of(self.diagnose().stdout, "service")
                self.assertTrue(line.startswith(status.ljust(8) + "service"), line)
                self.assertIn(words, line)
                probes = desktop.service.requests(lambda r: r.path == "/api/health/ready")
                if name != "a certificate for another name":
                    self.assertEqual(probes[-1].method, "HEAD")
                    self.assertEqual(probes[-1].header("origin"), "quorvane://localhost")

        desktop.start_notification_daemon(capabilities=["actions", "body"])
        self.addCleanup(desktop.stop_notification_daemon)
        line = line_of(self.diagnose().stdout, "notifications")
        self.assertEqual(line, "note    notifications   mock-notify 1.0 (test vendor), protocol "
                               "1.1: actions, but no activation tokens, so a click may not raise the "
                               "window on desktops that prevent focus stealing")


if __name__ == "__main__":
    harness.main()
