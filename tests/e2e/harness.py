#!/usr/bin/python3
"""What the end-to-end test files share: options, one sandbox and shell per test class, pages.

A test file is run as ``/usr/bin/python3 test_x.py --shell PATH [--origin URL] [--artifacts DIR]
[unittest options]``; `main()` enters the sandbox (re-executing the file inside it) and runs
the file's test classes there. Each `ShellCase` class starts one desktop and one shell for all
of its tests and ends both afterwards; failures leave the shell's output and a screenshot in
the artifacts directory.

Pages see nothing of the test: they are served by the service double and tell the test what
they see by posting to ``/__report``. Where a page has no script of ours (the built-in startup
page), the test reads it through the web engine's remote inspector (inspector.py).
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import signal
import sys
import time
import unittest
from typing import Any, Callable, Optional

import inspector
import sandbox
from service_double import Report, Request

INSPECTOR = "127.0.0.1:9222"


class Options:
    shell: Optional[str] = None
    origin: str = sandbox.DEFAULT_ORIGIN
    artifacts: Optional[str] = None
    development_csp: bool = False
    app_identifier: str = "com.quorvane.app"


options = Options()

# Loaded by every test page: `report(data)` posts to the double of the page's own origin.
REPORT_JS = """
<script>
window.report = (data) => fetch('/__report', { method: 'POST', body: JSON.stringify(data) });
window.pageState = () => ({
  href: location.href,
  top: window.top === window,
  bridge: typeof window.__QUORVANE_BRIDGE__,
  startup: typeof window.__QUORVANE_STARTUP__,
  native: typeof window.__QUORVANE_MERIVO_NATIVE__,
});
</script>
"""

# A page that reports its own load; every path under /e2e/ on every host serves it.
PLAIN_PAGE = ("<!doctype html><meta charset='utf-8'><title>e2e page</title>" + REPORT_JS +
              "<body><p>e2e page</p><script>report(Object.assign({ event: 'load' }, "
              "pageState()));</script></body>")


def is_load(report: Report, href: Optional[str] = None,
            contains: Optional[str] = None) -> bool:
    data = report.data
    if not isinstance(data, dict) or data.get("event") != "load":
        return False
    if href is not None and data.get("href") != href:
        return False
    return contains is None or contains in str(data.get("href"))


class ShellCase(unittest.TestCase):
    """One sandbox and one running shell for all tests of a class.

    Subclasses may override `prepare_service` (called before the shell starts) and set
    `open_dashboard = False` to keep the startup page's own state.
    """

    open_dashboard = True
    desktop: sandbox.Desktop
    shell: sandbox.Shell
    window: int
    x: sandbox.X
    _page: Optional[inspector.Page] = None

    @classmethod
    def prepare_service(cls, service) -> None:
        pass

    @classmethod
    def setUpClass(cls) -> None:
        if not options.shell:
            raise unittest.SkipTest("no --shell given")
        artifacts = (pathlib.Path(options.artifacts) / cls.__name__) if options.artifacts \
            else None
        cls.desktop = sandbox.Desktop(origin=options.origin,
                                      artifacts=str(artifacts) if artifacts else None)
        cls.x = sandbox.X(cls.desktop.display)
        try:
            cls.desktop.service.set_page("/e2e/*", PLAIN_PAGE)
            cls.prepare_service(cls.desktop.service)
            cls.shell = sandbox.Shell(cls.desktop, options.shell,
                                      extra_env={"WEBKIT_INSPECTOR_HTTP_SERVER": INSPECTOR})
            cls.window = cls.shell.wait_for_window()
            if cls.open_dashboard:
                loaded = cls.desktop.service.wait_for_report(
                    lambda r: is_load(r, cls.desktop.url("/dashboard")), 30)
                if loaded is None:
                    raise AssertionError("the dashboard did not load within 30 s; requests: " +
                                         cls.describe_requests() + "\n" + cls.shell.output())
        except BaseException:
            cls._teardown(failed=True)
            raise

    @classmethod
    def tearDownClass(cls) -> None:
        cls._teardown(failed=False)

    @classmethod
    def _teardown(cls, failed: bool) -> None:
        if cls._page is not None:
            cls._page.close()
            cls._page = None
        shell = getattr(cls, "shell", None)
        report = None
        if shell is not None:
            if failed:
                cls.desktop.screenshot("failure.png")
            shell.stop()
            cls.desktop.save_artifact("shell.log", shell.output().encode())
            report = shell.sanitizer_report()
        desktop = getattr(cls, "desktop", None)
        if desktop is not None:
            desktop.close()
        if report is not None and not failed:
            raise AssertionError(f"the sanitizers reported on the shell:\n{report}")

    def run(self, result=None):
        # Keep what the screen showed when a test failed.
        before = len(result.failures) + len(result.errors) if result else 0
        outcome = super().run(result)
        if result is not None and len(result.failures) + len(result.errors) > before:
            self.desktop.screenshot(f"{self.id().rsplit('.', 1)[-1]}.png")
        return outcome

    # ---- reading state ------------------------------------------------------------------

    @classmethod
    def describe_requests(cls) -> str:
        return json.dumps([f"{r.method} {'https' if r.tls else 'http'}://{r.host}:{r.port}"
                           f"{r.path}" for r in cls.desktop.service.requests()], indent=1)

    def requests_for(self, marker: str) -> list[Request]:
        return self.desktop.service.requests(lambda r: marker in r.path)

    def wait_report(self, predicate: Callable[[Report], bool], timeout: float = 10,
                    what: str = "a report", after: int = 0) -> Report:
        """The first report from index `after` on that `predicate` accepts."""
        found = self.desktop.service.wait_for_report(predicate, timeout, after=after)
        if found is None:
            self.fail(f"no {what} within {timeout} s; requests:\n{self.describe_requests()}")
        return found

    def wait_load(self, href: str, timeout: float = 10) -> Report:
        return self.wait_report(lambda r: is_load(r, href), timeout, f"load of {href}")

    def page(self, predicate: Optional[Callable[[dict], bool]] = None,
             timeout: float = 20) -> inspector.Page:
        """The inspector session with the main window's page (kept across tests)."""
        cls = type(self)
        if cls._page is not None:
            try:
                cls._page.evaluate("1", timeout=3)
                return cls._page
            except (inspector.InspectorError, OSError):
                cls._page.close()
                cls._page = None
        cls._page = inspector.connect(INSPECTOR, predicate or (lambda p: True), timeout)
        return cls._page

    def page_showing(self, href: str, timeout: float = 20) -> inspector.Page:
        """The inspector session with the main window's page once it shows the document at
        `href`: a session kept from before a navigation may still answer for the document it
        left (until the engine lets that one go), so it is dropped for a fresh one."""
        cls = type(self)
        deadline = time.monotonic() + timeout
        seen = None
        while time.monotonic() < deadline:
            scheme = href.split(":", 1)[0] + ":"
            page = self.page(lambda p: p["url"].startswith(scheme), max(0.1, deadline - time.monotonic()))
            seen = page.evaluate("location.href")
            if seen == href:
                return page
            page.close()
            cls._page = None
            time.sleep(0.1)
        self.fail(f"no inspector session showing {href} within {timeout} s; the last showed {seen}")

    def evaluate(self, expression: str, timeout: float = 10, *,
                 user_gesture: bool = False) -> Any:
        return self.page().evaluate(expression, timeout, user_gesture=user_gesture)

    def back_to_startup_page(self) -> inspector.Page:
        """Sends the main window back to the startup page the way only the shell does (pages
        cannot send it there): its web process ends, and the shell reopens the startup page.
        Returns the inspector session with it."""
        cls = type(self)
        killed = set(sandbox.web_processes(self.shell.pid))
        for pid in killed:
            os.kill(pid, signal.SIGKILL)
        sandbox.wait_until(lambda: not killed & set(sandbox.web_processes(self.shell.pid)), 10)

        def startup_page() -> Optional[inspector.Page]:
            # The ended process's page may still be listed for a moment.
            if cls._page is not None:
                cls._page.close()
                cls._page = None
            try:
                page = self.page(lambda p: p["url"].startswith("quorvane:"), timeout=3)
                if page.evaluate("location.protocol", timeout=3) == "quorvane:":
                    return page
            except (inspector.InspectorError, OSError):
                pass
            return None

        page = sandbox.wait_until(startup_page, 30, 0.2)
        if page is None:
            self.fail("the shell did not go back to the startup page")
        return page

    def current_href(self) -> str:
        return self.evaluate("location.href")

    def goto(self, url: str, timeout: float = 10) -> None:
        """Moves the main window to `url` as the page's own script would, and waits for it."""
        self.evaluate(f"location.assign({json.dumps(url)})")
        self.wait_load(url, timeout)
        deadline = time.monotonic() + timeout
        while self.current_href() != url:
            if time.monotonic() > deadline:
                self.fail(f"the main window does not show {url}")
            time.sleep(0.05)

    def painted(self, page: Optional[inspector.Page] = None) -> None:
        """Waits until the page the main window shows has drawn a frame (a navigation keeps
        the previous picture on screen until then), so that a screenshot shows it."""
        (page or self.page()).evaluate_async(
            "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))")
        time.sleep(0.2)

    def settle(self, seconds: float = 0.6) -> None:
        """Gives a request that should have no effect the time it would need to show one."""
        time.sleep(seconds)

    def assert_single_window(self) -> None:
        windows = self.x.top_level_windows()
        self.assertEqual([w["name"] for w in windows], ["Quorvane"],
                         f"expected only the main window on screen, found {windows}")

    def assert_browser_opened(self, expected: list[str]) -> None:
        self.assertEqual(self.desktop.browser_opened(), expected,
                         "URLs handed to the system browser")


def main() -> None:
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--shell")
    parser.add_argument("--origin", default=sandbox.DEFAULT_ORIGIN)
    parser.add_argument("--artifacts")
    parser.add_argument("--development-csp", action="store_true")
    parser.add_argument("--app-identifier", default=Options.app_identifier)
    known, rest = parser.parse_known_args()
    if os.environ.get(sandbox.STAGE_ENV) is None:
        # Absolute paths survive the re-execution from another working directory.
        for i, value in enumerate(sys.argv):
            if value in (known.shell, known.artifacts) and value:
                sys.argv[i] = os.path.abspath(value)
        os.environ["QUORVANE_SERVICE_ORIGIN"] = known.origin
    sandbox.enter()
    options.shell = os.path.abspath(known.shell) if known.shell else None
    options.origin = known.origin
    options.artifacts = os.path.abspath(known.artifacts) if known.artifacts else None
    options.development_csp = known.development_csp
    options.app_identifier = known.app_identifier
    unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2)
