#!/usr/bin/python3
"""Desktop notifications in the real shell, over the sandbox's session bus: the dashboard asks
for one while the window is in the background, the notification daemon double shows it, a
click on it brings the window forward and tells the page, and the page reads what was
clicked."""

import json

import harness
import sandbox

CLICK_LISTENER = ("window.addEventListener('quorvane:desktop-notification', () =>"
                  " fetch('/__report', { method: 'POST',"
                  " body: JSON.stringify({ event: 'notification-click' }) }))")


class NotificationTest(harness.ShellCase):
    built: bool | None = None

    def setUp(self) -> None:
        self.others = []
        cls = type(self)
        if cls.built is None:
            # The notification commands come with their own subsystem; until a build carries
            # them, the bridge reports them as not found and there is nothing to test here.
            probe = self.invoke("read_desktop_notification", {"binding": "probe"})
            cls.built = probe != ["rejected", "Command read_desktop_notification not found"]
        if not cls.built:
            self.skipTest("this build has no desktop notification commands")

    def tearDown(self) -> None:
        for process in self.others:
            sandbox.stop_process(process)

    def invoke(self, command: str, args: dict):
        return self.page().evaluate_async(
            f"window.__QUORVANE_BRIDGE__.invoke({json.dumps(command)}, {json.dumps(args)})"
            ".then((v) => ['resolved', v], (e) => ['rejected', e])")

    def put_in_background(self) -> None:
        import subprocess

        process = subprocess.Popen(["xmessage", "-name", "Other", "-geometry", "320x120+40+40",
                                    "another program"], env=self.desktop.shell_environment(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.others.append(process)
        other = sandbox.wait_until(lambda: [w["id"] for w in self.x.top_level_windows()
                                            if w["name"] != "Quorvane"], 10)
        self.assertTrue(other, "the other window did not appear")
        self.x.xdotool("windowfocus", "--sync", str(other[0]), check=True)

    def test_focused_window_shows_nothing(self) -> None:
        self.x.xdotool("windowfocus", "--sync", str(self.window), check=True)
        before = len(self.desktop.notifications())
        self.assertEqual(self.invoke("show_desktop_notification",
                                     {"binding": "focused", "messageId": "m1",
                                      "path": "/messages"}), ["resolved", None])
        self.settle(0.5)
        self.assertEqual(len(self.desktop.notifications()), before)

    def test_click_brings_the_window_and_tells_the_page(self) -> None:
        self.evaluate(CLICK_LISTENER)
        self.put_in_background()
        before = len(self.desktop.notifications())
        self.assertEqual(self.invoke("show_desktop_notification",
                                     {"binding": "room-7", "messageId": "msg-1",
                                      "path": "/rooms/general"}), ["resolved", None])
        shown = sandbox.wait_until(lambda: self.desktop.notifications()[before:], 5)
        self.assertTrue(shown, "the notification daemon was not asked to show anything")
        self.assertEqual(len(shown), 1, shown)
        toast = shown[0]
        self.assertEqual((toast["summary"], toast["body"]), ("Quorvane", ""))
        self.assertEqual(toast["hints"].get("desktop-entry"), harness.options.app_identifier)
        self.assertIn("default", toast["actions"][0::2])

        # Nothing is pending before the click.
        self.assertEqual(self.invoke("read_desktop_notification", {"binding": "room-7"}),
                         ["resolved", None])
        self.desktop.click_notification(self.desktop.notification_ids()[before])
        self.wait_report(lambda r: isinstance(r.data, dict)
                         and r.data.get("event") == "notification-click", 10,
                         "the page event of a clicked notification")
        self.assertTrue(sandbox.wait_until(lambda: self.x.focused_window() == self.window, 5),
                        "the main window did not take the focus")
        state, clicked = self.invoke("read_desktop_notification", {"binding": "room-7"})
        self.assertEqual(state, "resolved")
        self.assertEqual(list(clicked), ["id", "path"])
        self.assertEqual(clicked["path"], "/rooms/general")
        self.assertEqual(self.invoke("ack_desktop_notification",
                                     {"binding": "room-7", "id": clicked["id"]}),
                         ["resolved", None])
        self.assertEqual(self.invoke("read_desktop_notification", {"binding": "room-7"}),
                         ["resolved", None])

    def test_other_responses_are_ignored(self) -> None:
        self.evaluate(CLICK_LISTENER)
        self.put_in_background()
        before = len(self.desktop.notifications())
        self.assertEqual(self.invoke("show_desktop_notification",
                                     {"binding": "room-8", "messageId": "msg-2",
                                      "path": "/messages"}), ["resolved", None])
        self.assertTrue(sandbox.wait_until(lambda: self.desktop.notifications()[before:], 5))
        reports = self.desktop.service.report_count()
        self.desktop.click_notification(self.desktop.notification_ids()[before], "dismiss")
        self.settle()
        self.assertIsNone(self.desktop.service.wait_for_report(
            lambda r: isinstance(r.data, dict) and r.data.get("event") == "notification-click",
            0.1, after=reports))
        self.assertEqual(self.invoke("read_desktop_notification", {"binding": "room-8"}),
                         ["resolved", None])


if __name__ == "__main__":
    harness.main()
