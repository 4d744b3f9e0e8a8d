#!/usr/bin/env python3
"""Starts the Windows program under wine on a display of its own, as a user would start it on a
machine without the WebView2 runtime, and checks its way out: the line on standard error, the
message box (answered here with Return), start-up's failure line with the reason, status 101.

    missing_runtime_check.py PROGRAM EMULATOR...
"""
import os
import subprocess
import sys
import threading
import time

RUNTIME_LINE = "[window] the Microsoft Edge WebView2 Runtime is not installed"
FAILURE_LINE = "failed to run the Quorvane desktop shell: the Microsoft Edge WebView2 Runtime is not installed"


def start_display():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as announced:
        number = announced.readline().strip()
    if not number:
        server.kill()
        sys.exit("missing_runtime_check: Xvfb did not start")
    return server, ":" + number


def main(program, emulator):
    server, display = start_display()
    try:
        env = dict(os.environ, DISPLAY=display)
        env.pop("WAYLAND_DISPLAY", None)
        shell = subprocess.Popen(emulator + [program], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")
        lines = []
        said = threading.Event()

        def read():
            for line in shell.stderr:
                lines.append(line.rstrip("\n"))
                if RUNTIME_LINE in line:
                    said.set()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        deadline = time.monotonic() + 90
        answered = 0
        while shell.poll() is None and time.monotonic() < deadline:
            if said.is_set():
                # The message box: the user reads it and presses Return.
                found = subprocess.run(["xdotool", "search", "--name", "^Quorvane$"], env=env,
                                       capture_output=True, text=True).stdout.split()
                for window in found:
                    subprocess.run(["xdotool", "windowfocus", window, "key", "--window", window, "Return"], env=env,
                                   capture_output=True)
                    answered += 1
            time.sleep(0.5)
        if shell.poll() is None:
            shell.kill()
            shell.wait()
            reader.join(5)
            sys.exit("the program did not end; standard error:\n" + "\n".join(lines))
        reader.join(10)
        status = shell.returncode
        print("status:", status, "\nmessage box answered:", answered > 0, "\nstandard error:\n" + "\n".join(lines))
        failures = []
        for expected in (RUNTIME_LINE, FAILURE_LINE):
            if not any(expected in line for line in lines):
                failures.append("standard error lacks the line: " + expected)
        if answered == 0:
            failures.append("no message box titled Quorvane was shown")
        if status != 101:
            failures.append("the program ended with %s, not the start-up failure status 101" % status)
        if failures:
            sys.exit("\n".join(failures))
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2:])
