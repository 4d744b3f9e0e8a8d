#!/usr/bin/python3
"""Native sign-in with the real program, the whole road: the dashboard asks the shell to open
a sign-in URL, the default-browser double receives it, the desktop's URL handler starts the
program a second time with the callback URL (through the installed .desktop entry and
`gio open`), the page receives "quorvane:native-oauth-callback" and reads the callback.

Also: a callback for another state than the page's attempt is dropped without an event; a
second launch with two arguments delivers nothing; a cold start whose only argument is a
callback URL stores it, and the page reads it without any event.

The pages see nothing of the test. They call the bridge from their own script, when the test
asks them to through the web engine's inspector, and post what they got to the double.
"""

from __future__ import annotations

import json
import os
import pathlib
import shutil
import subprocess
from typing import Any, Optional

import harness
import sandbox

IDENTIFIER = os.environ.get("QUORVANE_APP_IDENTIFIER", "com.quorvane.app")
BUILD_DIR = os.environ.get("QUORVANE_E2E_BUILD_DIR")
EVENT = "quorvane:native-oauth-callback"
CHALLENGE = "Ch4llenge-_" + "c" * 32           # 43 characters
CODE = "c0de_-" + "k" * 37                      # 43 characters
SECOND_LAUNCH_LIMIT = 20  # seconds; only so that a hanging launch fails instead of blocking
QUIET = 1.5  # seconds in which an event that should not come would have come


def state_for(label: str) -> str:
    """A 22-character URL-safe state naming the case it belongs to."""
    return (label.replace(" ", "_") + "-" * 22)[:22]


def callback(state: str, outcome: str = f"code={CODE}") -> str:
    return f"{IDENTIFIER}://auth?state={state}&{outcome}"


# The dashboard of the service double for these tests. `signIn(url, state)` starts an
# attempt; the event handler reads the callback of the page's current attempt; where the
# test class fills in COLD_STATE, the page reads that state on load, as a page does after a
# cold start. Every outcome is posted to the double.
DASHBOARD = ("<!doctype html><meta charset='utf-8'><title>dashboard (oauth e2e)</title>" +
             harness.REPORT_JS + """
<body><p>sign-in dashboard</p>
<script>
(() => {
  const bridge = window.__QUORVANE_BRIDGE__;
  let seq = 0;
  window.call = (command, args, tag) => {
    const id = ++seq;
    const answer = bridge ? bridge.invoke(command, args) : Promise.reject('no bridge');
    answer.then((value) => report({ event: 'result', tag, id, ok: true, value }),
                (error) => report({ event: 'result', tag, id, ok: false, value: String(error) }));
    return id;
  };
  window.signInState = null;
  window.signIn = (url, state) => {
    window.signInState = state;
    return call('open_native_oauth', { url }, 'open');
  };
  window.addEventListener('EVENT', (event) => {
    report({ event: 'oauth-event', type: event.type, detail: event.detail === undefined ? null
             : event.detail, state: window.signInState });
    call('read_native_oauth_callback', { state: window.signInState }, 'after-event');
  });
  report(Object.assign({ event: 'load' }, pageState()));
  const cold = window.COLD_STATE;
  if (cold) call('read_native_oauth_callback', { state: cold }, 'on-load');
})();
</script></body>
""").replace("EVENT", EVENT)


def is_result(report: Any, tag: str, call_id: Optional[int] = None) -> bool:
    data = report.data
    return (isinstance(data, dict) and data.get("event") == "result" and data.get("tag") == tag
            and (call_id is None or data.get("id") == call_id))


def is_event(report: Any) -> bool:
    return isinstance(report.data, dict) and report.data.get("event") == "oauth-event"


class SignInCase(harness.ShellCase):
    """Shared steps: page calls through the bridge, second launches, event counts."""

    @classmethod
    def dashboard(cls) -> str:
        return DASHBOARD.replace("window.COLD_STATE", "null")

    @classmethod
    def prepare_service(cls, service) -> None:
        service.set_page("/dashboard", cls.dashboard())

    def page_call(self, expression: str, tag: str, timeout: float = 10) -> dict:
        """Runs `expression` (which returns a call id) in the page and waits for its result."""
        call_id = self.evaluate(expression)
        self.assertIsInstance(call_id, int, f"the page did not start {tag}: {call_id!r}")
        found = self.wait_report(lambda r: is_result(r, tag, call_id), timeout, f"{tag} result")
        return found.data

    def sign_in(self, url: str, state: str) -> dict:
        return self.page_call(f"signIn({json.dumps(url)}, {json.dumps(state)})", "open")

    def read(self, state: str) -> dict:
        return self.page_call(
            f"call('read_native_oauth_callback', {{state: {json.dumps(state)}}}, 'read')", "read")

    def sign_in_url(self, state: str, *, host: Optional[str] = None,
                    prefix: str = "") -> str:
        base = prefix or self.desktop.url("", host=host)
        return (f"{base}/en/auth/native-bridge?state={state}&provider=google"
                f"&challenge={CHALLENGE}")

    def events(self) -> list:
        return self.desktop.service.reports(is_event)

    def second_launch(self, *args: str) -> None:
        result = sandbox.launch(self.desktop, harness.options.shell, args,
                                timeout=SECOND_LAUNCH_LIMIT)
        self.assertEqual(result.returncode, 0, f"second launch output:\n{result.stdout}")

    def assert_no_event_after(self, count: int) -> None:
        self.settle(QUIET)
        self.assertEqual(len(self.events()), count,
                         f"unexpected page events: {[e.data for e in self.events()[count:]]}")


class SignInRoadTest(SignInCase):
    installed: Optional[pathlib.Path] = None
    install_note = ""

    @classmethod
    def setUpClass(cls) -> None:
        super().setUpClass()
        try:
            cls._install()
        except BaseException:
            cls._teardown(failed=True)
            raise

    @classmethod
    def _install(cls) -> None:
        """Installs the build into a prefix of the sandbox, as a user would: the .desktop entry
        that registers the URL scheme comes with it."""
        if not BUILD_DIR:
            cls.install_note = "QUORVANE_E2E_BUILD_DIR not set"
            return
        cmake = shutil.which("cmake")
        if not cmake or not shutil.which("gio"):
            cls.install_note = "cmake or gio missing"
            return
        prefix = cls.desktop.work / "prefix"
        result = subprocess.run([cmake, "--install", BUILD_DIR, "--prefix", str(prefix)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                timeout=120)
        if result.returncode != 0:
            raise AssertionError(f"cmake --install failed:\n{result.stdout}")
        cls.installed = prefix

    def gio_environment(self) -> dict[str, str]:
        env = self.desktop.shell_environment()
        assert self.installed is not None
        env["XDG_DATA_DIRS"] = f"{self.installed / 'share'}:{env['XDG_DATA_DIRS']}"
        return env

    def deliver(self, url: str) -> str:
        """Hands `url` to the desktop's URL handler; falls back to a direct second launch
        where the build could not be installed. Says which way it went."""
        if self.installed is None:
            self.second_launch(url)
            return f"direct second launch ({self.install_note})"
        result = subprocess.run(["gio", "open", url], env=self.gio_environment(),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                timeout=SECOND_LAUNCH_LIMIT, cwd=str(self.desktop.home))
        self.assertEqual(result.returncode, 0, f"gio open {url}:\n{result.stdout}")
        return "gio open"

    def test_installed_entry_registers_the_scheme(self) -> None:
        if self.installed is None:
            self.skipTest(self.install_note)
        entry = self.installed / "share" / "applications" / f"{IDENTIFIER}.desktop"
        self.assertTrue(entry.is_file(), f"{entry} not installed")
        lines = entry.read_text().splitlines()
        program = self.installed / "bin" / pathlib.Path(harness.options.shell).name
        self.assertIn(f"MimeType=x-scheme-handler/{IDENTIFIER};", lines)
        self.assertIn(f"Exec={program} %u", lines)
        self.assertIn(f"Icon={IDENTIFIER}", lines)
        self.assertIn("Name=Quorvane", lines)
        if shutil.which("desktop-file-validate"):
            checked = subprocess.run(["desktop-file-validate", str(entry)],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            self.assertEqual(checked.returncode, 0, checked.stdout)
        # The desktop resolves the scheme to this entry.
        query = subprocess.run(["gio", "mime", f"x-scheme-handler/{IDENTIFIER}"],
                               env=self.gio_environment(), stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, timeout=20)
        self.assertIn(f"{IDENTIFIER}.desktop", query.stdout)

    def test_sign_in_road(self) -> None:
        state = state_for("road")
        self.desktop.clear_browser_record()
        before = len(self.events())
        # The page's URL carries an explicit default port and a host in capitals; the
        # browser gets the parsed, normalised URL.
        raw = self.sign_in_url(state, prefix=f"HTTPS://{self.desktop.host.upper()}:443")
        opened = self.sign_in(raw, state)
        self.assertEqual((opened["ok"], opened["value"]), (True, None), opened)
        normalised = self.sign_in_url(state)
        got = sandbox.wait_until(lambda: self.desktop.browser_opened(), 10)
        self.assertEqual(got, [normalised], "URLs handed to the default browser")
        self.assertEqual(len(self.events()), before, "an event before any callback")

        url = callback(state)
        how = self.deliver(url)
        event = self.wait_report(lambda r: is_event(r) and r.data.get("state") == state, 15,
                                 f"page event after {how}")
        self.assertEqual((event.data["type"], event.data["detail"]), (EVENT, None))
        read = self.wait_report(lambda r: is_result(r, "after-event") and
                                r.time >= event.time, 10, "read after the event")
        self.assertEqual((read.data["ok"], read.data["value"]), (True, url), read.data)
        # One delivery, one event; reading again gives the same URL (it is not consumed).
        self.assert_no_event_after(before + 1)
        again = self.read(state)
        self.assertEqual((again["ok"], again["value"]), (True, url))
        # The main window was brought forward for it.
        self.assertTrue(sandbox.wait_until(lambda: self.x.focused_window() == self.window, 5))

    def test_error_callback_is_delivered(self) -> None:
        state = state_for("error outcome")
        self.assertTrue(self.sign_in(self.sign_in_url(state), state)["ok"])
        before = len(self.events())
        url = callback(state, "error=auth_failed")
        self.second_launch(url)
        self.wait_report(lambda r: is_event(r) and r.data.get("state") == state, 15,
                         "page event for the error callback")
        self.assertEqual(self.read(state)["value"], url)
        self.assert_no_event_after(before + 1)

    def test_callback_for_another_state_is_dropped(self) -> None:
        mine, other = state_for("mine"), state_for("someone else")
        self.assertTrue(self.sign_in(self.sign_in_url(mine), mine)["ok"])
        before = len(self.events())
        self.deliver(callback(other))
        self.assert_no_event_after(before)
        self.assertEqual(self.read(other)["value"], None)
        self.assertEqual(self.read(mine)["value"], None)

    def test_malformed_callbacks_are_dropped(self) -> None:
        state = state_for("malformed")
        self.assertTrue(self.sign_in(self.sign_in_url(state), state)["ok"])
        before = len(self.events())
        cases = [
            ("path /", f"{IDENTIFIER}://auth/?state={state}&code={CODE}"),
            ("port", f"{IDENTIFIER}://auth:1?state={state}&code={CODE}"),
            ("code and error", callback(state, f"code={CODE}&error=auth_failed")),
            ("another error", callback(state, "error=denied")),
            ("42-character code", callback(state, f"code={CODE[1:]}")),
        ]
        for why, url in cases:
            with self.subTest(why):
                self.second_launch(url)
        self.assert_no_event_after(before)
        self.assertEqual(self.read(state)["value"], None)

    def test_second_launch_with_two_arguments_delivers_nothing(self) -> None:
        state = state_for("two arguments")
        self.assertTrue(self.sign_in(self.sign_in_url(state), state)["ok"])
        before = len(self.events())
        for args in [(callback(state), "--extra"), (callback(state), callback(state)),
                     ("--flag", callback(state))]:
            with self.subTest(args=args):
                self.second_launch(*args)
        self.assert_no_event_after(before)
        self.assertEqual(self.read(state)["value"], None)
        # The same URL alone is delivered: the launches above failed only for their count.
        self.second_launch(callback(state))
        self.wait_report(lambda r: is_event(r) and r.data.get("state") == state, 15,
                         "page event for the single-argument launch")
        self.assertEqual(self.read(state)["value"], callback(state))


COLD_STATE = state_for("cold start")


class ColdStartTest(SignInCase):
    """The program is started with a callback URL as its only argument."""

    @classmethod
    def dashboard(cls) -> str:
        return DASHBOARD.replace("window.COLD_STATE", json.dumps(COLD_STATE))

    @classmethod
    def setUpClass(cls) -> None:
        # ShellCase starts the program without arguments; this class's one differs only there.
        original = sandbox.Shell

        def shell_with_link(desktop, binary, args=(), **kwargs):
            return original(desktop, binary, [callback(COLD_STATE)], **kwargs)

        sandbox.Shell = shell_with_link
        try:
            super().setUpClass()
        finally:
            sandbox.Shell = original

    def test_cold_start_link_is_read_without_an_event(self) -> None:
        read = self.wait_report(lambda r: is_result(r, "on-load"), 15, "the page's read on load")
        self.assertEqual((read.data["ok"], read.data["value"]), (True, callback(COLD_STATE)),
                         read.data)
        self.assert_no_event_after(0)
        # Still there for a later read within its lifetime.
        self.assertEqual(self.read(COLD_STATE)["value"], callback(COLD_STATE))


if __name__ == "__main__":
    harness.main()
