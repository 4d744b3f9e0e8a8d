#!/usr/bin/python3
"""A private desktop for running the real shell: network, mount and PID namespaces of its own.

Inside the sandbox the service host (and a few neighbours: a subdomain and an unrelated host)
resolve to 127.0.0.2, where the service double answers with a certificate signed by a test CA
that is added to the system trust bundle for this sandbox only. An Xvfb display, a D-Bus
session bus, a notification daemon double and a default-browser double complete the desktop.
The shell itself carries no test hook: it resolves, trusts and connects as it would anywhere.

Stages (one program re-executes itself; the stage is in QUORVANE_E2E_STAGE):

1. outside: ``unshare --net --mount --pid --fork --mount-proc --kill-child`` (with
   ``--map-root-user`` when not root). Ending unshare ends every process of the sandbox.
2. ``ns``: loopback up with a second address, a private /tmp, hosts file and CA bundle
   bind-mounted over the system ones, then ``dbus-run-session`` re-executes the program.
3. ``bus``: `enter()` returns; the caller builds a `Desktop` and runs the shell.

Test files call `enter()` before anything else; `scripts/run.sh` uses the same code through
``python3 tests/e2e/sandbox.py run``.
"""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import pathlib
import re
import shlex
import shutil
import signal
import subprocess
import sys
import textwrap
import time
import urllib.parse
from typing import Callable, Optional, Sequence, TypeVar

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = HERE.parent.parent
sys.path.insert(0, str(SOURCE_DIR / "tools" / "service-double"))

import service_double  # noqa: E402  (path set just above)

STAGE_ENV = "QUORVANE_E2E_STAGE"
PYTHON = "/usr/bin/python3"
SANDBOX_ADDRESS = "127.0.0.2"
DEFAULT_ORIGIN = "https://quorvane.com"
OTHER_HOST = "other.example"
SYSTEM_BUNDLE = pathlib.Path("/etc/ssl/certs/ca-certificates.crt")
# Ports the double listens on: the service's own, an explicit other https port, plain http.
HTTPS_PORT, OTHER_HTTPS_PORT, HTTP_PORT = 443, 8443, 80

# What a sanitizer build of the program is run with, passed on to it from the test's environment,
# and how its reports begin.
SANITIZER_VARIABLES = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "G_SLICE")
SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")

T = TypeVar("T")


class SandboxError(RuntimeError):
    pass


def log(message: str) -> None:
    print(f"[e2e] {message}", file=sys.stderr, flush=True)


# ---- stage 1 and 2: entering the namespaces ------------------------------------------------


def enter(argv: Optional[Sequence[str]] = None, *, keep_x11: bool = False) -> None:
    """Returns inside the finished sandbox (stage 3); earlier stages never return.

    `keep_x11` keeps the host's /tmp/.X11-unix visible inside, so a client can reach the
    user's real display through its socket file.
    """
    argv = list(sys.argv if argv is None else argv)
    stage = os.environ.get(STAGE_ENV)
    if stage is None:
        _stage_outside(argv, keep_x11)
    elif stage == "ns":
        _stage_namespaces(argv)
    elif stage != "bus":
        raise SandboxError(f"unknown sandbox stage {stage!r}")


def _require(*programs: str) -> None:
    missing = [p for p in programs if shutil.which(p) is None]
    if missing:
        raise SandboxError("missing programs: " + ", ".join(missing) +
                           " (run scripts/setup.sh)")


def _stage_outside(argv: list[str], keep_x11: bool) -> None:
    _require("unshare", "ip", "mount", "openssl", "dbus-run-session", "Xvfb", "xdotool")
    command = ["unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc",
               "--kill-child"]
    if os.geteuid() != 0:
        command.append("--map-root-user")
    if keep_x11 and os.path.isdir("/tmp/.X11-unix"):
        # The private /tmp hides the host's; keep its X socket directory through a second path.
        os.environ["QUORVANE_E2E_HOST_X11"] = "/tmp/.X11-unix"
    os.environ[STAGE_ENV] = "ns"
    script = os.path.abspath(argv[0])
    os.execvp(command[0], command + ["--", PYTHON, script] + argv[1:])


def _run(*command: str) -> None:
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise SandboxError(f"{shlex.join(command)} failed: {result.stdout.strip()}")


def service_host(origin: str) -> str:
    host = urllib.parse.urlsplit(origin).hostname
    if not host:
        raise SandboxError(f"service origin without a host: {origin!r}")
    return host


def sandbox_hosts(origin: str) -> list[str]:
    """The names that resolve to the double: the service host, a subdomain, another host."""
    host = service_host(origin)
    return [host, f"sub.{host}", OTHER_HOST]


def _tmp_entries_in_use(argv: list[str]) -> list[str]:
    """The entries of the host's /tmp that hold the script, its arguments, the working
    directory or a path the run was given in the environment."""
    candidates = [argv[0], os.getcwd()] + [a for a in argv[1:] if a.startswith("/")]
    candidates += [v for k, v in os.environ.items() if k.startswith("QUORVANE_") and v.startswith("/")]
    names = set()
    for candidate in candidates:
        parts = pathlib.PurePosixPath(os.path.realpath(candidate)).parts
        if len(parts) > 2 and parts[1] == "tmp" and parts[2] not in (".X11-unix", "quorvane-e2e"):
            names.add(parts[2])
    return sorted(name for name in names if os.path.isdir(f"/tmp/{name}"))


def _stage_namespaces(argv: list[str]) -> None:
    origin = os.environ.get("QUORVANE_SERVICE_ORIGIN", DEFAULT_ORIGIN)
    _run("ip", "link", "set", "lo", "up")
    # With only 127.0.0.1, glibc's AI_ADDRCONFIG drops every IPv4 answer; a second loopback
    # address fixes that and keeps every packet on loopback.
    _run("ip", "addr", "add", f"{SANDBOX_ADDRESS}/32", "dev", "lo")

    # Keep the host's X socket directory (and an X authority file kept in /tmp) reachable
    # once /tmp is covered: hold the directory open and bind it back from the descriptor.
    host_x11 = os.environ.pop("QUORVANE_E2E_HOST_X11", None)
    x11_fd = os.open(host_x11, os.O_PATH | os.O_DIRECTORY) if host_x11 else None
    xauthority = os.environ.get("XAUTHORITY", "")
    cookie = None
    if host_x11 and xauthority.startswith("/tmp/") and os.path.isfile(xauthority):
        cookie = pathlib.Path(xauthority).read_bytes()
    # A private /tmp: everything the sandbox writes there goes when it ends. What the run itself
    # lives in (a checkout or build under /tmp, say) is bound back from the host's /tmp.
    kept = _tmp_entries_in_use(argv)
    host_tmp = os.open("/tmp", os.O_PATH | os.O_DIRECTORY)
    _run("mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp")
    for name in kept:
        os.mkdir(f"/tmp/{name}")
        _run("mount", "--no-canonicalize", "--bind", f"/proc/{os.getpid()}/fd/{host_tmp}/{name}",
             f"/tmp/{name}")
    os.close(host_tmp)
    if x11_fd is not None:
        os.mkdir("/tmp/.X11-unix", 0o1777)
        # --no-canonicalize: the descriptor, not the path it once had (now under the tmpfs).
        _run("mount", "--no-canonicalize", "--bind", f"/proc/{os.getpid()}/fd/{x11_fd}",
             "/tmp/.X11-unix")
        os.close(x11_fd)
    work = pathlib.Path("/tmp/quorvane-e2e")
    work.mkdir(mode=0o755)
    pki = work / "pki"
    pki.mkdir()
    _make_certificates(pki, sandbox_hosts(origin))
    if cookie is not None:
        (work / "Xauthority").write_bytes(cookie)
        os.environ["XAUTHORITY"] = str(work / "Xauthority")

    hosts = work / "hosts"
    names = " ".join(sandbox_hosts(origin))
    hosts.write_text(f"127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n"
                     f"{SANDBOX_ADDRESS}\t{names}\n")
    _run("mount", "--bind", str(hosts), "/etc/hosts")
    if not SYSTEM_BUNDLE.exists():
        raise SandboxError(f"{SYSTEM_BUNDLE} is missing (install ca-certificates)")
    bundle = work / "ca-certificates.crt"
    bundle.write_bytes(SYSTEM_BUNDLE.read_bytes() + b"\n" + (pki / "ca.crt").read_bytes())
    _run("mount", "--bind", str(bundle), str(SYSTEM_BUNDLE))

    os.environ[STAGE_ENV] = "bus"
    os.environ["QUORVANE_E2E_WORK"] = str(work)
    script = os.path.abspath(argv[0])
    bus_config, bus_daemon = _session_bus_files(work)
    # This process is the namespace's init: it reaps orphans quietly and ends with the run.
    child = subprocess.Popen(["dbus-run-session", f"--config-file={bus_config}",
                              f"--dbus-daemon={bus_daemon}", "--", PYTHON, script] + argv[1:])
    signal.signal(signal.SIGTERM, lambda *_: child.terminate())
    signal.signal(signal.SIGINT, lambda *_: child.send_signal(signal.SIGINT))
    while True:
        try:
            pid, status = os.waitpid(-1, 0)
        except ChildProcessError:
            os._exit(1)
        except InterruptedError:
            continue
        if pid == child.pid:
            os._exit(os.waitstatus_to_exitcode(status))


# A session bus that activates nothing: only the doubles the sandbox starts are on it (no
# accessibility bus, no real notification daemon that happens to be installed).
SESSION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def _session_bus_files(work: pathlib.Path) -> tuple[pathlib.Path, pathlib.Path]:
    config = work / "session-bus.conf"
    config.write_text(SESSION_BUS_CONFIG)
    # The daemon's own complaints (it cannot raise its descriptor limit in a namespace) go to
    # a log instead of the test's output.
    daemon = work / "dbus-daemon"
    daemon.write_text(f"#!/bin/sh\nexec dbus-daemon \"$@\" 2>>{shlex.quote(str(work / 'dbus.log'))}\n")
    daemon.chmod(0o755)
    return config, daemon


def _make_certificates(pki: pathlib.Path, hosts: list[str]) -> None:
    """A throw-away CA and one server certificate for every sandbox host name."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _run("openssl", "req", "-x509", *ec, "-keyout", str(pki / "ca.key"), "-out",
         str(pki / "ca.crt"), "-days", "2", "-subj", "/CN=Quorvane end-to-end test CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    _run("openssl", "req", *ec, "-keyout", str(pki / "server.key"), "-out",
         str(pki / "server.csr"), "-subj", f"/CN={hosts[0]}")
    ext = pki / "server.ext"
    ext.write_text("basicConstraints=critical,CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=serverAuth\n"
                   "subjectAltName=" + ",".join(f"DNS:{h}" for h in hosts) + "\n")
    _run("openssl", "x509", "-req", "-in", str(pki / "server.csr"), "-CA", str(pki / "ca.crt"),
         "-CAkey", str(pki / "ca.key"), "-CAcreateserial", "-days", "2", "-extfile", str(ext),
         "-out", str(pki / "server.crt"))


# ---- stage 3: the desktop ------------------------------------------------------------------


def wait_until(condition: Callable[[], Optional[T]], timeout: float,
               interval: float = 0.05) -> Optional[T]:
    """Polls `condition` until it gives a true value or `timeout` seconds pass."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def descendants(pid: int) -> list[int]:
    """Every process below `pid` (the sandbox has a PID namespace of its own)."""
    children: dict[int, list[int]] = {}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry.name))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def web_processes(pid: int) -> list[int]:
    """The web engine's page processes of the shell `pid`."""
    found = []
    for child in descendants(pid):
        with contextlib.suppress(OSError):
            if pathlib.Path(f"/proc/{child}/comm").read_text().startswith("WebKitWebProces"):
                found.append(child)
    return found


class Desktop:
    """Display, bus services, browser double and service double for one sandbox.

    `display` None starts Xvfb; a display name uses that server instead (for run.sh).
    """

    def __init__(self, *, origin: str = DEFAULT_ORIGIN, display: Optional[str] = None,
                 artifacts: Optional[str] = None) -> None:
        if os.environ.get(STAGE_ENV) != "bus":
            raise SandboxError("Desktop() runs only inside the sandbox; call enter() first")
        self.origin = origin.rstrip("/")
        self.host = service_host(origin)
        self.work = pathlib.Path(os.environ["QUORVANE_E2E_WORK"])
        self.artifacts = pathlib.Path(artifacts) if artifacts else None
        self._processes: list[subprocess.Popen] = []
        self._logs: list = []
        try:
            self.display = display or self._start_xvfb()
            self._start_notification_daemon()
            self.home = self.work / "home"
            self._make_home()
            self.service = service_double.ServiceDouble()
            pki = self.work / "pki"
            for port in (HTTPS_PORT, OTHER_HTTPS_PORT):
                self.service.listen(SANDBOX_ADDRESS, port, certfile=str(pki / "server.crt"),
                                    keyfile=str(pki / "server.key"))
            self.service.listen(SANDBOX_ADDRESS, HTTP_PORT)
        except BaseException:
            self.close()
            raise

    # ---- parts --------------------------------------------------------------------------

    def _spawn(self, name: str, command: list[str], **kwargs) -> subprocess.Popen:
        log_file = open(self.work / f"{name}.log", "wb")
        self._logs.append(log_file)
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log_file,
                                   stderr=subprocess.STDOUT, **kwargs)
        self._processes.append(process)
        return process

    def _start_xvfb(self) -> str:
        read_end, write_end = os.pipe()
        # Abstract socket only: it belongs to the sandbox's network namespace, so the display
        # number is free whatever the host runs, and no socket file lands in a shared
        # /tmp/.X11-unix (kept visible for run.sh on a real display).
        self._spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                             "1400x900x24", "-nolisten", "tcp", "-nolisten", "unix",
                             "-noreset"],
                    pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise SandboxError("Xvfb did not start: " +
                                       (self.work / "xvfb.log").read_text(errors="replace"))
                number += chunk
        display = f":{number.decode().strip()}"
        os.environ["DISPLAY"] = display
        return display

    def _start_notification_daemon(self, capabilities: Optional[Sequence[str]] = None) -> None:
        self.notification_log = self.work / "notifications.log"
        parameters = (["-p", json.dumps({"capabilities": " ".join(capabilities)})]
                      if capabilities is not None else [])
        self._notification_daemon = self._spawn(
            "dbusmock", [PYTHON, "-m", "dbusmock", "--session", "--template",
                         "notification_daemon", "-l", str(self.notification_log), *parameters])
        owned = wait_until(lambda: _name_has_owner("org.freedesktop.Notifications"), 10)
        if not owned:
            raise SandboxError("the notification daemon double did not appear on the bus: " +
                               (self.work / "dbusmock.log").read_text(errors="replace"))

    def stop_notification_daemon(self) -> None:
        """Ends the notification daemon double and waits until its bus name is free, as when
        the desktop's notification server goes away."""
        daemon = getattr(self, "_notification_daemon", None)
        if daemon is not None:
            stop_process(daemon)
            self._processes.remove(daemon)
            self._notification_daemon = None
        if not wait_until(lambda: not _name_has_owner("org.freedesktop.Notifications"), 10):
            raise SandboxError("the notification daemon double did not leave the bus")

    def start_notification_daemon(self, capabilities: Optional[Sequence[str]] = None) -> None:
        """Starts a new notification daemon double (a fresh record of calls, ids from 1), with
        the template's capabilities or the ones given."""
        if getattr(self, "_notification_daemon", None) is None:
            self._start_notification_daemon(capabilities)

    def start_silent_notification_server(self) -> subprocess.Popen:
        """Takes the notification server's name (none may hold it) and never answers a Notify,
        as a stuck server, or any peer of the session bus that takes the name, would. End it
        with stop_process()."""
        process = self._spawn("silent-notifications", [PYTHON, "-c", SILENT_NOTIFICATION_SERVER])
        if not wait_until(lambda: _name_has_owner("org.freedesktop.Notifications"), 10):
            raise SandboxError("the silent notification server did not take the name: " +
                               (self.work / "silent-notifications.log").read_text(errors="replace"))
        return process

    def _make_home(self) -> None:
        home = self.home
        for sub in ("config", "data/applications", "cache", "state", "runtime", "bin"):
            (home / sub).mkdir(parents=True, exist_ok=True)
        (home / "runtime").chmod(0o700)
        self.browser_record = self.work / "browser-opened.txt"
        self.browser_record.write_text("")
        self.browser_environment_record = self.work / "browser-environment.txt"
        self.browser_environment_record.write_text("")
        opener = home / "bin" / "browser-double"
        opener.write_text("#!/bin/sh\n"
                          "# The default browser of the sandbox: records what it is asked to open,\n"
                          "# and the startup id and activation token it was started with.\n"
                          f"for a in \"$@\"; do printf '%s\\n' \"$a\" >> {shlex.quote(str(self.browser_record))}; done\n"
                          "printf 'DESKTOP_STARTUP_ID=%s XDG_ACTIVATION_TOKEN=%s\\n' "
                          "\"${DESKTOP_STARTUP_ID-}\" \"${XDG_ACTIVATION_TOKEN-}\" >> "
                          f"{shlex.quote(str(self.browser_environment_record))}\n")
        opener.chmod(0o755)
        schemes = ("http", "https", "mailto", "tel")
        entry = "quorvane-e2e-browser.desktop"
        (home / "data" / "applications" / entry).write_text(textwrap.dedent(f"""\
            [Desktop Entry]
            Type=Application
            Name=Browser double
            Exec={opener} %u
            NoDisplay=true
            StartupNotify=true
            MimeType={''.join(f'x-scheme-handler/{s};' for s in schemes)}
            """))
        defaults = "[Default Applications]\n" + "".join(
            f"x-scheme-handler/{s}={entry}\n" for s in schemes)
        (home / "config" / "mimeapps.list").write_text(defaults)
        (home / "data" / "applications" / "mimeapps.list").write_text(defaults)

    # ---- what tests read ----------------------------------------------------------------

    def shell_environment(self) -> dict[str, str]:
        home = self.home
        env = {
            "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
            "HOME": str(home),
            "XDG_CONFIG_HOME": str(home / "config"),
            "XDG_DATA_HOME": str(home / "data"),
            "XDG_CACHE_HOME": str(home / "cache"),
            "XDG_STATE_HOME": str(home / "state"),
            "XDG_RUNTIME_DIR": str(home / "runtime"),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "DISPLAY": self.display,
            "GDK_BACKEND": "x11",
            "DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"],
            "LANG": "C.UTF-8",
            # No accessibility bus in the sandbox; without this GTK waits for one.
            "NO_AT_BRIDGE": "1",
        }
        if "XAUTHORITY" in os.environ:
            env["XAUTHORITY"] = os.environ["XAUTHORITY"]
        # A sanitizer build of the program reads its options (and suppressions) from these.
        for name in SANITIZER_VARIABLES:
            if name in os.environ:
                env[name] = os.environ[name]
        return env

    def browser_opened(self) -> list[str]:
        """Every URL the default-browser double was asked to open, in order."""
        return [line for line in self.browser_record.read_text().splitlines() if line]

    def clear_browser_record(self) -> None:
        self.browser_record.write_text("")
        self.browser_environment_record.write_text("")

    def browser_environments(self) -> list[dict[str, str]]:
        """For every start of the default-browser double, in order, the DESKTOP_STARTUP_ID and
        XDG_ACTIVATION_TOKEN it was started with (empty when unset)."""
        found = []
        for line in self.browser_environment_record.read_text().splitlines():
            if line:
                found.append(dict(item.split("=", 1) for item in line.split(" ")))
        return found

    def _notification_mock(self):
        import dbus  # Debian's python3-dbus, which python3-dbusmock pulls in

        bus = dbus.SessionBus()
        return dbus.Interface(bus.get_object("org.freedesktop.Notifications",
                                             "/org/freedesktop/Notifications"),
                              "org.freedesktop.DBus.Mock")

    def notifications(self) -> list[dict]:
        """Every Notify call the notification daemon double received, in order, as
        {app_name, replaces_id, app_icon, summary, body, actions, hints, timeout}."""
        names = ("app_name", "replaces_id", "app_icon", "summary", "body", "actions", "hints",
                 "timeout")
        calls = self._notification_mock().GetCalls()
        return [dict(zip(names, _plain(args))) for _, method, args in calls
                if str(method) == "Notify"]

    def notification_ids(self) -> list[int]:
        """The ids the double gave out, in the order of `notifications()` (it counts from 1)."""
        return list(range(1, len(self.notifications()) + 1))

    def click_notification(self, ident: int, action: str = "default",
                           token: Optional[str] = None) -> None:
        """What the desktop sends when the user clicks a notification (or one of its actions):
        with `token`, the activation token for the window first, as servers do that support
        it."""
        import dbus

        mock = self._notification_mock()
        if token is not None:
            mock.EmitSignal("org.freedesktop.Notifications", "ActivationToken", "us",
                            [dbus.UInt32(ident), token])
        mock.EmitSignal("org.freedesktop.Notifications", "ActionInvoked", "us",
                        [dbus.UInt32(ident), action])

    def save_artifact(self, name: str, data: bytes) -> Optional[pathlib.Path]:
        if self.artifacts is None:
            return None
        self.artifacts.mkdir(parents=True, exist_ok=True)
        path = self.artifacts / name
        path.write_bytes(data)
        return path

    def screenshot(self, name: str) -> Optional[pathlib.Path]:
        """A PNG of the whole screen, saved under the artifacts directory."""
        if self.artifacts is None:
            return None
        self.artifacts.mkdir(parents=True, exist_ok=True)
        path = self.artifacts / name
        subprocess.run(["import", "-display", self.display, "-window", "root", str(path)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20,
                       check=False)
        return path if path.exists() else None

    def url(self, path: str, *, host: Optional[str] = None, scheme: str = "https",
            port: Optional[int] = None) -> str:
        netloc = host or self.host
        if port is not None:
            netloc += f":{port}"
        return f"{scheme}://{netloc}{path}"

    def close(self) -> None:
        service = getattr(self, "service", None)
        if service is not None:
            service.close()
        for process in reversed(self._processes):
            stop_process(process)
        self._processes.clear()
        for log_file in self._logs:
            log_file.close()
        self._logs.clear()

    def __enter__(self) -> "Desktop":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


# Owns org.freedesktop.Notifications and drops every method call addressed to it unanswered.
SILENT_NOTIFICATION_SERVER = """
from gi.repository import Gio, GLib

def drop_calls(connection, message, incoming):
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL and \\
            message.get_destination() != "org.freedesktop.DBus":
        return None
    return message

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.add_filter(drop_calls)
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "RequestName", GLib.Variant("(su)", ("org.freedesktop.Notifications", 4)),
              None, Gio.DBusCallFlags.NONE, -1, None)
GLib.MainLoop().run()
"""


def _plain(value):
    """D-Bus values as plain Python ones."""
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    if isinstance(value, dict):
        return {str(k): _plain(v) for k, v in value.items()}
    if isinstance(value, bool):
        return value
    if isinstance(value, int):
        return int(value)
    if isinstance(value, (str, bytes)):
        return str(value)
    return value


def _name_has_owner(name: str) -> bool:
    result = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
         "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=10)
    return "true" in result.stdout


def stop_process(process: subprocess.Popen, grace: float = 3.0) -> Optional[int]:
    """Ends a process this harness started: SIGTERM by PID, then SIGKILL after `grace`."""
    if process.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            process.send_signal(signal.SIGTERM)
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError):
                process.kill()
            process.wait()
    return process.returncode


# ---- X11 helpers ---------------------------------------------------------------------------


class X:
    """Small queries and input on one X display, through xdotool and xwininfo."""

    def __init__(self, display: str) -> None:
        self.display = display

    def _env(self) -> dict[str, str]:
        return dict(os.environ, DISPLAY=self.display)

    def xdotool(self, *args: str, check: bool = False) -> str:
        result = subprocess.run(["xdotool", *args], env=self._env(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, timeout=20)
        if check and result.returncode != 0:
            raise SandboxError(f"xdotool {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout.strip()

    def windows_named(self, title: str, *, visible: bool = True) -> list[int]:
        args = ["search"] + (["--onlyvisible"] if visible else []) + ["--name",
                                                                       f"^{re.escape(title)}$"]
        return [int(w) for w in self.xdotool(*args).split()]

    def top_level_windows(self) -> list[dict]:
        """Mapped children of the root window that are bigger than a pixel, with their names."""
        result = subprocess.run(["xwininfo", "-root", "-children"], env=self._env(),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                timeout=20)
        found = []
        for line in result.stdout.splitlines():
            match = re.match(r'\s+(0x[0-9a-f]+) (.*?): \(.*?\)\s+(\d+)x(\d+)', line)
            if not match:
                continue
            wid = int(match.group(1), 16)
            width, height = int(match.group(3)), int(match.group(4))
            if width <= 1 or height <= 1 or not self.is_viewable(wid):
                continue
            name = match.group(2)
            found.append({"id": wid, "name": None if name == "(has no name)" else
                          name.strip('"'), "width": width, "height": height})
        return found

    def is_viewable(self, wid: int) -> bool:
        result = subprocess.run(["xwininfo", "-id", str(wid)], env=self._env(),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                timeout=20)
        return "Map State: IsViewable" in result.stdout

    def geometry(self, wid: int) -> dict[str, int]:
        out = self.xdotool("getwindowgeometry", "--shell", str(wid), check=True)
        return {k.lower(): int(v) for k, v in (line.split("=", 1) for line in out.splitlines())
                if k in ("X", "Y", "WIDTH", "HEIGHT")}

    def focused_window(self) -> Optional[int]:
        out = self.xdotool("getwindowfocus")
        return int(out) if out.isdigit() else None

    def click(self, wid: int, x: int, y: int, *, modifiers: Sequence[str] = (),
              button: int = 1) -> None:
        """A real pointer click at (x, y) inside window `wid`, holding `modifiers`.

        One xdotool run sends the motion, the keys and the button over one connection, so the
        server sees them in order (mousemove --sync would wait when the pointer is already
        there)."""
        args = ["mousemove", "--window", str(wid), str(x), str(y)]
        for key in modifiers:
            args += ["keydown", key]
        args += ["click", str(button)]
        for key in reversed(modifiers):
            args += ["keyup", key]
        self.xdotool(*args, check=True)


# ---- the shell -----------------------------------------------------------------------------


class Shell:
    """One running copy of the program."""

    def __init__(self, desktop: Desktop, binary: str, args: Sequence[str] = (),
                 name: str = "shell", extra_env: Optional[dict[str, str]] = None) -> None:
        self.desktop = desktop
        self.binary = binary
        self.log_path = desktop.work / f"{name}.log"
        env = desktop.shell_environment()
        env.update(extra_env or {})
        self.env = env
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen([binary, *args], env=env, stdin=subprocess.DEVNULL,
                                        stdout=self._log, stderr=subprocess.STDOUT,
                                        cwd=str(desktop.home))

    @property
    def pid(self) -> int:
        return self.process.pid

    def output(self) -> str:
        if not self._log.closed:
            self._log.flush()
        return self.log_path.read_text(errors="replace")

    def wait_for_window(self, title: str = "Quorvane", timeout: float = 30) -> int:
        x = X(self.desktop.display)

        def found() -> Optional[int]:
            if self.process.poll() is not None:
                raise SandboxError(f"the shell ended with status {self.process.returncode} "
                                   f"before showing its window:\n{self.output()}")
            windows = x.windows_named(title)
            return windows[0] if windows else None

        window = wait_until(found, timeout, 0.1)
        if not window:
            raise SandboxError(f"no window titled {title!r} within {timeout} s:\n{self.output()}")
        return window

    def stop(self) -> Optional[int]:
        # A sanitizer build checks for leaks on its way out, which takes a moment.
        status = stop_process(self.process, grace=15.0)
        self._log.close()
        return status

    def sanitizer_report(self) -> Optional[str]:
        """What a sanitizer build of the program reported (ASan, LSan, UBSan), or None."""
        output = self.output()
        starts = [output.find(marker) for marker in SANITIZER_MARKERS if marker in output]
        if not starts:
            return None
        start = output.rfind("\n", 0, min(starts)) + 1
        return output[start:start + 12000]


def launch(desktop: Desktop, binary: str, args: Sequence[str] = (), timeout: float = 20,
           extra_env: Optional[dict[str, str]] = None) -> subprocess.CompletedProcess:
    """Runs the program to completion (a second launch); its output is returned."""
    env = desktop.shell_environment()
    env.update(extra_env or {})
    return subprocess.run([binary, *args], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=timeout, cwd=str(desktop.home))


# ---- "run": the shell against the double, for people --------------------------------------


def _display_reachable(display: str) -> bool:
    result = subprocess.run(["xdotool", "getdisplaygeometry"], env=dict(os.environ,
                                                                      DISPLAY=display),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
    return result.returncode == 0


def _run_command(args: argparse.Namespace) -> int:
    display = None
    note = None
    real = os.environ.get("QUORVANE_E2E_REAL_DISPLAY")
    if real:
        if _display_reachable(real):
            display = real
        else:
            note = (f"the display {real} cannot be reached from inside the sandbox (its "
                    "server may listen only on an abstract socket); using a virtual display")
    desktop = Desktop(origin=args.origin, display=display, artifacts=args.screenshots)
    shell = None
    try:
        if note:
            log(note)
        log(f"service double for {desktop.origin} on {SANDBOX_ADDRESS} (test CA), "
            f"display {desktop.display}")
        shell = Shell(desktop, args.shell)
        shell.wait_for_window(timeout=60)
        log("the shell's window is open; waiting for the dashboard")
        loaded = desktop.service.wait_for_report(
            lambda r: isinstance(r.data, dict) and r.data.get("event") == "load", 60)
        log("the dashboard loaded" if loaded else "the dashboard did not load within 60 s")
        if display is None:
            time.sleep(1.0)
            path = desktop.screenshot("quorvane-shell.png")
            if path:
                log(f"screenshot of the virtual display: {path}")
            log(f"the shell runs on the virtual display {desktop.display} inside the sandbox; "
                "it ends after --seconds or when interrupted")
        if args.seconds is not None:
            deadline = time.monotonic() + args.seconds
            while shell.process.poll() is None and time.monotonic() < deadline:
                time.sleep(0.2)
        else:
            shell.process.wait()
        return 0 if loaded else 1
    except KeyboardInterrupt:
        return 0
    finally:
        if shell is not None:
            status = shell.stop()
            log(f"the shell ended with status {status}")
        desktop.close()


def main(argv: Sequence[str]) -> int:
    parser = argparse.ArgumentParser(description="Run the shell inside the sandbox.")
    sub = parser.add_subparsers(dest="command", required=True)
    run = sub.add_parser("run", help="open the shell against the service double")
    run.add_argument("--shell", required=True, help="path of the quorvane-shell program")
    run.add_argument("--origin", default=os.environ.get("QUORVANE_SERVICE_ORIGIN",
                                                         DEFAULT_ORIGIN))
    run.add_argument("--screenshots", help="directory for a screenshot (virtual display)")
    run.add_argument("--seconds", type=float, help="end the shell after this many seconds")
    run.add_argument("--real-display", help="show the window on this X display")
    args = parser.parse_args(argv)
    if os.environ.get(STAGE_ENV) is None:
        os.environ["QUORVANE_SERVICE_ORIGIN"] = args.origin
        if args.real_display:
            os.environ["QUORVANE_E2E_REAL_DISPLAY"] = args.real_display
        for path in ("shell", "screenshots"):
            value = getattr(args, path)
            if value:
                index = sys.argv.index(value)
                sys.argv[index] = os.path.abspath(value)
    enter(keep_x11=bool(os.environ.get("QUORVANE_E2E_REAL_DISPLAY")))
    return _run_command(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
