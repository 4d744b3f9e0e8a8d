#!/usr/bin/python3
"""The sandbox itself, without the shell: name resolution, trust of the test CA, the service
double's answers, and the desktop doubles. A fault here would make every shell test lie."""

import socket
import subprocess
import time
import unittest

import harness
import sandbox
from service_double import Answer


class SandboxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.desktop = sandbox.Desktop(origin=harness.options.origin)
        cls.service = cls.desktop.service
        cls.env = cls.desktop.shell_environment()

    @classmethod
    def tearDownClass(cls) -> None:
        cls.desktop.close()

    def setUp(self) -> None:
        self.service.reset()
        self.desktop.clear_browser_record()

    def curl(self, *args: str) -> subprocess.CompletedProcess:
        return subprocess.run(["curl", "-sS", "--max-time", "10", *args], env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_sandbox_names_resolve_to_the_double(self) -> None:
        for host in sandbox.sandbox_hosts(self.desktop.origin):
            with self.subTest(host=host):
                # AI_ADDRCONFIG is what browsers and libcurl ask with.
                answers = socket.getaddrinfo(host, 443, socket.AF_UNSPEC, socket.SOCK_STREAM, 0,
                                             socket.AI_ADDRCONFIG)
                self.assertEqual({a[4][0] for a in answers}, {sandbox.SANDBOX_ADDRESS})
        with self.assertRaises(socket.gaierror):
            socket.getaddrinfo("unlisted.invalid", 443)

    def test_readiness_answers(self) -> None:
        origin = "quorvane://localhost"
        cases = [
            # (what the double is told, expected status, expected CORS origin, Location)
            ({}, 204, origin, None),
            ({"status": 503}, 503, origin, None),
            ({"status": 301, "location": "https://other.example/"}, 301, origin,
             "https://other.example/"),
            ({"cors": None}, 204, None, None),
            ({"cors": "*"}, 204, "*", None),
        ]
        for settings, status, allow_origin, location in cases:
            with self.subTest(settings=settings):
                self.service.set_health(**settings)
                result = self.curl("-I", "-H", f"Origin: {origin}",
                                   self.desktop.url("/api/health/ready"))
                self.assertEqual(result.returncode, 0, result.stderr)
                head = result.stdout.lower()
                self.assertIn(f"http/1.1 {status}", head)
                if allow_origin is None:
                    self.assertNotIn("access-control-allow-origin", head)
                else:
                    self.assertIn(f"access-control-allow-origin: {allow_origin}", head)
                if location:
                    self.assertIn(f"location: {location}", head)

    def test_delayed_readiness_answer(self) -> None:
        self.service.set_health(delay=1.0)
        start = time.monotonic()
        result = self.curl("-I", self.desktop.url("/api/health/ready"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertGreaterEqual(time.monotonic() - start, 1.0)

    def test_preflight_is_admitted(self) -> None:
        result = self.curl("-i", "-X", "OPTIONS", "-H", "Origin: quorvane://localhost",
                           "-H", "Access-Control-Request-Method: HEAD",
                           "-H", "Access-Control-Request-Headers: x-probe",
                           self.desktop.url("/api/health/ready"))
        head = result.stdout.lower()
        self.assertIn("http/1.1 204", head)
        self.assertIn("access-control-allow-origin: quorvane://localhost", head)
        self.assertIn("access-control-allow-methods: head", head)
        self.assertIn("access-control-allow-headers: x-probe", head)

    def test_listeners_and_registered_pages(self) -> None:
        host = self.desktop.host
        self.service.set_page("/only-other", "other page", host=sandbox.OTHER_HOST)
        self.service.set_page("/prefix/*", "prefixed")
        self.service.set_answer("/moved", Answer(status=302, headers={"Location": "/dashboard"}))
        cases = [
            (f"https://{host}/dashboard", 200, "Quorvane dashboard"),
            (f"https://sub.{host}:8443/prefix/a?b=c", 200, "prefixed"),
            (f"http://{host}/prefix/x", 200, "prefixed"),
            (f"https://{sandbox.OTHER_HOST}/only-other", 200, "other page"),
            (f"https://{host}/only-other", 404, ""),
            (f"https://{host}/moved", 302, ""),
        ]
        for url, status, text in cases:
            with self.subTest(url=url):
                result = self.curl("-w", "\n%{http_code}", url)
                self.assertEqual(result.returncode, 0, result.stderr)
                body, _, code = result.stdout.rpartition("\n")
                self.assertEqual(int(code), status)
                self.assertIn(text, body)
        seen = [(r.host, r.port, r.tls, r.path) for r in self.service.requests()]
        self.assertIn((f"sub.{host}", 8443, True, "/prefix/a?b=c"), seen)
        self.assertIn((host, 80, False, "/prefix/x"), seen)

    def test_reports_are_kept_with_their_origin(self) -> None:
        self.curl("-X", "POST", "-H", "Origin: https://other.example", "--data", '{"a": 1}',
                  f"https://{sandbox.OTHER_HOST}/__report")
        self.curl("-X", "POST", "--data", "not json", self.desktop.url("/__report"))
        reports = [(r.host, r.origin, r.data) for r in self.service.reports()]
        self.assertEqual(reports, [(sandbox.OTHER_HOST, "https://other.example", {"a": 1}),
                                   (self.desktop.host, None, "not json")])

    def test_default_browser_double_records_what_it_opens(self) -> None:
        urls = ["https://other.example/opened?x=1", "http://other.example/plain",
                "mailto:someone@other.example"]
        for url in urls:
            result = subprocess.run(["gio", "open", url], env=self.env, capture_output=True,
                                    text=True, timeout=20)
            self.assertEqual(result.returncode, 0, result.stderr)
        got = sandbox.wait_until(lambda: len(self.desktop.browser_opened()) == len(urls), 10)
        self.assertTrue(got, self.desktop.browser_opened())
        self.assertEqual(sorted(self.desktop.browser_opened()), sorted(urls))

    def test_notification_daemon_double_answers(self) -> None:
        import os

        import dbus  # Debian's python3-dbus, pulled in by python3-dbusmock
        from dbus.mainloop.glib import DBusGMainLoop
        from gi.repository import GLib

        # A connection of its own, attached to GLib's loop, to receive the double's signal.
        bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"],
                                     mainloop=DBusGMainLoop())
        daemon = bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
        notifications = dbus.Interface(daemon, "org.freedesktop.Notifications")
        clicked = []
        notifications.connect_to_signal("ActionInvoked", lambda i, a: clicked.append((i, a)))
        ident = notifications.Notify("Quorvane", 0, "", "Quorvane", "", ["default", "Open"],
                                     {"desktop-entry": "com.quorvane.app"}, -1)
        self.assertEqual(self.desktop.notification_ids()[-1], int(ident))
        shown = self.desktop.notifications()[-1]
        self.assertEqual((shown["app_name"], shown["summary"], shown["actions"],
                          shown["hints"]),
                         ("Quorvane", "Quorvane", ["default", "Open"],
                          {"desktop-entry": "com.quorvane.app"}))
        self.desktop.click_notification(int(ident))
        context = GLib.MainContext.default()
        deadline = time.monotonic() + 5
        while not clicked and time.monotonic() < deadline:
            context.iteration(False)
            time.sleep(0.01)
        self.assertEqual(clicked, [(int(ident), "default")])

    def test_web_engine_trusts_the_double_and_gets_real_clicks(self) -> None:
        # A bare WebKit view: it resolves and trusts the double as the shell will, and the
        # harness's clicks reach the page with the keys held (the link tests rely on both).
        clicks = self.desktop.url("/e2e/clicks")
        self.service.set_page("/e2e/clicks", harness.REPORT_JS + """
            <style>html, body { margin: 0; height: 100%; }</style>
            <body><script>
            report({ event: 'load', href: location.href });
            document.addEventListener('click', (e) => report({ event: 'click', ctrl: e.ctrlKey,
              shift: e.shiftKey, alt: e.altKey, button: e.button, trusted: e.isTrusted }));
            </script></body>""")
        page = sandbox.Shell(self.desktop, "/usr/bin/python3",
                             [str(sandbox.HERE / "webkit_page.py"), clicks, "WebKit page"],
                             name="webkit-page")
        try:
            report = self.service.wait_for_report(lambda r: harness.is_load(r, clicks), 30)
            self.assertIsNotNone(report, page.output())
            window = page.wait_for_window("WebKit page")
            x = sandbox.X(self.desktop.display)
            for keys in ((), ("ctrl",), ("shift",), ("ctrl", "shift")):
                with self.subTest(keys=keys):
                    before = self.service.report_count()
                    x.click(window, 100, 100, modifiers=keys)
                    got = self.service.wait_for_report(
                        lambda r: isinstance(r.data, dict) and r.data.get("event") == "click",
                        5, after=before)
                    self.assertIsNotNone(got, "the click did not reach the page")
                    self.assertEqual(got.data, {"event": "click", "ctrl": "ctrl" in keys,
                                                "shift": "shift" in keys, "alt": False,
                                                "button": 0, "trusted": True})
        finally:
            page.stop()


if __name__ == "__main__":
    harness.main()
