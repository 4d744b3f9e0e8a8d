#!/usr/bin/python3
"""Where the main window may go, in the real shell: top-level navigations (allowed or
cancelled), requests for a new window (the main window navigates, the system browser opens,
or nothing happens), and link clicks that ask for a new window (nothing happens).

Every case starts from a fresh page of the service. A navigation that happened shows as a
load report of the new page; one that was cancelled leaves the same document where it was
(its request may have gone out: the main frame's document is decided on its response) and
nothing handed to the browser double. Requests for a new window are made from real clicks:
the shell acts on one only when the user asked for it."""

import json

import harness
import sandbox
from service_double import Answer

STARTUP = "quorvane://localhost"


class NavigationTest(harness.ShellCase):
    case = 0

    @classmethod
    def prepare_service(cls, service) -> None:
        cls.add_redirects(service)

    @classmethod
    def add_redirects(cls, service) -> None:
        service.set_answer("/e2e/redirect-in", Answer(
            status=302, headers={"Location": "/e2e/redirected-in"}))
        service.set_answer("/e2e/redirect-off", Answer(
            status=302, headers={"Location": f"https://{sandbox.OTHER_HOST}/e2e/redirected-off"}))

    def setUp(self) -> None:
        self.desktop.clear_browser_record()

    def fresh_page(self) -> str:
        """Moves the main window to a new page of the service and returns its URL. The page
        carries a mark that only this document has."""
        type(self).case += 1
        self.desktop.clear_browser_record()
        url = self.desktop.url(f"/e2e/base?case={self.case}")
        self.goto(url)
        self.evaluate(f"window.__e2e_document = {self.case}")
        self.add_redirects(self.desktop.service)
        return url

    def navigate(self, how: str, target: str) -> None:
        """Starts a top-level navigation from the page, as its own script would."""
        if how == "location":
            script = f"location.assign({json.dumps(target)})"
        elif how == "form":
            script = (f"(() => {{ const f = document.createElement('form'); f.method = 'get';"
                      f" f.action = {json.dumps(target)}; document.body.append(f); f.submit();"
                      f" }})()")
        elif how == "blob":
            script = ("location.assign(URL.createObjectURL(new Blob(['<p>blob</p>'],"
                      " { type: 'text/html' })))")
        else:
            raise ValueError(how)
        self.evaluate(script)

    def assert_stayed(self, base: str, marker: str | None) -> None:
        self.settle()
        self.assertEqual(self.current_href(), base, "the page did not stay where it was")
        self.assertEqual(self.evaluate("window.__e2e_document"), self.case,
                         "the page was replaced")
        if marker:
            self.assertEqual(self.desktop.service.reports(
                lambda r: harness.is_load(r, contains=marker) and r.data.get("top")), [],
                "the target was shown as the top-level document")
        self.assert_browser_opened([])
        self.assert_single_window()

    def test_allowed_navigations(self) -> None:
        host = self.desktop.host
        cases = [
            # (how, target, the page that loads)
            ("location", f"https://{host}/e2e/allowed-path", f"https://{host}/e2e/allowed-path"),
            ("location", f"https://{host}/e2e/allowed-query?a=1&b=%20",
             f"https://{host}/e2e/allowed-query?a=1&b=%20"),
            ("location", f"https://{host}/e2e/allowed-fragment#part",
             f"https://{host}/e2e/allowed-fragment#part"),
            ("location", f"https://{host}:443/e2e/allowed-port",
             f"https://{host}/e2e/allowed-port"),
            ("form", f"https://{host}/e2e/allowed-form", f"https://{host}/e2e/allowed-form?"),
            ("location", f"https://{host}/e2e/redirect-in", f"https://{host}/e2e/redirected-in"),
        ]
        for how, target, loaded in cases:
            with self.subTest(how=how, target=target):
                self.fresh_page()
                self.navigate(how, target)
                self.wait_load(loaded)
                self.assert_browser_opened([])

    def probes(self) -> int:
        return len(self.desktop.service.requests(lambda r: r.path == "/api/health/ready"))

    def test_pages_cannot_send_the_window_to_the_startup_page(self) -> None:
        # Only the shell goes there (at start, and when a page is lost): a page that asks stays
        # where it is, its state intact, and the startup page neither shows nor probes.
        for target in (f"{STARTUP}/", f"{STARTUP}", f"{STARTUP}/index.html",
                       f"{STARTUP}/index.html#top", f"{STARTUP}/index.html#unavailable"):
            with self.subTest(target=target):
                base = self.fresh_page()
                probes = self.probes()
                self.navigate("location", target)
                self.assert_stayed(base, None)
                self.assertEqual(self.probes(), probes, "the startup page probed")

    def test_cancelled_navigations(self) -> None:
        host, other = self.desktop.host, sandbox.OTHER_HOST
        cases = [
            # (how, target, path the double would see if it went through)
            ("location", f"http://{host}/e2e/cancel-http", "/e2e/cancel-http"),
            ("location", f"https://{host}:8443/e2e/cancel-port", "/e2e/cancel-port"),
            ("location", f"https://sub.{host}/e2e/cancel-sub", "/e2e/cancel-sub"),
            ("location", f"https://{other}/e2e/cancel-other", "/e2e/cancel-other"),
            ("location", f"https://user@{host}/e2e/cancel-user", "/e2e/cancel-user"),
            ("location", f"https://user:secret@{host}/e2e/cancel-pass", "/e2e/cancel-pass"),
            ("form", f"https://{other}/e2e/cancel-form", "/e2e/cancel-form"),
            ("location", f"https://{host}/e2e/redirect-off", "/e2e/redirected-off"),
            ("location", "data:text/html,<p>data</p>", None),
            ("blob", "", None),
            ("location", f"{STARTUP}/?query", None),
            ("location", f"{STARTUP}/index.html?", None),
            ("location", f"{STARTUP}/startup.js", None),
        ]
        for how, target, marker in cases:
            with self.subTest(how=how, target=target):
                base = self.fresh_page()
                self.navigate(how, target)
                self.assert_stayed(base, marker)

    def test_documents_without_a_response_do_not_stay(self) -> None:
        # about:blank and about:srcdoc commit with no response to decide on, and WebKit does
        # not say before they commit whether they are for the top level: the window goes back
        # to the page it left (here served "no-store", so loaded again), never through the
        # startup page.
        for target in ("about:blank", "about:srcdoc", "about:blank#x"):
            with self.subTest(target=target):
                base = self.fresh_page()
                probes, loads = self.probes(), self.desktop.service.report_count()
                self.navigate("location", target)
                self.wait_report(lambda r: harness.is_load(r, base), 10, f"{base} again",
                                 after=loads)
                self.settle()
                self.assertEqual(self.current_href(), base)
                self.assertEqual(self.probes(), probes, "the startup page was shown")
                self.assert_browser_opened([])
                self.assert_single_window()

    def test_frames_are_not_held_to_the_window_rules(self) -> None:
        # Only the top-level document follows the main window's rules; a page may embed
        # frames from anywhere its own policy allows.
        host, other = self.desktop.host, sandbox.OTHER_HOST
        frames = [f"https://{other}/e2e/frame-other", f"https://sub.{host}/e2e/frame-sub",
                  f"https://{host}/e2e/frame-same"]
        self.desktop.service.set_page("/e2e/framed", harness.REPORT_JS + "".join(
            f"<iframe src='{url}'></iframe>" for url in frames) +
            "<script>report(Object.assign({ event: 'load' }, pageState()));</script>")
        self.fresh_page()
        self.goto(self.desktop.url("/e2e/framed"))
        for url in frames:
            with self.subTest(frame=url):
                report = self.desktop.service.wait_for_report(lambda r: harness.is_load(r, url),
                                                              10)
                self.assertIsNotNone(report, f"the frame {url} did not load; requests:\n"
                                     f"{self.describe_requests()}")
                self.assertFalse(report.data["top"])
        self.assertEqual(self.current_href(), self.desktop.url("/e2e/framed"))
        self.assert_browser_opened([])

    def test_new_window_requests(self) -> None:
        host, other = self.desktop.host, sandbox.OTHER_HOST
        cases = [
            # (requested URL, page the main window shows afterwards or None, browser opens)
            (f"https://{host}/e2e/opened-here?x=1", f"https://{host}/e2e/opened-here?x=1", []),
            (f"https://{other}/e2e/external", None, [f"https://{other}/e2e/external"]),
            (f"https://{other}:8443/e2e/external-port", None,
             [f"https://{other}:8443/e2e/external-port"]),
            (f"https://user@{other}/e2e/external-user", None, []),
            (f"http://{other}/e2e/external-http", None, []),
            # Not the service's origin, but an https link: the browser's to open.
            (f"https://{host}:8443/e2e/opened-port", None, [f"https://{host}:8443/e2e/opened-port"]),
            ("mailto:someone@other.example", None, []),
            (f"{STARTUP}/", None, []),
            ("about:blank", None, []),
        ]
        for requested, shown, opened in cases:
            with self.subTest(requested=requested):
                base = self.click_page("/e2e/opener", opener_page(requested))
                result = self.wait_report(
                    lambda r: isinstance(r.data, dict) and r.data.get("event") == "opened"
                    and r.data.get("case") == self.case, 5, "the page's window.open")
                self.assertTrue(result.data["null"], "the page received a window object")
                if shown:
                    self.wait_load(shown)
                    self.assertEqual(self.current_href(), shown)
                else:
                    self.settle()
                    self.assertEqual(self.current_href(), base)
                if opened:
                    sandbox.wait_until(lambda: self.desktop.browser_opened(), 5)
                self.assert_browser_opened(opened)
                # The browser double is the only one to have asked for an external page.
                self.assertEqual(self.requests_for("/e2e/external"), [])
                self.assert_single_window()

    def click_page(self, path: str, html: str) -> str:
        """Shows `html` (a page whose whole surface takes the click) and clicks it as the user
        would; returns the page's URL."""
        type(self).case += 1
        self.desktop.clear_browser_record()
        page = self.desktop.url(f"{path}?case={self.case}")
        self.desktop.service.set_page(f"{path}?case={self.case}", html)
        self.goto(page)
        self.evaluate(f"window.__e2e_document = {self.case}")
        geometry = self.x.geometry(self.window)
        self.x.click(self.window, geometry["width"] // 2, geometry["height"] // 2)
        return page

    def test_new_window_requests_need_the_user(self) -> None:
        # Without an input event nothing opens; one click opens the browser at most once.
        other = sandbox.OTHER_HOST
        base = self.fresh_page()
        self.evaluate(f"""(() => {{
          for (let i = 0; i < 5; i++) window.open('https://{other}/e2e/no-gesture-' + i);
          window.open({json.dumps(self.desktop.url('/e2e/no-gesture-here'))});
        }})()""")
        self.assert_stayed(base, "/e2e/no-gesture")
        self.click_page("/e2e/opener", opener_page(f"https://{other}/e2e/flood", times=25))
        sandbox.wait_until(lambda: self.desktop.browser_opened(), 5)
        self.settle()
        self.assert_browser_opened([f"https://{other}/e2e/flood"])
        self.assert_single_window()

    def test_the_system_browser_is_started_with_a_startup_id(self) -> None:
        # The browser is started with a launch context of the window's display: on X11 the
        # desktop hands it a startup id (GLib 2.76 and later pass the same text on as
        # XDG_ACTIVATION_TOKEN), with which it may take the focus.
        external = f"https://{sandbox.OTHER_HOST}/e2e/external-startup-id"
        self.click_page("/e2e/opener-startup-id", opener_page(external))
        self.assertTrue(sandbox.wait_until(lambda: self.desktop.browser_environments(), 10),
                        "the browser double was not started")
        self.assertEqual(self.desktop.browser_opened(), [external])
        started = self.desktop.browser_environments()[0]
        self.assertTrue(started["DESKTOP_STARTUP_ID"] or started["XDG_ACTIVATION_TOKEN"], started)

    def test_link_clicks(self) -> None:
        host, other = self.desktop.host, sandbox.OTHER_HOST
        cases = [
            # (href, target attribute, base element's target, keys held, page loaded after)
            (f"https://{other}/e2e/link-blank", "_blank", None, (), None),
            (f"https://{host}/e2e/link-blank-same", "_blank", None, (), None),
            (f"http://{other}/e2e/link-blank-http", "_blank", None, (), None),
            ("mailto:someone@other.example", "_blank", None, (), None),
            ("tel:+420123456789", "_blank", None, (), None),
            (f"https://{other}/e2e/link-base", None, "_blank", (), None),
            (f"https://{other}/e2e/link-ctrl", None, None, ("ctrl",), None),
            (f"https://{host}/e2e/link-ctrl-same", None, None, ("ctrl",), None),
            (f"https://{other}/e2e/link-shift", None, None, ("shift",), None),
            (f"http://{other}/e2e/link-shift-http", None, None, ("shift",), None),
            ("mailto:someone@other.example", None, None, ("ctrl",), None),
            ("tel:+420123456789", None, None, ("shift",), None),
            # A plain click follows the navigation rules: another host is cancelled ...
            (f"https://{other}/e2e/link-plain-other", None, None, (), None),
            # ... and the service's own page is followed (which shows the clicks land).
            (f"https://{host}/e2e/link-plain-same", None, None, (), f"https://{host}/e2e/"
                                                                   "link-plain-same"),
        ]
        for href, target, base_target, keys, loaded in cases:
            with self.subTest(href=href, target=target, base=base_target, keys=keys):
                type(self).case += 1
                self.desktop.clear_browser_record()
                page = self.desktop.url(f"/e2e/link?case={self.case}")
                self.desktop.service.set_page(f"/e2e/link?case={self.case}",
                                              link_page(href, target, base_target))
                self.goto(page)
                self.evaluate(f"window.__e2e_document = {self.case}")
                geometry = self.x.geometry(self.window)
                self.x.click(self.window, geometry["width"] // 2, geometry["height"] // 2,
                             modifiers=keys)
                marker = href.split("/e2e/", 1)[1] if "/e2e/" in href else None
                if loaded:
                    self.wait_load(loaded)
                    self.assert_browser_opened([])
                else:
                    self.assert_stayed(page, marker and f"/e2e/{marker}")


def opener_page(requested: str, times: int = 1) -> str:
    """A page whose whole surface, clicked, asks `times` times for a new window on `requested`
    and reports whether window.open gave it a window."""
    return ("<!doctype html><meta charset='utf-8'><title>opener</title>" + harness.REPORT_JS +
            "<style>html, body { margin: 0; height: 100%; } button { position: fixed; inset: 0;"
            " width: 100%; }</style><body><button>open</button><script>"
            "document.querySelector('button').addEventListener('click', () => {"
            f" let opened = null; for (let i = 0; i < {times}; i++)"
            f" opened = opened || window.open({json.dumps(requested)});"
            # A beacon, as the main window may be on its way to another page.
            " navigator.sendBeacon('/__report', JSON.stringify({ event: 'opened',"
            " case: Number(new URLSearchParams(location.search).get('case')),"
            " null: opened === null })); });"
            "report(Object.assign({ event: 'load' }, pageState()));</script></body>")


def link_page(href: str, target: str | None, base_target: str | None) -> str:
    """A page whose whole surface is one link, so a click anywhere in the window hits it."""
    base = f"<base target='{base_target}'>" if base_target else ""
    target_attribute = f" target='{target}'" if target else ""
    return (f"<!doctype html><meta charset='utf-8'><title>link</title>{base}{harness.REPORT_JS}"
            "<style>html, body { margin: 0; height: 100%; } a { position: fixed; inset: 0;"
            " display: block; background: #334; color: #eee; font: 32px sans-serif; }</style>"
            f"<body><a href='{href}'{target_attribute}>link</a>"
            "<script>report(Object.assign({ event: 'load' }, pageState()));</script></body>")


if __name__ == "__main__":
    harness.main()
