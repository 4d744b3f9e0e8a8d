#!/usr/bin/python3
"""A bare WebKitGTK window that loads one URL (argument 1; argument 2 is the title): the sandbox's self-test uses it to show that the
web engine resolves and trusts the service double with no help from the shell."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2  # noqa: E402


def main() -> None:
    title = sys.argv[2] if len(sys.argv) > 2 else "WebKit page"
    window = Gtk.Window(title=title)
    window.set_default_size(800, 600)
    view = WebKit2.WebView()
    view.connect("load-failed", lambda _v, _e, uri, error: print(f"load failed: {uri}: "
                                                                f"{error.message}", flush=True))
    window.add(view)
    window.connect("destroy", Gtk.main_quit)
    view.load_uri(sys.argv[1])
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
