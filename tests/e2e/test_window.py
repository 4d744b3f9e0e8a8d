#!/usr/bin/python3
"""The main window as a desktop user meets it, in the real program against the service double:
the exit signals of a logout, `kill` and Ctrl-C; a web process that dies under the page; and a
dashboard that fails to load although the service answered the readiness probe.

The startup page is read through the accessibility tree as in test_startup.py (whose sandbox
desktop and helpers this file shares); the dashboard's pages report their loads themselves.

Run: test_window.py --shell PATH [--origin URL] [--artifacts DIR] [unittest arguments]
"""

from __future__ import annotations

import contextlib
import os
import pathlib
import signal
import subprocess
import sys
import time
import unittest
from typing import Iterator

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import sandbox  # noqa: E402  (path set just above)
import test_startup  # noqa: E402
from test_startup import HISTORY_DASHBOARD, TEXTS, ShellTestCase, StartupView  # noqa: E402

EXIT_LIMIT = 15  # seconds a shell may take to end after a signal


def dashboard_report(report) -> bool:
    return isinstance(report.data, dict) and report.data.get("event") == "dashboard"


web_processes = sandbox.web_processes


class WindowTestCase(ShellTestCase):

    @contextlib.contextmanager
    def shell_and_view(self, env=None) -> Iterator[tuple[sandbox.Shell, StartupView]]:
        shell = sandbox.Shell(self.desktop, test_startup.OPTIONS.shell,
                              extra_env={"LANGUAGE": "en", **(env or {})})
        try:
            shell.wait_for_window(timeout=60)
            yield shell, StartupView(shell.pid, lambda: "shell output:\n" + shell.output()[-3000:])
        finally:
            shell.stop()
        report = shell.sanitizer_report()
        self.assertIsNone(report, f"the sanitizers reported on the shell:\n{report}")

    def wait_dashboard(self, after: int, timeout: float = 30) -> None:
        found = self.desktop.service.wait_for_report(dashboard_report, timeout, after=after)
        self.assertIsNotNone(found, f"the dashboard did not load again within {timeout} s")


class ExitSignals(WindowTestCase):

    def test_a_signal_ends_the_shell_as_closing_its_window_does(self) -> None:
        self.desktop.service.set_page("/dashboard", HISTORY_DASHBOARD)
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            after = self.desktop.service.report_count()
            with self.subTest(signal=signum.name), self.shell_and_view() as (shell, _):
                self.wait_dashboard(after=after)
                shell.process.send_signal(signum)
                try:
                    status = shell.process.wait(EXIT_LIMIT)
                except subprocess.TimeoutExpired:
                    self.fail(f"the shell did not end within {EXIT_LIMIT} s of {signum.name}")
                # Status 0: the loop ended through the exit request (the signal's own default
                # action would end the process by the signal).
                self.assertEqual(status, 0, shell.output()[-3000:])
                # The web engine's processes went with it.
                self.assertTrue(sandbox.wait_until(lambda: not web_processes(shell.pid), 5))


class LostPages(WindowTestCase):

    def test_a_dying_web_process_takes_the_window_back_to_the_startup_page(self) -> None:
        self.desktop.service.set_page("/dashboard", HISTORY_DASHBOARD)
        with self.shell_and_view() as (shell, view):
            self.wait_dashboard(after=0)
            # Twice: the startup page probes and the dashboard comes back each time.
            for _ in range(2):
                probes, after = len(self.probes()), self.desktop.service.report_count()
                killed = web_processes(shell.pid)
                self.assertTrue(killed, "no web process to end")
                for pid in killed:
                    os.kill(pid, signal.SIGKILL)
                self.wait_dashboard(after=after)
                self.assertEqual(len(self.probes()), probes + 1)
            # The third time within a minute the window stays on the startup page, failed.
            loads = len(self.dashboard_loads())
            for pid in web_processes(shell.pid):
                os.kill(pid, signal.SIGKILL)
            state = view.wait(lambda s: s.failed, 20, "failed")
            self.assertEqual((state.status, state.button), TEXTS["en"])
            time.sleep(3)
            self.assertEqual(len(self.dashboard_loads()), loads, "the window kept reloading")
            # The retry button still works.
            after = self.desktop.service.report_count()
            self.click(state.button_centre)
            self.wait_dashboard(after=after)
            self.assertIsNone(shell.process.poll())

    def attempts(self) -> list[float]:
        """When the dashboard was asked for, one time per attempt: the network stack sends a
        request again at once when a kept-alive connection closes without an answer."""
        times: list[float] = []
        for request in self.dashboard_loads():
            if not times or request.time - times[-1] > 1.0:
                times.append(request.time)
        return times

    def test_a_dashboard_that_fails_to_load_brings_back_the_startup_page(self) -> None:
        # The service is ready, but the dashboard's own request gets no answer.
        self.desktop.service.set_answer("/dashboard", sandbox.service_double.Answer(
            respond=sandbox.service_double.close_without_answer))
        with self.shell_and_view() as (shell, view):
            state = view.wait(lambda s: s.failed, 20, "failed")
            self.assertEqual((state.status, state.button), TEXTS["en"])
            # The window tries again by itself, waiting longer each time.
            self.assertTrue(sandbox.wait_until(lambda: len(self.attempts()) >= 3, 30),
                            f"dashboard requests: {len(self.dashboard_loads())}")
            times = self.attempts()
            first_pause, second_pause = times[1] - times[0], times[2] - times[1]
            self.assertGreater(first_pause, 1.5)
            self.assertGreater(second_pause, first_pause + 1.0)
            # Between attempts the page shows its message, never the engine's error page.
            state = view.wait(lambda s: s.failed, 10, "failed")
            self.assertEqual((state.status, state.button), TEXTS["en"])
            # Once the dashboard answers again, the next attempt (or the retry button) opens it.
            self.desktop.service.set_page("/dashboard", HISTORY_DASHBOARD)
            after = self.desktop.service.report_count()
            self.click(state.button_centre)
            self.wait_dashboard(after=after)
            self.assertIsNone(shell.process.poll())


if __name__ == "__main__":
    sys.exit(test_startup.main(list(sys.argv)))
