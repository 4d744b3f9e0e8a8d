#!/usr/bin/python3
"""The layering check: each reach across the layers' boundaries is caught and named by file and
line, and what stays within its layer passes."""

from __future__ import annotations

import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parents[3] / "scripts" / "check_layering.py"

# A tree that keeps every rule: each folder the check reads, with a file that includes what its
# layer may.
CLEAN = {
    "src/platform/app.hpp": '#include <string>\n#include "support/clock.hpp"\n',
    "src/platform/gtk/application.cpp": '#include "platform/app.hpp"\n#include "platform/gtk/pages.hpp"\n',
    "src/platform/gtk/pages.hpp": "#pragma once\n",
    "src/platform/gtk/CMakeLists.txt": "add_library(gtk application.cpp ${dir}/pages.cpp)\n",
    "src/platform/windows/application.cpp": '#include "platform/app.hpp"\n#include "bridge.hpp"\n',
    "src/platform/windows/bridge.hpp": "#pragma once\n",
    "src/support/clock.hpp": "#pragma once\n",
    "src/rules/acl.cpp": '#include "rules/acl.hpp"\n#include "support/clock.hpp"\n',
    "src/rules/acl.hpp": "#pragma once\n",
    "src/oauth/intake.cpp": '#include "rules/acl.hpp"\n',
    "src/app/startup.cpp": '#include "oauth/intake.hpp"\n#include "platform/gtk/pages.hpp"\n',
    "tests/unit/platform/gtk/pages_test.cpp": '#include "platform/gtk/pages.hpp"\n',
    "tests/unit/platform/webview2/bridge_test.cpp": '#include "platform/windows/bridge.hpp"\n',
}


def check(tree: dict[str, str]) -> tuple[int, str]:
    with tempfile.TemporaryDirectory() as root:
        for name, text in tree.items():
            path = pathlib.Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        done = subprocess.run([sys.executable, str(CHECK), root], capture_output=True, text=True,
                              timeout=60)
        return done.returncode, done.stderr


class LayeringCheck(unittest.TestCase):
    def test_a_tree_within_its_layers_passes(self) -> None:
        self.assertEqual(check(CLEAN), (0, ""))

    def test_each_reach_across_a_boundary_is_named(self) -> None:
        cases = [
            # (why, file, its text, the fault's start)
            ("the Linux backend includes the Windows one", "src/platform/gtk/window.cpp",
             '#include <gtk/gtk.h>\n#include "platform/windows/bridge.hpp"\n',
             "src/platform/gtk/window.cpp:2: includes platform/windows/bridge.hpp"),
            ("the same, by a relative path", "src/platform/gtk/window.cpp",
             '#include "../windows/bridge.hpp"\n',
             "src/platform/gtk/window.cpp:1: includes ../windows/bridge.hpp"),
            ("the Windows backend includes the Linux one", "src/platform/windows/window.cpp",
             '#include "platform/gtk/pages.hpp"\n',
             "src/platform/windows/window.cpp:1: includes platform/gtk/pages.hpp"),
            ("a portable file includes a backend", "src/platform/window_rules.cpp",
             '#include "platform/gtk/pages.hpp"\n',
             "src/platform/window_rules.cpp:1: includes platform/gtk/pages.hpp"),
            ("a backend's build names the other's source", "src/platform/windows/logic.cmake",
             "set(sources\n  ${PROJECT_SOURCE_DIR}/src/platform/gtk/pages.cpp)\n",
             "src/platform/windows/logic.cmake:2: builds from src/platform/gtk/"),
            ("a Linux backend test includes the Windows backend", "tests/unit/platform/gtk/x_test.cpp",
             '#include "platform/windows/bridge.hpp"\n',
             "tests/unit/platform/gtk/x_test.cpp:1: includes platform/windows/bridge.hpp"),
            ("the rules include the wiring", "src/rules/config.cpp", '#include "app/startup.hpp"\n',
             "src/rules/config.cpp:1: includes app/startup.hpp"),
            ("the rules include a subsystem", "src/rules/config.cpp", '#include "oauth/intake.hpp"\n',
             "src/rules/config.cpp:1: includes oauth/intake.hpp"),
            ("a subsystem includes the wiring", "src/desktop_updates/check.cpp",
             '#include "app/commands.hpp"\n', "src/desktop_updates/check.cpp:1: includes app/commands.hpp"),
        ]
        for why, name, text, fault in cases:
            with self.subTest(why):
                status, report = check({**CLEAN, name: text})
                self.assertEqual(status, 1, report)
                lines = report.splitlines()
                self.assertEqual(len(lines), 2, report)
                self.assertTrue(lines[0].startswith(fault), report)


if __name__ == "__main__":
    unittest.main()
