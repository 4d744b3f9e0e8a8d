#!/usr/bin/python3
"""One shell per user session, in the real program: a second launch hands over and ends with
status 0, opens no window of its own, and the running shell's window comes forward; a sign-in
callback URL it carries reaches the page of the running shell."""

import json
import subprocess
import time

import harness
import sandbox

SECOND_LAUNCH_LIMIT = 20  # seconds; only so that a hanging launch fails instead of blocking


class SingleInstanceTest(harness.ShellCase):
    def setUp(self) -> None:
        self.others: list[subprocess.Popen] = []

    def tearDown(self) -> None:
        for process in self.others:
            sandbox.stop_process(process)

    def other_window(self) -> int:
        """Another client's window on the display, given the input focus."""
        process = subprocess.Popen(["xmessage", "-name", "Other", "-geometry", "320x120+40+40",
                                    "another program"], env=dict(self.desktop.shell_environment()),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.others.append(process)
        found = sandbox.wait_until(lambda: [w["id"] for w in self.x.top_level_windows()
                                            if w["name"] != "Quorvane"], 10)
        self.assertTrue(found, "the other window did not appear")
        self.x.xdotool("windowfocus", "--sync", str(found[0]), check=True)
        self.assertEqual(self.x.focused_window(), found[0])
        return found[0]

    def second_launch(self, *args: str) -> subprocess.CompletedProcess:
        result = sandbox.launch(self.desktop, harness.options.shell, args,
                                timeout=SECOND_LAUNCH_LIMIT)
        self.assertEqual(result.returncode, 0, f"second launch output:\n{result.stdout}")
        return result

    def assert_main_window_forward(self) -> None:
        focused = sandbox.wait_until(lambda: self.x.focused_window() == self.window, 5)
        self.assertTrue(focused, f"focus is on {self.x.focused_window()}, the main window is "
                                 f"{self.window}")
        self.assertTrue(self.x.is_viewable(self.window))
        names = [w["name"] for w in self.x.top_level_windows()]
        self.assertEqual(names.count("Quorvane"), 1, f"windows on screen: {names}")

    def test_second_launch_hands_over_and_ends(self) -> None:
        cases = [
            # (why, arguments, what is done to the main window first)
            ("behind another window", (), "cover"),
            ("withdrawn from the screen", (), "unmap"),
            ("with an argument that is no link", ("--some-flag", "file.txt"), "cover"),
        ]
        for why, args, before in cases:
            with self.subTest(why):
                if before == "cover":
                    self.other_window()
                else:
                    self.x.xdotool("windowunmap", "--sync", str(self.window), check=True)
                    self.assertFalse(self.x.is_viewable(self.window))
                self.second_launch(*args)
                self.assert_main_window_forward()
                # Still the same running shell, on the same page.
                self.assertIsNone(self.shell.process.poll())
                self.assertEqual(self.current_href(), self.desktop.url("/dashboard"))
                for process in self.others:
                    sandbox.stop_process(process)
                self.others.clear()

    def test_main_window(self) -> None:
        self.assertEqual(self.x.windows_named("Quorvane"), [self.window])
        geometry = self.x.geometry(self.window)
        self.assertEqual((geometry["width"], geometry["height"]), (1280, 800))

    def test_second_launch_delivers_a_sign_in_callback(self) -> None:
        page = self.page()
        state = "e2eSecondLaunchState01"
        sign_in = self.desktop.url(f"/en/auth/native-bridge?state={state}&provider=discord"
                                   f"&challenge={'c' * 43}")
        callback = f"{harness.options.app_identifier}://auth?state={state}&code={'d' * 43}"
        page.evaluate("window.addEventListener('quorvane:native-oauth-callback', () =>"
                      " fetch('/__report', { method: 'POST',"
                      " body: JSON.stringify({ event: 'callback' }) }))")
        opened = page.evaluate_async(f"window.__QUORVANE_BRIDGE__.invoke('open_native_oauth',"
                                     f" {{ url: {json.dumps(sign_in)} }})")
        self.assertIsNone(opened)
        self.assertTrue(sandbox.wait_until(lambda: sign_in in self.desktop.browser_opened(), 5),
                        self.desktop.browser_opened())
        self.other_window()
        self.second_launch(callback)
        self.wait_report(lambda r: isinstance(r.data, dict) and r.data.get("event") ==
                         "callback", 10, "the page event of a stored callback")
        stored = page.evaluate_async("window.__QUORVANE_BRIDGE__.invoke("
                                     f"'read_native_oauth_callback', {{ state: {json.dumps(state)} }})")
        self.assertEqual(stored, callback)
        self.assert_main_window_forward()

    def startup_id_of_main_window(self) -> str:
        """The startup id GTK set on the main window (_NET_STARTUP_ID), or ""."""
        result = subprocess.run(["xprop", "-id", str(self.window), "-notype", "_NET_STARTUP_ID"],
                                env=dict(self.desktop.shell_environment()),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                timeout=10)
        value = result.stdout.partition("=")[2].strip()
        return json.loads(value) if value.startswith('"') else ""

    def test_second_launch_hands_the_launchers_token_to_the_window(self) -> None:
        # What a launcher gives the program it starts; the running copy raises its window with
        # it, which on X11 sets the window's startup id and ends the launcher's busy cursor.
        # (No "_TIME" part: a made-up X server time would rightly keep the focus away.)
        cases = [
            ("an X11 startup id", {"DESKTOP_STARTUP_ID": "e2e-launcher-1"},
             "e2e-launcher-1"),
            ("an activation token", {"XDG_ACTIVATION_TOKEN": "e2e-activation-2"},
             "e2e-activation-2"),
            ("both: the activation token wins",
             {"XDG_ACTIVATION_TOKEN": "e2e-activation-3", "DESKTOP_STARTUP_ID": "e2e-other"},
             "e2e-activation-3"),
        ]
        for why, env, expected in cases:
            with self.subTest(why):
                self.other_window()
                result = sandbox.launch(self.desktop, harness.options.shell, (),
                                        timeout=SECOND_LAUNCH_LIMIT, extra_env=env)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertTrue(sandbox.wait_until(
                    lambda: self.startup_id_of_main_window() == expected, 5),
                    f"the main window's startup id is {self.startup_id_of_main_window()!r}")
                self.assert_main_window_forward()
                for process in self.others:
                    sandbox.stop_process(process)
                self.others.clear()

    def test_rapid_second_launches(self) -> None:
        launches = [subprocess.Popen([harness.options.shell], env=self.desktop.shell_environment(),
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     cwd=str(self.desktop.home)) for _ in range(5)]
        for process in launches:
            try:
                output, _ = process.communicate(timeout=SECOND_LAUNCH_LIMIT)
            except subprocess.TimeoutExpired:
                sandbox.stop_process(process)
                self.fail("a second launch did not end")
            self.assertEqual(process.returncode, 0, output)
        time.sleep(0.5)
        self.assert_main_window_forward()
        self.assertIsNone(self.shell.process.poll())


if __name__ == "__main__":
    harness.main()
