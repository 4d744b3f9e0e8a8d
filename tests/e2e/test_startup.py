#!/usr/bin/python3
"""The built-in startup page in the real web view, against the service double.

The shell runs in the sandbox (tests/e2e/sandbox.py) and nothing in it knows it is tested. The
test reads the startup page the way assistive technology does, through the accessibility tree
over AT-SPI: the status line's text, the retry button's name and whether it is enabled, the
busy state of ``main`` and the page's language. It clicks with real pointer events (xdotool on
the Xvfb display) and counts readiness probes at the service double. Pages of the double report
what they see themselves (a fetch to the double). The window's "online" event comes from a real
network change: the sandbox starts without a default route (offline), and adding one makes the
web engine's network monitor report the network as available; the engine's remote inspector
(switched on by the test's environment) only tells when the engine has seen the change.

Run: test_startup.py --shell PATH [--origin URL] [--artifacts DIR] [unittest arguments]
"""

from __future__ import annotations

import argparse
import contextlib
import dataclasses
import os
import pathlib
import subprocess
import sys
import time
import unittest
from typing import Any, Callable, Iterator, Optional

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import inspector  # noqa: E402  (path set just above)
import sandbox  # noqa: E402

# Filled in by main() (or by a test module that imports this one).
OPTIONS = argparse.Namespace(shell=None, origin=sandbox.DEFAULT_ORIGIN, artifacts=None)

STARTUP_ORIGIN = "quorvane://localhost"
PROBE_PATH = "/api/health/ready"
PROBE_TIMEOUT = 8.0  # seconds after which the page gives up on an unanswered probe
INSPECTOR = "127.0.0.1:9333"  # the web engine's remote inspector, inside the sandbox

# The catalogue texts the tests expect on screen.
TEXTS = {
    "cs": ("Quorvane se nepodařilo načíst", "Zkusit znovu"),
    "en": ("Could not load Quorvane", "Try again"),
    "de": ("Quorvane konnte nicht geladen werden", "Erneut versuchen"),
    "pt": ("Não foi possível carregar o Quorvane", "Tentar novamente"),
    "zh": ("无法加载 Quorvane", "重试"),
    "ja": ("Quorvane を読み込めませんでした", "再試行"),
}

# A dashboard page that reports its address and history depth as soon as it runs.
HISTORY_DASHBOARD = """<!doctype html>
<html><head><meta charset="utf-8"><title>dashboard</title>
<script>
fetch('/__report', { method: 'POST', body: JSON.stringify({
  event: 'dashboard', href: location.href, historyLength: history.length }) });
</script></head><body><p>dashboard</p></body></html>
"""


def log(message: str) -> None:
    print(f"[startup] {message}", file=sys.stderr, flush=True)


# ---- the accessibility tree ----------------------------------------------------------------

_ATSPI = None


def atspi():
    global _ATSPI
    if _ATSPI is None:
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        _ATSPI = Atspi
    return _ATSPI


def glib():
    from gi.repository import GLib
    return GLib


@dataclasses.dataclass(frozen=True)
class PageState:
    """What the accessibility tree shows of the startup page."""

    locale: str               # the page's language (the html element's lang attribute)
    busy: bool                # main's busy state (aria-busy)
    status: Optional[str]     # the status line's text; None while it is hidden
    button: Optional[str]     # the retry button's name; None while it is hidden
    button_enabled: bool
    button_centre: Optional[tuple[int, int]]  # screen coordinates
    status_box: Optional[tuple[int, int, int, int]] = None  # x, y, width, height on screen

    @property
    def failed(self) -> bool:
        return (not self.busy and self.status is not None and self.button is not None
                and self.button_enabled)

    @property
    def probing_again(self) -> bool:
        return (self.busy and self.status is not None and self.button is not None
                and not self.button_enabled)

    @property
    def first_probe(self) -> bool:
        return self.busy and self.status is None and self.button is None


class StartupView:
    """The startup page of one running shell, found by the shell's process id."""

    def __init__(self, pid: int, describe: Callable[[], str] = lambda: "") -> None:
        self.pid = pid
        self._describe = describe
        self.last_error: Optional[Exception] = None

    def _application(self):
        Atspi = atspi()
        # Take in what the accessibility bus has sent meanwhile (registrations, changes), so
        # neither the cached tree nor the unread messages fall behind.
        context = glib().MainContext.default()
        while context.iteration(False):
            pass
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(index)
            if app is not None and app.get_process_id() == self.pid:
                # Read live values: nothing here runs a main loop to keep a cache current.
                app.clear_cache()
                return app
        return None

    @staticmethod
    def _find(node, accept: Callable[[Any], bool], depth: int = 0):
        if accept(node):
            return node
        if depth > 12:
            return None
        for index in range(node.get_child_count()):
            child = node.get_child_at_index(index)
            if child is None:
                continue
            found = StartupView._find(child, accept, depth + 1)
            if found is not None:
                return found
        return None

    def applications(self) -> str:
        """The accessible applications and their process ids, for failure messages."""
        try:
            desktop = atspi().get_desktop(0)
            apps = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
            return "applications: " + ", ".join(f"{a.get_name()} ({a.get_process_id()})"
                                                for a in apps if a is not None)
        except Exception as error:  # noqa: BLE001
            return f"applications unknown: {error}"

    def state(self) -> Optional[PageState]:
        """The page's state now; None while the startup page is not (or no longer) shown."""
        Atspi = atspi()
        try:
            app = self._application()
            if app is None:
                return None
            main = self._find(app, lambda n: n.get_role() == Atspi.Role.LANDMARK
                              and (n.get_attributes() or {}).get("tag") == "main")
            if main is None:
                self.last_error = LookupError("no main landmark in the tree")
                return None
            status = button = None
            centre = status_box = None
            enabled = False
            for index in range(main.get_child_count()):
                child = main.get_child_at_index(index)
                role = child.get_role()
                if role == Atspi.Role.STATUS_BAR:
                    status = Atspi.Text.get_text(child, 0, Atspi.Text.get_character_count(child))
                    box = child.get_extents(Atspi.CoordType.SCREEN)
                    status_box = (box.x, box.y, box.width, box.height)
                elif role == Atspi.Role.PUSH_BUTTON:
                    button = child.get_name()
                    enabled = child.get_state_set().contains(Atspi.StateType.ENABLED)
                    box = child.get_extents(Atspi.CoordType.SCREEN)
                    centre = (box.x + box.width // 2, box.y + box.height // 2)
            return PageState(locale=main.get_object_locale(),
                             busy=main.get_state_set().contains(Atspi.StateType.BUSY),
                             status=status, button=button, button_enabled=enabled,
                             button_centre=centre, status_box=status_box)
        except Exception as error:  # noqa: BLE001 - objects vanish while a page is replaced
            self.last_error = error
            return None

    def wait(self, accept: Callable[[PageState], bool], timeout: float,
             what: str) -> PageState:
        last: list[Optional[PageState]] = [None]

        def check() -> Optional[PageState]:
            state = self.state()
            last[0] = state
            return state if state is not None and accept(state) else None

        found = sandbox.wait_until(check, timeout, 0.1)
        if found is None:
            raise AssertionError(f"the startup page did not become {what} within {timeout} s; "
                                 f"last seen: {last[0]}; {self.applications()}; last error: "
                                 f"{self.last_error!r}\n"
                                 f"{self._describe()}")
        return found


# ---- the sandbox and the shell -------------------------------------------------------------


BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


class AccessibleDesktop(sandbox.Desktop):
    """The sandbox's desktop with the accessibility bus the shell's toolkit looks for.

    The bus is started here, before any shell, and lives as long as the display: left to
    activation on demand, it may come up only after this process first asks for it."""

    def __init__(self, **kwargs) -> None:
        super().__init__(**kwargs)
        try:
            # Its socket goes under the runtime directory (else ~/.cache/at-spi/bus_DISPLAY),
            # which must be the sandbox's own: every sandbox has a display :0 of its own.
            env = dict(os.environ, DISPLAY=self.display, HOME=str(self.home),
                       XDG_RUNTIME_DIR=str(self.home / "runtime"))
            self._spawn("a11y-bus", [BUS_LAUNCHER, "--launch-immediately", "--a11y=1"], env=env)
            if not sandbox.wait_until(self._accessibility_bus_address, 15, 0.1):
                raise sandbox.SandboxError("the accessibility bus did not start: " + (
                    self.work / "a11y-bus.log").read_text(errors="replace"))
            os.environ["AT_SPI_BUS_ADDRESS"] = self._accessibility_bus_address()
        except BaseException:
            self.close()
            raise

    @staticmethod
    def _accessibility_bus_address() -> str:
        result = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
             "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=10)
        if result.returncode != 0:
            return ""
        # "('unix:path=...,guid=...',)"
        return result.stdout.strip()[2:-3]

    def shell_environment(self) -> dict[str, str]:
        env = super().shell_environment()
        env.pop("NO_AT_BRIDGE", None)
        return env


def set_online(online: bool) -> None:
    """Gives the sandbox a default route (online) or takes it away (offline)."""
    present = "default" in subprocess.run(["ip", "route", "show", "default"],
                                          stdout=subprocess.PIPE, text=True).stdout
    if online and not present:
        subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
    elif not online and present:
        subprocess.run(["ip", "route", "del", "default"], check=True)


def stop_service(desktop: sandbox.Desktop) -> None:
    """Closes every listener of the double: connections to the service are refused."""
    desktop.service.close()


def restart_service(desktop: sandbox.Desktop) -> None:
    pki = desktop.work / "pki"
    for port in (sandbox.HTTPS_PORT, sandbox.OTHER_HTTPS_PORT):
        desktop.service.listen(sandbox.SANDBOX_ADDRESS, port, certfile=str(pki / "server.crt"),
                               keyfile=str(pki / "server.key"))
    desktop.service.listen(sandbox.SANDBOX_ADDRESS, sandbox.HTTP_PORT)


_DESKTOP: Optional[sandbox.Desktop] = None


def shared_desktop() -> sandbox.Desktop:
    """One desktop for the whole run: the accessibility bus lives as long as its display, so a
    second display would leave this process talking to a bus that has gone."""
    global _DESKTOP
    if _DESKTOP is None:
        _DESKTOP = AccessibleDesktop(origin=OPTIONS.origin, artifacts=OPTIONS.artifacts)
    return _DESKTOP


def close_shared_desktop() -> None:
    global _DESKTOP
    if _DESKTOP is not None:
        _DESKTOP.close()
        _DESKTOP = None


class ShellTestCase(unittest.TestCase):
    """The shared sandbox desktop; one shell per test (or per sub-case)."""

    desktop: sandbox.Desktop

    @classmethod
    def setUpClass(cls) -> None:
        if not OPTIONS.shell:
            raise unittest.SkipTest("no --shell given")
        cls.desktop = shared_desktop()

    def setUp(self) -> None:
        self.desktop.service.reset()
        set_online(False)

    @contextlib.contextmanager
    def running_shell(self, env: Optional[dict[str, str]] = None,
                      name: str = "shell") -> Iterator[StartupView]:
        """A shell that is stopped on leaving the block, whatever happens inside: a second
        shell started while the first runs would only hand over to it and end."""
        shell = sandbox.Shell(self.desktop, OPTIONS.shell, name=name, extra_env=env)
        try:
            shell.wait_for_window(timeout=60)
            yield StartupView(shell.pid, lambda: "shell output:\n" + shell.output()[-3000:])
        finally:
            shell.stop()
        report = shell.sanitizer_report()
        self.assertIsNone(report, f"the sanitizers reported on the shell:\n{report}")

    def probes(self) -> list[sandbox.service_double.Request]:
        return self.desktop.service.requests(
            lambda r: r.path.split("?", 1)[0] == PROBE_PATH)

    def wait_for_probes(self, count: int, timeout: float = 20) -> None:
        found = sandbox.wait_until(lambda: len(self.probes()) >= count, timeout)
        self.assertTrue(found, f"expected {count} readiness probes, saw {len(self.probes())}")

    def dashboard_loads(self) -> list[sandbox.service_double.Request]:
        return self.desktop.service.requests(
            lambda r: r.method == "GET" and r.path.split("?", 1)[0] == "/dashboard")

    def wait_for_report(self, event: str, timeout: float = 30):
        report = self.desktop.service.wait_for_report(
            lambda r: isinstance(r.data, dict) and r.data.get("event") == event, timeout)
        self.assertIsNotNone(report, f"no {event!r} report from a page within {timeout} s")
        return report

    def screenshot_showing(self, name: str, box: Optional[tuple[int, int, int, int]],
                           timeout: float = 20) -> Optional[pathlib.Path]:
        """A screenshot taken once the screen shows light text on the page's dark background
        inside `box`, the status line: the accessibility tree can be ahead of what has been
        painted, and a picture of an earlier state would be no record of this one."""
        self.assertIsNotNone(box)
        x, y, width, height = box
        deadline = time.monotonic() + timeout
        extremes: list[str] = []
        while time.monotonic() < deadline:
            path = self.desktop.screenshot(name)
            if path is None:
                return None  # no artifacts directory: nothing to record
            # Grey levels, so that the logo's saturated blue does not pass for white text.
            extremes = subprocess.run(
                ["convert", str(path), "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                 "-colorspace", "Gray", "-format", "%[fx:minima] %[fx:maxima]", "info:"],
                stdout=subprocess.PIPE, text=True).stdout.split()
            if len(extremes) == 2 and float(extremes[0]) < 0.2 and float(extremes[1]) > 0.8:
                return path
            time.sleep(0.3)
        self.fail(f"the status line was not painted within {timeout} s (grey levels in its box: "
                  f"{extremes})")

    def click(self, point: tuple[int, int], times: int = 1) -> None:
        """Real pointer clicks at a screen position on the sandbox display."""
        x = sandbox.X(self.desktop.display)
        x.xdotool("mousemove", "--sync", str(point[0]), str(point[1]), check=True)
        x.xdotool("click", "--repeat", str(times), "--delay", "60", "1", check=True)


# ---- the tests -----------------------------------------------------------------------------


class ReadinessProbe(ShellTestCase):

    def test_a_ready_service_replaces_the_page_with_the_dashboard(self) -> None:
        for status in (204, 200, 299):
            with self.subTest(status=status):
                self.desktop.service.reset()
                self.desktop.service.set_health(status)
                self.desktop.service.set_page("/dashboard", HISTORY_DASHBOARD)
                with self.running_shell(env={"LANGUAGE": "en"}):
                    report = self.wait_for_report("dashboard")
                self.assertEqual(report.data["href"], self.desktop.origin + "/dashboard")
                # Replaced, not pushed: the startup page left no history entry behind.
                self.assertEqual(report.data["historyLength"], 1)
                probes = self.probes()
                self.assertEqual(len(probes), 1)
                probe = probes[0]
                self.assertEqual(probe.method, "HEAD")
                self.assertEqual(probe.host, sandbox.service_host(self.desktop.origin))
                self.assertEqual(probe.header("origin"), STARTUP_ORIGIN)
                self.assertEqual(probe.header("sec-fetch-mode"), "cors")
                self.assertIsNone(probe.header("referer"))
                self.assertIsNone(probe.header("cookie"))
                self.assertIn("no-cache", probe.header("cache-control") or "")

    def test_an_unready_service_shows_the_message_and_the_retry_button(self) -> None:
        # Where the redirect points is ready itself: following it would count as ready.
        moved = "/api/health/moved"

        def redirected(desktop: sandbox.Desktop) -> None:
            desktop.service.set_answer(moved, sandbox.service_double.Answer(
                status=204, content_type=None, cors="echo"), methods=("HEAD", "GET"))
            desktop.service.set_health(301, location=desktop.origin + moved)

        cases = [
            ("moved permanently", redirected),
            ("not found", lambda d: d.service.set_health(404)),
            ("unavailable", lambda d: d.service.set_health(503)),
            ("ready but refusing the cross-origin read",
             lambda d: d.service.set_health(204, cors=None)),
            ("connection refused", stop_service),
        ]
        for name, arrange in cases:
            with self.subTest(name):
                self.desktop.service.reset()
                arrange(self.desktop)
                try:
                    with self.running_shell(env={"LANGUAGE": "en"}) as view:
                        state = view.wait(lambda s: s.failed, 20, "failed")
                finally:
                    if name == "connection refused":
                        restart_service(self.desktop)
                self.assertEqual((state.status, state.button), TEXTS["en"])
                self.assertFalse(state.busy)
                self.assertEqual(self.dashboard_loads(), [])

    def test_a_probe_without_an_answer_gives_up_after_eight_seconds(self) -> None:
        self.desktop.service.set_health(204, delay=PROBE_TIMEOUT + 6)
        with self.running_shell(env={"LANGUAGE": "en"}) as view:
            self.wait_for_probes(1)
            sent = self.probes()[0].time
            # Well inside the time-out the page is still waiting: logo only, main busy.
            while time.time() < sent + PROBE_TIMEOUT - 2:
                state = view.state()
                if state is not None:
                    self.assertTrue(state.first_probe, state)
                time.sleep(0.25)
            state = view.wait(lambda s: s.failed, 6, "failed")
        self.assertEqual((state.status, state.button), TEXTS["en"])
        self.assertEqual(self.dashboard_loads(), [])


class RetryAndOnline(ShellTestCase):

    def test_retry_starts_one_probe_and_clicks_during_it_are_ignored(self) -> None:
        self.desktop.service.set_health(503)
        self.desktop.service.set_page("/dashboard", HISTORY_DASHBOARD)
        with self.running_shell(env={"LANGUAGE": "en"}) as view:
            failed = view.wait(lambda s: s.failed, 20, "failed")
            self.assertEqual(len(self.probes()), 1)

            # A slow failing answer; three quick clicks while it is pending.
            self.desktop.service.set_health(503, delay=3)
            self.click(failed.button_centre, times=3)
            probing = view.wait(lambda s: s.probing_again, 5, "probing again")
            self.assertEqual((probing.status, probing.button), TEXTS["en"])
            again = view.wait(lambda s: s.failed, 10, "failed again")
            self.assertEqual(len(self.probes()), 2)

            # The next click, with the service ready, leaves for the dashboard.
            self.desktop.service.set_health(204)
            self.click(again.button_centre)
            self.wait_for_report("dashboard")
            self.assertEqual(len(self.probes()), 3)

    def test_coming_online_probes_again_only_when_not_probing(self) -> None:
        self.desktop.service.set_health(503)
        self.desktop.service.set_page("/dashboard", HISTORY_DASHBOARD)
        # The engine's own inspector tells when the engine has seen a network change (it fires
        # "online" as navigator.onLine turns true); the page itself is still read as above.
        env = {"LANGUAGE": "en", "WEBKIT_INSPECTOR_HTTP_SERVER": INSPECTOR}
        with self.running_shell(env=env) as view, inspector.connect(
                INSPECTOR, lambda p: p["url"].startswith(STARTUP_ORIGIN)) as page:
            failed = view.wait(lambda s: s.failed, 20, "failed")
            self.assertIs(page.evaluate("navigator.onLine"), False)

            # Online while a probe is pending: nothing more is sent.
            self.desktop.service.set_health(503, delay=PROBE_TIMEOUT - 1)
            self.click(failed.button_centre)
            view.wait(lambda s: s.probing_again, 5, "probing again")
            self.wait_for_probes(2)
            set_online(True)
            self.wait_for_engine_online(page, True)
            self.assertTrue(view.state().probing_again,
                            "the probe ended before the engine saw the network change")
            view.wait(lambda s: s.failed, PROBE_TIMEOUT, "failed again")
            time.sleep(1)
            self.assertEqual(len(self.probes()), 2)

            # Online in the failed state: one probe, and the service is ready this time.
            self.desktop.service.set_health(204)
            set_online(False)
            self.wait_for_engine_online(page, False)
            self.assertEqual(len(self.probes()), 2)
            set_online(True)
            self.wait_for_report("dashboard", timeout=20)
            self.assertEqual(len(self.probes()), 3)

    def wait_for_engine_online(self, page: "inspector.Page", online: bool) -> None:
        seen = sandbox.wait_until(lambda: page.evaluate("navigator.onLine") is online, 15, 0.1)
        self.assertTrue(seen, f"the web engine did not report navigator.onLine {online}")


class Languages(ShellTestCase):

    def test_the_service_hears_the_whole_list(self) -> None:
        self.desktop.service.set_page("/dashboard", HISTORY_DASHBOARD)
        with self.running_shell(env={"LANGUAGE": "sr:de:en_GB"}):
            self.wait_for_report("dashboard")
        for request in self.probes() + self.dashboard_loads():
            header = request.header("accept-language") or ""
            tags = [part.split(";", 1)[0].strip().lower() for part in header.split(",")]
            self.assertEqual(tags[:3], ["sr", "de", "en-gb"], f"{request.path}: {header!r}")

    def test_the_page_speaks_the_first_catalogued_language_of_the_locale(self) -> None:
        cases = [
            ({"LANGUAGE": "en_GB:cs"}, "en", "startup-failed-en.png"),
            ({"LANGUAGE": "cs"}, "cs", "startup-failed-cs.png"),
            ({"LANG": "pt_BR.UTF-8"}, "pt", None),
            # Serbian is not catalogued: the default language, or the next one the user named
            # (the page sees the whole list, not only the first entry).
            ({"LANGUAGE": "sr@latin"}, "cs", None),
            ({"LANGUAGE": "sr"}, "cs", None),
            ({"LANGUAGE": "sr:de"}, "de", None),
            ({"LANGUAGE": "zh_Hant_TW"}, "zh", None),
            ({"LANG": "zh_TW.UTF-8"}, "zh", None),
            ({"LC_ALL": "ja_JP.UTF-8", "LANG": "de_DE.UTF-8"}, "ja", None),
        ]
        self.desktop.service.set_health(503)
        for env, locale, screenshot in cases:
            with self.subTest(env=env), self.running_shell(env=env) as view:
                state = view.wait(lambda s: s.failed, 20, "failed")
                self.assertEqual(state.locale, locale)
                self.assertEqual((state.status, state.button), TEXTS[locale])
                if screenshot:
                    path = self.screenshot_showing(screenshot, state.status_box)
                    if path:
                        log(f"screenshot: {path}")


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0], add_help=False)
    parser.add_argument("--shell")
    parser.add_argument("--origin", default=os.environ.get("QUORVANE_SERVICE_ORIGIN",
                                                         sandbox.DEFAULT_ORIGIN))
    parser.add_argument("--artifacts")
    # Options the end-to-end suites share that these tests do not need.
    parser.add_argument("--app-identifier")
    parser.add_argument("--development-csp", action="store_true")
    known, rest = parser.parse_known_args(argv[1:])
    # Absolute before the sandbox re-runs this program.
    for name in ("shell", "artifacts"):
        value = getattr(known, name)
        if value and not os.path.isabs(value):
            index = argv.index(value)
            argv[index] = os.path.abspath(value)
            setattr(known, name, argv[index])
    OPTIONS.shell, OPTIONS.origin, OPTIONS.artifacts = known.shell, known.origin, known.artifacts
    os.environ["QUORVANE_SERVICE_ORIGIN"] = known.origin
    sandbox.enter(argv)
    try:
        program = unittest.main(argv=[argv[0]] + rest, exit=False, verbosity=2)
    finally:
        close_shared_desktop()
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(list(sys.argv)))
