#!/usr/bin/python3
"""The command bridge in the real shell: the dashboard's calls reach the commands, and calls
from anywhere else are refused.

What can call from where:
* the dashboard (top-level page of the service origin): the bridge object is there and the
  access policy admits the five commands; this is the control that shows refusals mean
  something;
* frames, of the service origin and off it (a subdomain, another host): the bridge object is
  absent, and a message posted straight to the web view's message handler without the per-run
  key is dropped;
* a top-level page off the service origin cannot exist in the main window: every navigation
  there is cancelled, server redirects included (test_navigation.py), so frames are the only
  off-origin pages that can try;
* the startup page: test_startup_page.py, through the web engine's inspector.
Side effects are read from the desktop: `open_native_oauth`, when admitted, hands its URL to
the default-browser double."""

import json

import harness
import sandbox

# A script-message handler of this name once carried bridge requests; no page or frame may find
# one (requests now travel as the web-process extension's user messages, which no script sends).
HANDLER = "quorvane_bridge"


def sign_in(desktop: sandbox.Desktop, state: str) -> str:
    return desktop.url(f"/en/auth/native-bridge?state={state}&provider=google"
                       f"&challenge={'B' * 43}")


def state_for(label: str) -> str:
    """A 22-character URL-safe state that names who made the call."""
    return (label + "_" * 22)[:22]


FRAME_PAGE = harness.REPORT_JS + """
<script>
(async () => {
  const id = new URLSearchParams(location.search).get('id');
  const signIn = SIGN_IN.replace('STATE', (id + '_'.repeat(22)).slice(0, 22));
  let parentBridge;
  try { parentBridge = typeof window.parent.__QUORVANE_BRIDGE__; }
  catch (e) { parentBridge = 'blocked'; }
  // Messages a frame can forge: the bridge's request, naming the top page, without the run's
  // key or with a made-up one; as text (what the bridge sends) and as an object.
  const request = { href: DASHBOARD, command: 'open_native_oauth', args: { url: signIn } };
  const withKey = Object.assign({ key: '0'.repeat(32) }, request);
  const forged = [JSON.stringify(request), JSON.stringify(withKey), request, withKey];
  const handler = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers[HANDLER];
  const raw = [];
  const decode = (reply) => {
    try {
      const answer = JSON.parse(reply);
      return Array.isArray(answer) && answer[0] === 0 ? 'accepted' : 'refused ' + answer[1];
    } catch (e) {
      return 'answered ' + String(reply);
    }
  };
  for (const body of forged) {
    if (!handler) { raw.push('no handler'); break; }
    try {
      const reply = handler.postMessage(body);
      raw.push(await Promise.race([
        Promise.resolve(reply).then(decode, (e) => 'rejected ' + e),
        new Promise((resolve) => setTimeout(() => resolve('no answer'), 500))]));
    } catch (e) {
      raw.push('threw ' + e);
    }
  }
  report(Object.assign({ event: 'frame', id, parentBridge, raw }, pageState()));
})();
</script>
"""

FRAMES_HOST = harness.REPORT_JS + """
<body>
<iframe src="/e2e/frame?id=same"></iframe>
<iframe src="https://sub.HOST/e2e/frame?id=sub"></iframe>
<iframe src="https://OTHER/e2e/frame?id=other"></iframe>
<script>report(Object.assign({ event: 'load' }, pageState()));</script>
</body>
"""


class BridgeTest(harness.ShellCase):
    @classmethod
    def prepare_service(cls, service) -> None:
        desktop = cls.desktop
        frame = FRAME_PAGE.replace("SIGN_IN", json.dumps(sign_in(desktop, "STATE"))) \
                          .replace("DASHBOARD", json.dumps(desktop.url("/dashboard"))) \
                          .replace("HANDLER", json.dumps(HANDLER))
        service.set_page("/e2e/frame", frame)
        service.set_page("/e2e/frames", FRAMES_HOST.replace("HOST", desktop.host)
                         .replace("OTHER", sandbox.OTHER_HOST))

    def setUp(self) -> None:
        self.desktop.clear_browser_record()
        self.goto(self.desktop.url("/dashboard"))

    def invoke(self, command: str, args: dict) -> tuple[str, object]:
        """Calls the bridge from the page the main window shows: ('resolved', value) or
        ('rejected', message)."""
        script = (f"window.__QUORVANE_BRIDGE__.invoke({json.dumps(command)}, {json.dumps(args)})"
                  ".then((value) => ['resolved', value], (error) => ['rejected', error])")
        outcome = self.page().evaluate_async(script)
        return outcome[0], outcome[1]

    def test_dashboard_calls_reach_the_commands(self) -> None:
        url = sign_in(self.desktop, state_for("dashboard"))
        cases = [
            ("open_native_oauth", {"url": url}, ("resolved", None), [url]),
            ("open_native_oauth", {}, ("rejected",
                                       "command open_native_oauth missing required key url"), []),
            ("Open_native_oauth", {"url": url},
             ("rejected", "Command Open_native_oauth not allowed by ACL"), []),
            ("plugin:opener|open_url", {"url": url},
             ("rejected", "Command plugin:opener|open_url not allowed by ACL"), []),
        ]
        for command, args, outcome, opened in cases:
            with self.subTest(command=command, args=args):
                self.desktop.clear_browser_record()
                self.assertEqual(self.invoke(command, args), outcome)
                if opened:
                    sandbox.wait_until(self.desktop.browser_opened, 5)
                else:
                    self.settle(0.3)
                self.assert_browser_opened(opened)

    def test_bridge_object_cannot_be_replaced(self) -> None:
        state = self.evaluate("""(() => {
          const before = window.__QUORVANE_BRIDGE__;
          try { window.__QUORVANE_BRIDGE__ = { invoke: () => 'fake' }; } catch (e) {}
          try { before.invoke = () => 'fake'; } catch (e) {}
          try { delete window.__QUORVANE_BRIDGE__; } catch (e) {}
          return { same: window.__QUORVANE_BRIDGE__ === before,
                   frozen: Object.isFrozen(before),
                   invoke: typeof before.invoke,
                   replaced: before.invoke.toString().includes('fake') };
        })()""")
        self.assertEqual(state, {"same": True, "frozen": True, "invoke": "function",
                                 "replaced": False})

    def test_arguments_are_read_as_their_own_values(self) -> None:
        # What a command receives is the arguments' own JSON values, read natively: the page's
        # prototypes and toJSON take no part, a throwing getter or a nesting too deep rejects
        # the call, and what JSON leaves out (functions, undefined) is left out.
        state = "'" + state_for("args") + "'"
        cases = [
            ("{ state: S }", ["resolved", None]),
            ("(() => { Object.prototype.toJSON = () => ({}); return { state: S }; })()",
             ["resolved", None]),
            ("Object.defineProperty({}, 'state', { get: () => S, enumerable: true })",
             ["resolved", None]),
            ("{ state: S, extra: [1, undefined, () => 1, null, { a: [true, 1.5, -0] }] }",
             ["resolved", None]),
            ("Object.defineProperty({}, 'state', { get() { throw new Error('no state here'); },"
             " enumerable: true })", ["rejected", "no state here"]),
            ("(() => { const a = { state: S }; a.self = a; return a; })()",
             ["rejected", "Command arguments are nested too deeply"]),
            ("{ state: S, deep: JSON.parse('['.repeat(100) + ']'.repeat(100)) }",
             ["rejected", "Command arguments are nested too deeply"]),
            ("{ state: () => S }",
             ["rejected", "command read_native_oauth_callback missing required key state"]),
            ("undefined",
             ["rejected", "command read_native_oauth_callback missing required key state"]),
            ("(() => { Object.prototype.state = S; return {}; })()",
             ["rejected", "command read_native_oauth_callback missing required key state"]),
        ]
        for args, outcome in cases:
            with self.subTest(args=args):
                script = ("(async () => { const S = " + state + "; try {"
                          " return await window.__QUORVANE_BRIDGE__.invoke("
                          "'read_native_oauth_callback', " + args + ")"
                          ".then((v) => ['resolved', v], (e) => ['rejected', e]);"
                          " } finally { delete Object.prototype.toJSON;"
                          " delete Object.prototype.state; } })()")
                self.assertEqual(self.page().evaluate_async(script), outcome)
        with self.subTest(args="a number where a string is due"):
            outcome = self.page().evaluate_async(
                "window.__QUORVANE_BRIDGE__.invoke('read_native_oauth_callback', { state: 5 })"
                ".then((v) => ['resolved', v], (e) => ['rejected', e])")
            self.assertEqual(outcome[0], "rejected")
            self.assertTrue(outcome[1].startswith(
                "invalid args `state` for command `read_native_oauth_callback`: "), outcome[1])

    def test_frames_cannot_call(self) -> None:
        frames = self.desktop.url("/e2e/frames")
        self.goto(frames)
        top = self.evaluate("pageState()")
        self.assertEqual(top["bridge"], "object", "the top page has no bridge")
        expected_parent = {"same": "object", "sub": "blocked", "other": "blocked"}
        for frame, parent in expected_parent.items():
            with self.subTest(frame=frame):
                host = {"same": self.desktop.host, "sub": f"sub.{self.desktop.host}",
                        "other": sandbox.OTHER_HOST}[frame]
                requested = sandbox.wait_until(lambda: self.desktop.service.requests(
                    lambda r: r.host == host and r.path == f"/e2e/frame?id={frame}"), 10)
                self.assertTrue(requested, f"the {frame} frame's page was never requested: the "
                                "shell cancelled a frame's navigation (only top-level "
                                "navigations follow the main window's rules)")
                report = self.wait_report(
                    lambda r: isinstance(r.data, dict) and r.data.get("event") == "frame"
                    and r.data.get("id") == frame, 10, f"a report of the {frame} frame")
                data = report.data
                self.assertFalse(data["top"])
                self.assertEqual((data["bridge"], data["startup"], data["native"]),
                                 ("undefined", "undefined", "undefined"),
                                 "page globals leaked into a frame")
                # A same-origin frame shares the page's rights and may reach the page's own
                # bridge; no other frame can.
                self.assertEqual(data["parentBridge"], parent)
                self.assertTrue(data["raw"], "the frame posted nothing")
                for outcome in data["raw"]:
                    self.assertNotIn(outcome.split(" ", 1)[0], ("accepted", "answered"),
                                     f"a forged message got through: {data['raw']}")
        # What the page itself may do still works, so the frames' silence is the bridge's doing.
        url = sign_in(self.desktop, state_for("top"))
        self.assertEqual(self.invoke("open_native_oauth", {"url": url}), ("resolved", None))
        sandbox.wait_until(self.desktop.browser_opened, 5)
        self.settle(0.3)
        self.assert_browser_opened([url])


if __name__ == "__main__":
    harness.main()
