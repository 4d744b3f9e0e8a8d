#!/usr/bin/python3
"""Desktop notifications in the real shell, over the sandbox's session bus: the dashboard asks
for one while the window is in the background, the notification daemon double shows it, a
click on it brings the window forward and tells the page, and the page reads what was
clicked and acknowledges it. Also: nothing for a focused window, one toast for a duplicate,
clicks that must change nothing, a daemon that is replaced mid-run, and no daemon at all.

Each test uses bindings of its own, so what an earlier test left queued does not matter."""

import json
import subprocess
import time

import harness
import sandbox

STARTUP = "quorvane://localhost/"
EVENT = "quorvane:desktop-notification"
# Reports each page event to the service double, with the page it reached.
CLICK_LISTENER = (f"window.addEventListener('{EVENT}', () =>"
                  " fetch('/__report', { method: 'POST',"
                  " body: JSON.stringify({ event: 'notification-click', href: location.href })"
                  " }))")


def is_click(report) -> bool:
    return isinstance(report.data, dict) and report.data.get("event") == "notification-click"


class NotificationTest(harness.ShellCase):
    def setUp(self) -> None:
        self.others: list[subprocess.Popen] = []
        self.desktop.service.set_health(204)
        self.desktop.start_notification_daemon()
        if not self.current_href().startswith(self.desktop.url("/dashboard")):
            self.goto(self.desktop.url("/dashboard"))
        self.evaluate(CLICK_LISTENER)

    def tearDown(self) -> None:
        for process in self.others:
            sandbox.stop_process(process)
        self.desktop.start_notification_daemon()

    # ---- helpers ------------------------------------------------------------------------

    def invoke(self, command: str, args: dict, page=None):
        return (page or self.page()).evaluate_async(
            f"window.__QUORVANE_BRIDGE__.invoke({json.dumps(command)}, {json.dumps(args)})"
            ".then((v) => ['resolved', v], (e) => ['rejected', e])", 30)

    def show(self, binding: str, message_id: str, path: str = "/messages"):
        return self.invoke("show_desktop_notification",
                           {"binding": binding, "messageId": message_id, "path": path})

    def read(self, binding: str):
        return self.invoke("read_desktop_notification", {"binding": binding})

    def put_in_background(self) -> None:
        """Gives the input focus to another program's window."""
        process = subprocess.Popen(["xmessage", "-name", "Other", "-geometry", "320x120+40+40",
                                    "another program"], env=self.desktop.shell_environment(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.others.append(process)
        other = sandbox.wait_until(lambda: [w["id"] for w in self.x.top_level_windows()
                                            if w["name"] != "Quorvane"], 10)
        self.assertTrue(other, "the other window did not appear")
        self.x.xdotool("windowfocus", "--sync", str(other[0]), check=True)
        self.assertTrue(sandbox.wait_until(lambda: self.x.focused_window() == other[0], 5),
                        "the other window did not take the focus")
        self.other_window = other[0]

    def shown_since(self, before: int, count: int = 1) -> list[dict]:
        """The Notify calls after the first `before`, once there are `count` of them."""
        shown = sandbox.wait_until(
            lambda: (lambda n: n if len(n) >= count else None)(self.desktop.notifications()[before:]),
            10)
        self.assertTrue(shown, "the notification daemon was not asked to show anything")
        return shown

    @staticmethod
    def forge_click(ident: int) -> None:
        """A click signal sent by another peer of the bus than the notification server."""
        import dbus
        import dbus.lowlevel

        bus = dbus.SessionBus(private=True)
        try:
            for name, args in (("ActivationToken", [dbus.UInt32(ident), "forged"]),
                               ("ActionInvoked", [dbus.UInt32(ident), "default"])):
                message = dbus.lowlevel.SignalMessage("/org/freedesktop/Notifications",
                                                      "org.freedesktop.Notifications", name)
                message.append(*args, signature="us")
                bus.send_message(message)
            bus.flush()
        finally:
            bus.close()

    def assert_nothing_happens(self, reports_before: int) -> None:
        self.settle()
        self.assertIsNone(self.desktop.service.wait_for_report(is_click, 0.1,
                                                               after=reports_before),
                          "the page heard of a click")
        self.assertEqual(self.x.focused_window(), self.other_window,
                         "the main window took the focus")

    # ---- tests --------------------------------------------------------------------------

    def test_click_brings_the_window_and_tells_the_page(self) -> None:
        self.put_in_background()
        before = len(self.desktop.notifications())
        self.assertEqual(self.show("room-7", "msg-1", "/rooms/general"), ["resolved", None])
        shown = self.shown_since(before)
        self.settle(0.3)
        self.assertEqual(len(self.desktop.notifications()) - before, 1, "more than one Notify")
        toast = shown[0]
        self.assertEqual(toast["app_name"], "Quorvane")
        self.assertEqual((toast["summary"], toast["body"]), ("Quorvane", ""))
        self.assertEqual(toast["hints"].get("desktop-entry"), harness.options.app_identifier)
        # Named for servers that ignore the hint (mako): the installed icon's name.
        self.assertEqual(toast["app_icon"], harness.options.app_identifier)
        self.assertIn("default", toast["actions"][0::2])

        # Nothing is pending before the click.
        self.assertEqual(self.read("room-7"), ["resolved", None])
        reports = self.desktop.service.report_count()
        # The server hands over an activation token before the click, as desktops with
        # focus-stealing prevention do.
        self.desktop.click_notification(self.desktop.notification_ids()[before],
                                        token="e2e-activation-token")
        clicked_event = self.desktop.service.wait_for_report(is_click, 10, after=reports)
        self.assertIsNotNone(clicked_event, "the page event of a clicked notification")
        self.assertEqual(clicked_event.data["href"], self.desktop.url("/dashboard"))
        self.assertTrue(sandbox.wait_until(lambda: self.x.focused_window() == self.window, 5),
                        "the main window did not take the focus")
        state, clicked = self.read("room-7")
        self.assertEqual(state, "resolved")
        self.assertEqual(list(clicked), ["id", "path"])
        self.assertIsInstance(clicked["id"], int)
        self.assertEqual(clicked["path"], "/rooms/general")
        self.assertEqual(self.read("room-7"), ["resolved", clicked])  # reading twice
        self.assertEqual(self.read("room-other"), ["resolved", None])
        self.assertEqual(self.invoke("ack_desktop_notification",
                                     {"binding": "room-7", "id": clicked["id"]}),
                         ["resolved", None])
        self.assertEqual(self.read("room-7"), ["resolved", None])

    def test_focused_window_shows_nothing(self) -> None:
        self.x.xdotool("windowfocus", "--sync", str(self.window), check=True)
        self.assertTrue(sandbox.wait_until(lambda: self.x.focused_window() == self.window, 5))
        before = len(self.desktop.notifications())
        self.assertEqual(self.show("focused", "m1"), ["resolved", None])
        self.settle(0.5)
        self.assertEqual(len(self.desktop.notifications()), before)
        self.assertEqual(self.read("focused"), ["resolved", None])

    def test_a_duplicate_shows_one_toast(self) -> None:
        self.put_in_background()
        before = len(self.desktop.notifications())
        self.assertEqual(self.show("dup", "msg-1", "/rooms/a"), ["resolved", None])
        self.assertEqual(self.show("dup", "msg-1", "/rooms/b"), ["resolved", None])
        self.shown_since(before)
        self.settle(0.5)
        self.assertEqual(len(self.desktop.notifications()) - before, 1)
        # Another message of the binding is a notification of its own.
        self.assertEqual(self.show("dup", "msg-2", "/rooms/a"), ["resolved", None])
        self.shown_since(before, 2)

    def test_wrong_shapes_are_refused(self) -> None:
        for args in ({"binding": "a.b", "messageId": "m", "path": "/messages"},
                     {"binding": "b", "messageId": "m", "path": "/rooms/"},
                     {"binding": "x" * 97, "messageId": "m", "path": "/messages"}):
            with self.subTest(args=args):
                self.assertEqual(self.invoke("show_desktop_notification", args),
                                 ["rejected", "Invalid desktop notification"])
        self.assertEqual(self.invoke("ack_desktop_notification", {"binding": "b", "id": 2 ** 31}),
                         ["rejected", "invalid args `id` for command `ack_desktop_notification`: "
                                      "invalid value: integer `2147483648`, expected i32"])

    def test_other_responses_and_unknown_ids_are_ignored(self) -> None:
        self.put_in_background()
        before = len(self.desktop.notifications())
        self.assertEqual(self.show("room-8", "msg-2"), ["resolved", None])
        self.shown_since(before)
        reports = self.desktop.service.report_count()
        ident = self.desktop.notification_ids()[before]
        self.desktop.click_notification(ident, "dismiss")
        self.desktop.click_notification(ident + 1000)  # a toast the shell never showed
        self.forge_click(ident)
        self.assert_nothing_happens(reports)
        self.assertEqual(self.read("room-8"), ["resolved", None])

    def test_a_click_while_off_the_service_origin_is_kept_for_the_dashboard(self) -> None:
        self.put_in_background()
        before = len(self.desktop.notifications())
        self.assertEqual(self.show("away", "msg-1", "/rooms/away"), ["resolved", None])
        self.shown_since(before)
        # The startup page, kept there by a service that is not ready.
        self.desktop.service.set_health(503)
        startup = self.back_to_startup_page()
        self.assertTrue(sandbox.wait_until(
            lambda: self._href(startup).startswith(STARTUP), 10), "the startup page did not open")
        startup.evaluate(f"window.__e2e_heard = 0; window.addEventListener('{EVENT}',"
                         " () => { window.__e2e_heard += 1; })")
        self.x.xdotool("windowfocus", "--sync", str(self.other_window), check=True)
        reports = self.desktop.service.report_count()
        self.desktop.click_notification(self.desktop.notification_ids()[before])
        self.assert_nothing_happens(reports)
        self.assertEqual(startup.evaluate("window.__e2e_heard"), 0)

        # Back on the dashboard, the page still reads the click.
        self.desktop.service.set_health(204)
        loads = self.desktop.service.report_count()
        startup.evaluate(f"location.assign({json.dumps(self.desktop.url('/dashboard'))})")
        self.assertIsNotNone(self.desktop.service.wait_for_report(
            lambda r: harness.is_load(r, self.desktop.url("/dashboard")), 15, after=loads))
        dashboard = self.page_showing(self.desktop.url("/dashboard"))
        state, clicked = self.invoke("read_desktop_notification", {"binding": "away"}, dashboard)
        self.assertEqual(state, "resolved")
        self.assertEqual(clicked["path"], "/rooms/away")

    def test_a_replaced_daemon_is_followed(self) -> None:
        self.put_in_background()
        before = len(self.desktop.notifications())
        self.assertEqual(self.show("replaced", "before"), ["resolved", None])
        self.shown_since(before)
        # The desktop restarts its notification server: a new owner of the name, with ids of
        # its own from 1 again.
        self.desktop.stop_notification_daemon()
        self.desktop.start_notification_daemon()
        self.assertEqual(self.show("replaced", "after", "/rooms/after"), ["resolved", None])
        shown = self.shown_since(0)
        self.assertEqual(len(shown), 1)
        self.assertEqual(shown[0]["summary"], "Quorvane")
        reports = self.desktop.service.report_count()
        self.desktop.click_notification(self.desktop.notification_ids()[0])
        self.assertIsNotNone(self.desktop.service.wait_for_report(is_click, 10, after=reports),
                             "a click on the new server's toast did not reach the page")
        state, clicked = self.read("replaced")
        self.assertEqual((state, clicked["path"]), ("resolved", "/rooms/after"))

    def test_without_a_daemon_showing_fails_and_the_shell_runs_on(self) -> None:
        self.put_in_background()
        self.desktop.stop_notification_daemon()
        started = time.monotonic()
        self.assertEqual(self.show("no-daemon", "msg-1"),
                         ["rejected", "Could not show desktop notification"])
        sandbox.log(f"show without a notification server answered in "
                    f"{time.monotonic() - started:.2f} s")
        # Still queued: the same message is now a duplicate and answers null.
        self.assertEqual(self.show("no-daemon", "msg-1"), ["resolved", None])
        self.assertIsNone(self.shell.process.poll(), "the shell ended")
        self.assertEqual(self.read("no-daemon"), ["resolved", None])
        # A server that comes later is used.
        self.desktop.start_notification_daemon()
        self.assertEqual(self.show("no-daemon", "msg-2"), ["resolved", None])
        self.shown_since(0)

    def test_a_silent_server_holds_up_only_its_own_toasts(self) -> None:
        """A peer that takes the server's name and never answers: each show waits for the
        D-Bus time-out and then fails, while an unrelated command beside them answers at once."""
        self.put_in_background()
        self.desktop.stop_notification_daemon()
        self.others.append(self.desktop.start_silent_notification_server())
        measured = self.page().evaluate_async("""(async () => {
          const bridge = window.__QUORVANE_BRIDGE__;
          const settle = (p) => p.then((v) => ['resolved', v], (e) => ['rejected', e]);
          const started = performance.now();
          const shows = [1, 2, 3].map((i) => settle(bridge.invoke('show_desktop_notification',
              { binding: 'silent', messageId: 'm' + i, path: '/messages' })));
          const other = await settle(bridge.invoke('read_native_oauth_callback',
              { state: 'AAAAAAAAAAAAAAAAAAAAAA' }));
          const otherMs = performance.now() - started;
          const results = await Promise.all(shows);
          return { other, otherMs, results, showsMs: performance.now() - started };
        })()""", 60)
        sandbox.log(f"with a silent notification server: the unrelated command answered in "
                    f"{measured['otherMs']:.0f} ms, the three shows in {measured['showsMs']:.0f} ms")
        self.assertEqual(measured["other"], ["resolved", None])
        self.assertEqual(measured["results"],
                         [["rejected", "Could not show desktop notification"]] * 3)
        # Well before the server's time-out (2 s), not a benchmark.
        self.assertLess(measured["otherMs"], 1000)
        self.assertGreater(measured["showsMs"], 1500)
        self.assertIsNone(self.shell.process.poll(), "the shell ended")
    def test_the_pages_standard_notification_object(self) -> None:
        # The page's own Notification object reads "granted" a moment after the page has loaded
        # (asking no one), and neither a notification made with it nor a permission request
        # shows anything: both go to commands that no page may call.
        page = self.desktop.url("/e2e/standard-notification")
        self.desktop.service.set_page("/e2e/standard-notification", harness.REPORT_JS + """
<script>
const early = Notification.permission;
window.addEventListener('load', () => setTimeout(() => report({ event: 'permission',
  early, later: Notification.permission }), 200));
</script>""")
        self.put_in_background()
        before = len(self.desktop.notifications())
        self.evaluate(f"location.assign({json.dumps(page)})")
        permission = self.wait_report(lambda r: isinstance(r.data, dict)
                                      and r.data.get("event") == "permission", 10,
                                      "the page's permission report").data
        self.assertEqual((permission["early"], permission["later"]), ("default", "granted"))
        outcome = self.page().evaluate_async("""(async () => {
          const made = new Notification('Quorvane', { body: 'from the page', tag: 't' });
          const heard = await new Promise((resolve) => {
            made.onshow = () => resolve('show');
            made.onerror = () => resolve('error');
            setTimeout(() => resolve('nothing'), 3000);
          });
          const asked = await Notification.requestPermission()
            .then((v) => ['resolved', v], (e) => ['rejected', String(e)]);
          let plainCall;
          try { Notification('x'); plainCall = 'made'; } catch (e) { plainCall = e.name; }
          return { heard, asked, plainCall, title: made.title, body: made.body,
                   instance: made instanceof Notification && made instanceof EventTarget,
                   permission: Notification.permission };
        })()""", 15)
        self.assertEqual(outcome, {
            "heard": "error",
            "asked": ["rejected", "Command plugin:notification|request_permission not allowed by ACL"],
            "plainCall": "TypeError", "title": "Quorvane", "body": "from the page",
            "instance": True, "permission": "granted"})
        self.settle()
        self.assertEqual(self.desktop.notifications()[before:], [], "a notification was shown")
        # The shell's own commands still work from the same page.
        self.assertEqual(self.show("standard", "msg-1", "/messages"), ["resolved", None])
        self.shown_since(before)

    def test_the_dashboards_try_button(self) -> None:
        """The service double's dashboard, as a newcomer uses it: the button asks for a
        notification a few seconds later, and the page lists the click and what it read."""
        def logged(text: str, after: int):
            return self.desktop.service.wait_for_report(
                lambda r: isinstance(r.data, dict) and r.data.get("event") == "dashboard-log"
                and text in r.data.get("text", ""), 15, after=after)

        reports = self.desktop.service.report_count()
        before = len(self.desktop.notifications())
        self.evaluate("document.getElementById('try-notification').click()")
        self.put_in_background()
        shown = self.shown_since(before)
        self.assertEqual(shown[0]["summary"], "Quorvane")
        self.assertIsNotNone(logged("show_desktop_notification answered null", reports))
        self.desktop.click_notification(self.desktop.notification_ids()[before])
        self.assertIsNotNone(logged("event quorvane:desktop-notification", reports))
        self.assertIsNotNone(logged('read_desktop_notification answered {"id":', reports))
        self.assertIsNotNone(logged("ack_desktop_notification answered null", reports))

        # The sign-in button hands a sign-in URL of the service to the system browser.
        self.desktop.clear_browser_record()
        self.evaluate("document.getElementById('try-sign-in').click()")
        self.assertIsNotNone(logged("open_native_oauth answered null", reports))
        opened = sandbox.wait_until(self.desktop.browser_opened, 10)
        self.assertEqual(len(opened), 1, opened)
        self.assertTrue(opened[0].startswith(self.desktop.url("/en/auth/native-bridge?state=")),
                        opened)
        self.painted()
        self.desktop.screenshot("dashboard-after-a-notification.png")

    @staticmethod
    def _href(page) -> str:
        try:
            return page.evaluate("location.href", timeout=3)
        except Exception:  # noqa: BLE001 - a page on its way out answers nothing
            return ""


if __name__ == "__main__":
    harness.main()
