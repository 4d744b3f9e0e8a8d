#!/usr/bin/python3
"""The built-in startup page in the real shell: how it is served, what its policy lets it do,
its readiness probe, the way on to the dashboard, and the bridge's refusal of its calls.

The service answers the readiness probe with 503 here, so the page stays in its failed state;
the tests read it through the web engine's remote inspector, since it carries no script of
ours."""

import base64
import hashlib
import json
import time

import harness
import inspector
import sandbox
from service_double import DASHBOARD_HTML, Answer

STARTUP = "quorvane://localhost/"
DEV_CONNECT = ("http://localhost:* http://127.0.0.1:* http://[::1]:* https://localhost:* "
               "https://127.0.0.1:* https://[::1]:*")

# A well-formed sign-in URL: allowed for a dashboard page, so only the caller can refuse it.
SIGN_IN_QUERY = ("state=AAAAAAAAAAAAAAAAAAAAAA&provider=google"
                 "&challenge=BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB")


def expected_policy(origin: str, development: bool) -> str:
    script = (sandbox.SOURCE_DIR / "startup" / "startup.js").read_bytes()
    digest = base64.b64encode(hashlib.sha256(script).digest()).decode()
    connect = origin + (" " + DEV_CONNECT if development else "")
    return "; ".join([
        "default-src 'none'",
        f"script-src 'self' 'sha256-{digest}'",
        "style-src 'self'",
        "img-src 'self'",
        f"connect-src {connect}",
        "base-uri 'none'",
        "form-action 'none'",
        "frame-ancestors 'none'",
    ])


FAILED_STATE = """(() => ({
  status: !document.querySelector('h1').hidden,
  retry: !document.querySelector('button').hidden,
  enabled: !document.querySelector('button').disabled,
  busy: document.querySelector('main').getAttribute('aria-busy'),
}))()"""


class StartupPageTest(harness.ShellCase):
    open_dashboard = False

    @classmethod
    def prepare_service(cls, service) -> None:
        service.set_health(503)

    def setUp(self) -> None:
        self.desktop.service.set_health(503)
        self.desktop.clear_browser_record()
        self.startup = self.show_startup_page()

    def show_startup_page(self) -> inspector.Page:
        page = self.page(lambda p: p["url"].startswith("quorvane:"))
        if not self._href(page).startswith(STARTUP):
            # Pages cannot send the window there; the shell goes back when the page is lost.
            page = self.back_to_startup_page()
        self.assertTrue(sandbox.wait_until(lambda: self._failed_state(page), 15),
                        "the startup page did not reach its failed state")
        return page

    @staticmethod
    def _href(page: inspector.Page) -> str:
        try:
            return page.evaluate("location.href", timeout=3)
        except inspector.InspectorError:
            return ""

    def _failed_state(self, page: inspector.Page) -> bool:
        if not self._href(page).startswith(STARTUP):
            return False
        try:
            state = page.evaluate(FAILED_STATE, timeout=3)
        except inspector.InspectorError:
            return False
        return state == {"status": True, "retry": True, "enabled": True, "busy": "false"}

    def test_served_with_the_content_security_policy_and_types(self) -> None:
        page = self.startup
        page.send("Network.enable")
        try:
            page.send("Page.reload")
            seen = {}
            deadline = time.monotonic() + 10
            while len(seen) < 4 and time.monotonic() < deadline:
                event = page.wait_event("Network.responseReceived",
                                        lambda p: p["response"]["url"].startswith(STARTUP),
                                        timeout=max(0.1, deadline - time.monotonic()))
                if event:
                    seen[event["response"]["url"]] = event["response"]
        finally:
            page.send("Network.disable")
        cases = [
            ("", "text/html"),
            ("startup.js", "text/javascript"),
            ("startup.css", "text/css"),
            ("quorvane.svg", "image/svg+xml"),
        ]
        for path, mime in cases:
            with self.subTest(path=path):
                response = seen.get(STARTUP + path)
                self.assertIsNotNone(response, f"no response for /{path}; saw {list(seen)}")
                self.assertEqual(response["status"], 200)
                self.assertIn(response["mimeType"],
                              (mime, "application/javascript") if mime == "text/javascript"
                              else (mime,))
                # Every file is taken as the type given and asked for again at each load.
                file_headers = {k.lower(): v for k, v in response["headers"].items()}
                self.assertEqual(file_headers.get("x-content-type-options"), "nosniff", file_headers)
                self.assertEqual(file_headers.get("cache-control"), "no-store", file_headers)
        headers = {k.lower(): v for k, v in seen[STARTUP]["headers"].items()}
        self.assertEqual(headers.get("content-security-policy"),
                         expected_policy(harness.options.origin, harness.options.development_csp))

    def test_policy_is_enforced_on_the_page(self) -> None:
        page = self.startup
        cases = [
            # (URL the page fetches, whether the policy lets the request leave)
            (self.desktop.url("/e2e/csp-service"), True),
            (f"https://{sandbox.OTHER_HOST}/e2e/csp-other", False),
            (self.desktop.url("/e2e/csp-port", port=8443), False),
            (self.desktop.url("/e2e/csp-http", scheme="http"), False),
        ]
        for url, allowed in cases:
            with self.subTest(url=url):
                marker = url.split("/e2e/", 1)[1]
                page.evaluate_async(f"fetch({json.dumps(url)}, {{ cache: 'no-store' }})"
                                    ".then(() => 'answered', () => 'failed')")
                if allowed:
                    self.assertTrue(sandbox.wait_until(lambda: self.requests_for(marker), 5),
                                    self.describe_requests())
                else:
                    self.settle(0.3)
                    self.assertEqual(self.requests_for(marker), [], self.describe_requests())
        inline = ("(() => { const s = document.createElement('script');"
                  " s.textContent = 'window.inlineRan = true;'; document.head.append(s);"
                  " return window.inlineRan === true; })()")
        self.assertFalse(page.evaluate(inline), "an inline script ran on the startup page")

    def test_probe_is_a_credentialless_cross_origin_head(self) -> None:
        probes = self.desktop.service.requests(lambda r: r.path == "/api/health/ready")
        self.assertTrue(probes, self.describe_requests())
        for probe in probes:
            with self.subTest(time=probe.time):
                self.assertEqual(probe.method, "HEAD")
                self.assertEqual(probe.host, self.desktop.host)
                self.assertEqual(probe.port, 443)
                self.assertEqual(probe.header("origin"), "quorvane://localhost")
                self.assertIsNone(probe.header("cookie"))
                self.assertIsNone(probe.header("referer"))

    def test_bridge_refuses_every_command(self) -> None:
        sign_in = self.desktop.url(f"/en/auth/native-bridge?{SIGN_IN_QUERY}")
        calls = [
            ("open_native_oauth", {"url": sign_in}),
            ("read_native_oauth_callback", {"state": "AAAAAAAAAAAAAAAAAAAAAA"}),
            ("show_desktop_notification", {"binding": "b", "messageId": "m", "path": "/"}),
            ("read_desktop_notification", {"binding": "b"}),
            ("ack_desktop_notification", {"binding": "b", "id": 1}),
        ]
        for command, args in calls:
            with self.subTest(command=command):
                with self.assertRaises(inspector.ScriptError) as refused:
                    self.startup.evaluate_async(
                        f"window.__QUORVANE_BRIDGE__.invoke({json.dumps(command)}, "
                        f"{json.dumps(args)})")
                self.assertEqual(refused.exception.description,
                                 f"Command {command} not allowed by ACL")
        self.settle(0.5)
        self.assert_browser_opened([])

    def test_page_on_its_way_out_borrows_no_rights(self) -> None:
        # While the dashboard is still loading, the startup page is the committed document:
        # a call it makes then is judged by its own URL, not by the one being loaded.
        service = self.desktop.service
        sign_in = self.desktop.url(f"/en/auth/native-bridge?{SIGN_IN_QUERY}")
        dashboard = self.desktop.url("/dashboard")
        loads = service.report_count()
        service.set_answer("/dashboard", Answer(body=DASHBOARD_HTML.encode(), delay=2.0))
        try:
            outcome = self.startup.evaluate_async(
                f"(() => {{ location.replace({json.dumps(dashboard)});"
                " return new Promise((resolve) => setTimeout(resolve, 300)).then(() =>"
                " window.__QUORVANE_BRIDGE__.invoke('open_native_oauth',"
                f" {{ url: {json.dumps(sign_in)} }})).then((v) => ['resolved', v],"
                " (e) => ['rejected', String(e)]); })()", timeout=5)
        finally:
            service.set_answer("/dashboard", Answer(body=DASHBOARD_HTML.encode()))
            loaded = service.wait_for_report(lambda r: harness.is_load(r, dashboard), 15,
                                             after=loads)
        self.assertEqual(outcome, ["rejected", "Command open_native_oauth not allowed by ACL"])
        self.assertIsNotNone(loaded, "the dashboard did not load after the call")
        self.assert_browser_opened([])

    def test_the_failed_state_probes_again_by_itself(self) -> None:
        # Nothing is clicked and the network does not change: the page probes again on its own
        # a minute later, and goes on to the dashboard once the service is ready.
        last = self.desktop.service.requests(lambda r: r.path == "/api/health/ready")[-1].time
        self.desktop.service.set_health(204)
        loaded = self.desktop.service.wait_for_report(
            lambda r: harness.is_load(r, self.desktop.url("/dashboard")), 75,
            after=self.desktop.service.report_count())
        self.assertIsNotNone(loaded, "the failed state did not probe again within 75 s")
        probe = self.desktop.service.requests(lambda r: r.path == "/api/health/ready")[-1]
        self.assertGreater(probe.time - last, 50, "it probed again too soon")

    def test_retry_click_opens_the_dashboard_once_ready(self) -> None:
        page = self.startup
        self.desktop.service.set_health(204)
        entries = page.evaluate("history.length")
        box = page.evaluate("(() => { const r = document.querySelector('button')"
                            ".getBoundingClientRect(); return { x: r.x + r.width / 2,"
                            " y: r.y + r.height / 2, inner: window.innerHeight }; })()")
        geometry = self.x.geometry(self.window)
        top = geometry["height"] - box["inner"]  # any title bar drawn by the window itself
        self.x.click(self.window, int(box["x"]), int(box["y"] + top))
        self.wait_load(self.desktop.url("/dashboard"), 15)
        dashboard = self.page_showing(self.desktop.url("/dashboard"))
        self.painted(dashboard)
        self.desktop.screenshot("dashboard.png")
        # Replaced, not pushed: going back does not return to the startup page.
        self.assertEqual(dashboard.evaluate("history.length"), entries)


if __name__ == "__main__":
    harness.main()
