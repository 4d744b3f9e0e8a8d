#!/usr/bin/python3
"""The two page globals on the dashboard's pages, in the real web view.

The service is ready, so the startup page moves on to the dashboard at once. The dashboard here
is a page of the service double that looks at the globals with its first script, tries to
replace and change them, and posts what it found to the double; its frames (one of the
dashboard's origin, one of another host) report in the same way.

Run: test_startup_globals.py --shell PATH [--origin URL] [--artifacts DIR] [unittest args]
"""

from __future__ import annotations

import sys

import test_startup as startup
from test_startup import ShellTestCase

CODES = ["cs", "en", "de", "fr", "es", "it", "pt", "pl", "hu", "zh", "ja", "ko", "sk", "tr",
         "id", "nl"]

# Runs before anything else on the page; every attempt is made in strict mode, where a refused
# write throws instead of being ignored.
PROBE_SCRIPT = """
'use strict';
const attempt = (change) => {
  try { change(); return 'allowed'; } catch (error) { return error.constructor.name; }
};
const describe = (name) => {
  const d = Object.getOwnPropertyDescriptor(window, name);
  return d === undefined ? null : { hasValue: 'value' in d, writable: d.writable,
                                    enumerable: d.enumerable, configurable: d.configurable };
};
const native = window.__QUORVANE_MERIVO_NATIVE__;
const startup = window.__QUORVANE_STARTUP__;
const facts = {
  event: 'globals', href: location.href,
  native: native === undefined ? null : Object.assign({}, native),
  nativeFrozen: Object.isFrozen(native),
  nativeDescriptor: describe('__QUORVANE_MERIVO_NATIVE__'),
  startup: startup === undefined ? null : {
    keys: Object.keys(startup), dashboard: startup.dashboard,
    minimumAndroidWebView: startup.minimumAndroidWebView, catalog: startup.catalog,
    frozen: Object.isFrozen(startup) },
  startupDescriptor: describe('__QUORVANE_STARTUP__'),
  enumerable: Object.keys(window).filter((key) => key.startsWith('__QUORVANE_')),
  attempts: {
    'replace native': attempt(() => { window.__QUORVANE_MERIVO_NATIVE__ = { platform: 'x' }; }),
    'redefine native': attempt(() => Object.defineProperty(
        window, '__QUORVANE_MERIVO_NATIVE__', { value: { platform: 'x' } })),
    'delete native': attempt(() => { delete window.__QUORVANE_MERIVO_NATIVE__; }),
    'change a native field': attempt(() => { native.platform = 'x'; }),
    'add a native field': attempt(() => { native.extra = true; }),
    'delete a native field': attempt(() => { delete native.oauth; }),
    'replace startup': attempt(() => { window.__QUORVANE_STARTUP__ = {}; }),
    'redefine startup': attempt(() => Object.defineProperty(
        window, '__QUORVANE_STARTUP__', { get: () => ({}) })),
    'delete startup': attempt(() => { delete window.__QUORVANE_STARTUP__; }),
  },
};
facts.after = {
  sameNative: window.__QUORVANE_MERIVO_NATIVE__ === native,
  native: Object.assign({}, window.__QUORVANE_MERIVO_NATIVE__),
  sameStartup: window.__QUORVANE_STARTUP__ === startup,
};
fetch('/__report', { method: 'POST', body: JSON.stringify(facts) });
"""

DASHBOARD = """<!doctype html>
<html><head><meta charset="utf-8"><title>dashboard</title>
<script>%s</script>
</head><body>
<iframe src="/frame"></iframe>
<iframe src="https://%s/frame"></iframe>
<script>
// A second document of the dashboard gets globals of its own.
if (location.pathname === '/dashboard') {
  setTimeout(() => location.assign('/dashboard/second'), 1000);
}
</script>
</body></html>
"""

FRAME = """<!doctype html>
<html><head><meta charset="utf-8"><script>
fetch('/__report', { method: 'POST', body: JSON.stringify({
  event: 'frame', href: location.href, top: window.top === window,
  startup: typeof window.__QUORVANE_STARTUP__, native: typeof window.__QUORVANE_MERIVO_NATIVE__,
  own: Object.getOwnPropertyNames(window).filter((key) => key.startsWith('__QUORVANE_')) }) });
</script></head><body>frame</body></html>
"""

EXPECTED_NATIVE = {"platform": "linux", "version": "1.3.3", "oauth": True, "push": False,
                   "desktopNotifications": True}
READ_ONLY = {"hasValue": True, "writable": False, "enumerable": False, "configurable": False}


class DashboardGlobals(ShellTestCase):

    def setUp(self) -> None:
        super().setUp()
        service = self.desktop.service
        service.set_health(204)
        page = DASHBOARD % (PROBE_SCRIPT, startup.sandbox.OTHER_HOST)
        service.set_page("/dashboard", page)
        service.set_page("/dashboard/second", page)
        service.set_page("/frame", FRAME)

    def reports(self, event: str) -> list:
        return self.desktop.service.reports(
            lambda r: isinstance(r.data, dict) and r.data.get("event") == event)

    def test_every_dashboard_document_gets_both_globals_and_cannot_touch_them(self) -> None:
        dashboard = self.desktop.origin + "/dashboard"
        with self.running_shell(env={"LANGUAGE": "en"}):
            found = startup.sandbox.wait_until(lambda: len(self.reports("globals")) >= 2, 30)
            self.assertTrue(found, "the dashboard's two documents did not both report")
        documents = [r.data for r in self.reports("globals")]
        self.assertEqual([d["href"] for d in documents], [dashboard, dashboard + "/second"])
        for facts in documents:
            with self.subTest(document=facts["href"]):
                self.assertEqual(facts["native"], EXPECTED_NATIVE)
                self.assertTrue(facts["nativeFrozen"])
                self.assertEqual(facts["nativeDescriptor"], READ_ONLY)
                self.assertEqual(facts["startupDescriptor"], READ_ONLY)
                self.assertEqual(facts["enumerable"], [])

                globals_ = facts["startup"]
                self.assertEqual(globals_["keys"],
                                 ["dashboard", "catalog", "minimumAndroidWebView"])
                self.assertEqual(globals_["dashboard"], dashboard)
                self.assertEqual(globals_["minimumAndroidWebView"], 0)
                self.assertFalse(globals_["frozen"])  # a plain object; only the binding is fixed
                catalog = globals_["catalog"]
                self.assertEqual(list(catalog), ["defaultLocale", "messages"])
                self.assertEqual(catalog["defaultLocale"], "cs")
                self.assertEqual(list(catalog["messages"]), CODES)
                for code, (unavailable, retry) in startup.TEXTS.items():
                    self.assertEqual(catalog["messages"][code],
                                     {"unavailable": unavailable, "retry": retry})

                for name, outcome in facts["attempts"].items():
                    with self.subTest(attempt=name):
                        self.assertEqual(outcome, "TypeError")
                self.assertTrue(facts["after"]["sameNative"])
                self.assertEqual(facts["after"]["native"], EXPECTED_NATIVE)
                self.assertTrue(facts["after"]["sameStartup"])

    def test_frames_get_neither_global(self) -> None:
        with self.running_shell(env={"LANGUAGE": "en"}):
            found = startup.sandbox.wait_until(lambda: len(self.reports("frame")) >= 2, 30)
            self.assertTrue(found, f"frames reported: {[r.data for r in self.reports('frame')]}")
        frames = self.reports("frame")
        hosts = sorted(r.host for r in frames[:2])
        self.assertEqual(hosts, sorted([startup.sandbox.service_host(self.desktop.origin),
                                        startup.sandbox.OTHER_HOST]))
        for report in frames:
            with self.subTest(frame=report.data["href"]):
                self.assertFalse(report.data["top"])
                self.assertEqual(report.data["startup"], "undefined")
                self.assertEqual(report.data["native"], "undefined")
                self.assertEqual(report.data["own"], [])


if __name__ == "__main__":
    sys.exit(startup.main(list(sys.argv)))
