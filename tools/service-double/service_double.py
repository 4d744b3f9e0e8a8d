#!/usr/bin/python3
"""A local stand-in for the Quorvane service, for end-to-end tests and the "run" command.

It answers HTTPS (and, on listeners without a certificate, plain HTTP) on the addresses it is
given, and shares one state across all of them:

* ``HEAD``/``GET /api/health/ready``: the readiness probe of the startup page, 204 by default,
  with the cross-origin answer the startup page needs (it probes from ``quorvane://localhost``
  with mode "cors" and credentials "omit"). Status, delay, redirect and the CORS answer can be
  changed at run time.
* ``GET /dashboard``: a small dashboard page that reports its state back (see ``/__report``),
  with buttons to try the shell by hand (a desktop notification a few seconds later, a
  sign-in) and a list of the events the shell sends it, each also reported as
  ``{"event": "dashboard-log", "text": ...}``.
* Any page or answer a test registers, per host or for every host.
* ``POST /__report``: pages served here post what they see (plain text or JSON); the double
  keeps each report with the host and path it came from. This is how a test reads page state
  without any hook in the shell.
* ``/__control``: the same operations over HTTP for a double run as a program (``GET
  /__control/requests``, ``GET /__control/reports``, ``POST /__control/answer`` with a JSON
  answer, ``POST /__control/reset``). Control requests are not recorded.

Every other request is recorded (method, host, path, headers, body) before it is answered.
Python standard library only; run with /usr/bin/python3.
"""

from __future__ import annotations

import argparse
import dataclasses
import http.server
import json
import socketserver
import ssl
import sys
import threading
import time
from typing import Any, Callable, Optional

CONTROL_PREFIX = "/__control"
REPORT_PATH = "/__report"

# A dashboard page: shows that it loaded, reports what the shell gave it, and has buttons to try
# the shell's features by hand (a notification a few seconds later, a sign-in), listing every
# event the shell sends the page and what the page then reads.
NOTIFICATION_DELAY_SECONDS = 5
DASHBOARD_HTML = """<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Quorvane dashboard (service double)</title>
<style>
  body { font-family: sans-serif; background: #15151f; color: #e8e8f0; margin: 0; padding: 2rem; }
  h1 { color: #7c7cf0; margin-top: 0; }
  h2 { font-size: 1.1rem; margin: 0 0 0.8rem; }
  .card { background: #20202e; border: 1px solid #676779; border-radius: 10px; padding: 1rem 1.5rem;
          max-width: 48rem; margin-bottom: 1rem; }
  code { color: #b8b8ff; overflow-wrap: anywhere; }
  td { padding: 0.2rem 1rem 0.2rem 0; }
  button { font: inherit; background: #7c7cf0; color: #15151f; border: 0; border-radius: 6px;
           padding: 0.45rem 0.9rem; cursor: pointer; margin-right: 0.6rem; }
  button:disabled { background: #676779; cursor: default; }
  .hint { color: #a8a8b8; font-size: 0.9rem; }
  #events { font-family: monospace; font-size: 0.85rem; list-style: none; padding: 0; margin: 0;
            max-height: 14rem; overflow-y: auto; }
  #events li { margin: 0.15rem 0; overflow-wrap: anywhere; }
</style>
</head>
<body>
<h1>Quorvane dashboard</h1>
<div class="card">
  <p>This page comes from the local service double (<code>tools/service-double</code>),
  reached through the shell at <code id="href"></code>.</p>
  <table>
    <tr><td>native metadata</td><td><code id="native"></code></td></tr>
    <tr><td>command bridge</td><td><code id="bridge"></code></td></tr>
    <tr><td>loaded at</td><td><code id="time"></code></td></tr>
  </table>
</div>
<div class="card">
  <h2>Try the shell</h2>
  <p><button id="try-notification">Show a notification in @DELAY@ seconds</button>
  <span class="hint">then switch to another window: the shell shows a desktop notification only
  while this window is in the background. A click on it brings this window back.</span></p>
  <p><button id="try-sign-in">Start a sign-in</button>
  <span class="hint">hands a sign-in URL of this service to the system browser; the browser's
  callback comes back as an event below.</span></p>
</div>
<div class="card">
  <h2>Events from the shell</h2>
  <ul id="events"><li class="hint">none yet</li></ul>
</div>
<script>
(() => {
  const native = window.__QUORVANE_MERIVO_NATIVE__;
  const bridge = window.__QUORVANE_BRIDGE__;
  document.getElementById('href').textContent = location.href;
  document.getElementById('native').textContent = native ? JSON.stringify(native) : 'absent';
  document.getElementById('bridge').textContent = bridge ? 'present' : 'absent';
  document.getElementById('time').textContent = new Date().toISOString();
  const report = { event: 'load', href: location.href, native: native || null,
                   startup: window.__QUORVANE_STARTUP__ ? true : false, bridge: !!bridge };
  fetch('/__report', { method: 'POST', body: JSON.stringify(report) }).catch(() => {});
})();
</script>
<script>
(() => {
  const bridge = window.__QUORVANE_BRIDGE__;
  const events = document.getElementById('events');
  let empty = true;
  const log = (text) => {
    if (empty) { events.textContent = ''; empty = false; }
    const item = document.createElement('li');
    item.textContent = new Date().toLocaleTimeString() + ' - ' + text;
    events.prepend(item);
    fetch('/__report', { method: 'POST',
                         body: JSON.stringify({ event: 'dashboard-log', text }) }).catch(() => {});
  };
  const invoke = (command, args) => bridge
    ? bridge.invoke(command, args).then(
        (value) => { log(command + ' answered ' + JSON.stringify(value)); return value; },
        (error) => { log(command + ' failed: ' + error); throw error; })
    : Promise.reject(new Error('no command bridge in this page'));
  const base64url = (bytes) => btoa(String.fromCharCode(...bytes))
    .replaceAll('+', '-').replaceAll('/', '_').replaceAll('=', '');
  const random = (length) => base64url(crypto.getRandomValues(new Uint8Array(length)));

  // Notifications: one binding for this page; each try is a new message.
  const binding = 'dashboard';
  let tries = 0;
  document.getElementById('try-notification').addEventListener('click', () => {
    const messageId = 'try-' + Date.now() + '-' + (++tries);
    log('a notification (' + messageId + ') in @DELAY@ s');
    setTimeout(() => {
      invoke('show_desktop_notification', { binding, messageId, path: '/messages' })
        .catch(() => {});
    }, @DELAY@ * 1000);
  });
  window.addEventListener('quorvane:desktop-notification', async () => {
    log('event quorvane:desktop-notification');
    try {
      const clicked = await invoke('read_desktop_notification', { binding });
      if (clicked) await invoke('ack_desktop_notification', { binding, id: clicked.id });
    } catch (error) { /* logged */ }
  });

  // Sign-in: the state and challenge are base64url of 16 and 32 random bytes.
  let state = null;
  document.getElementById('try-sign-in').addEventListener('click', () => {
    state = random(16);
    const url = location.origin + '/en/auth/native-bridge?state=' + state +
                '&provider=google&challenge=' + random(32);
    log('sign-in started: ' + url);
    invoke('open_native_oauth', { url }).catch(() => {});
  });
  window.addEventListener('quorvane:native-oauth-callback', () => {
    log('event quorvane:native-oauth-callback');
    if (state) invoke('read_native_oauth_callback', { state }).catch(() => {});
  });
})();
</script>
</body>
</html>
""".replace("@DELAY@", str(NOTIFICATION_DELAY_SECONDS))


@dataclasses.dataclass
class Answer:
    """What the double sends for one method and path."""

    status: int = 200
    body: bytes = b""
    content_type: Optional[str] = "text/html; charset=utf-8"
    headers: dict[str, str] = dataclasses.field(default_factory=dict)
    delay: float = 0.0  # seconds to wait before answering
    # Cross-origin answer: "echo" sends back the request's Origin (or "*" without one),
    # "*" sends "*", None sends no CORS headers at all.
    cors: Optional[str] = None
    # Writes the whole response itself (status line, headers, body) when given: for answers
    # that bend HTTP (a body that never ends, a length that lies). See update_service.py.
    respond: Optional[Callable[["_Handler"], None]] = None

    @staticmethod
    def from_json(value: dict[str, Any]) -> "Answer":
        body = value.get("body", "")
        return Answer(
            status=int(value.get("status", 200)),
            body=body.encode() if isinstance(body, str) else bytes(body),
            content_type=value.get("content_type", "text/html; charset=utf-8"),
            headers=dict(value.get("headers", {})),
            delay=float(value.get("delay", 0.0)),
            cors=value.get("cors"),
        )


@dataclasses.dataclass
class Request:
    method: str
    host: str  # Host header without the port
    port: int  # port of the listener that took the request
    tls: bool
    path: str  # path and query, as sent
    headers: dict[str, str]  # lower-case names; the last value wins
    body: bytes
    time: float

    def header(self, name: str) -> Optional[str]:
        return self.headers.get(name.lower())

    def to_json(self) -> dict[str, Any]:
        return {"method": self.method, "host": self.host, "port": self.port, "tls": self.tls,
                "path": self.path, "headers": self.headers,
                "body": self.body.decode("utf-8", "replace"), "time": self.time}


@dataclasses.dataclass
class Report:
    host: str
    origin: Optional[str]
    referer: Optional[str]
    data: Any  # the JSON value posted, or the text when it is not JSON
    time: float

    def to_json(self) -> dict[str, Any]:
        return dataclasses.asdict(self)


def close_without_answer(handler: "_Handler") -> None:
    """An Answer's `respond` that closes the connection without a word, as a network failure
    would."""
    handler.close_connection = True


def _health_answer() -> Answer:
    return Answer(status=204, content_type=None, cors="echo")


def _dashboard_answer() -> Answer:
    return Answer(status=200, body=DASHBOARD_HTML.encode())


class ServiceDouble:
    """State shared by every listener; safe to use from the test's thread."""

    def __init__(self) -> None:
        self._lock = threading.Condition()
        self._answers: dict[tuple[Optional[str], str, str], Answer] = {}
        self._requests: list[Request] = []
        self._reports: list[Report] = []
        self._servers: list[socketserver.BaseServer] = []
        # When set, TLS handshakes present this context's certificate instead (to test a
        # certificate made for another name).
        self.tls_override: Optional[ssl.SSLContext] = None
        self.reset()

    # ---- answers -------------------------------------------------------------------------

    def reset(self) -> None:
        """Forgets recorded requests, reports and registered answers; keeps the defaults."""
        with self._lock:
            self._answers.clear()
            self._requests.clear()
            self._reports.clear()
            self.set_answer("/api/health/ready", _health_answer(), methods=("HEAD", "GET"))
            self.set_answer("/dashboard", _dashboard_answer(), methods=("GET",))

    def set_answer(self, path: str, answer: Answer, *, host: Optional[str] = None,
                   methods: tuple[str, ...] = ("GET",)) -> None:
        """Answers `methods` on `path` with `answer`. A request matches on its path and query
        exactly, then on its path alone; a `path` ending in "*" matches every path that starts
        with what comes before it. `host` limits it to one Host name, None serves every host."""
        with self._lock:
            for method in methods:
                self._answers[(host, method.upper(), path)] = answer

    def set_page(self, path: str, html: str, *, host: Optional[str] = None,
                 headers: Optional[dict[str, str]] = None) -> None:
        self.set_answer(path, Answer(status=200, body=html.encode(), headers=dict(headers or {})),
                        host=host)

    def set_health(self, status: int = 204, *, delay: float = 0.0,
                   location: Optional[str] = None, cors: Optional[str] = "echo") -> None:
        headers = {"Location": location} if location else {}
        self.set_answer("/api/health/ready",
                        Answer(status=status, content_type=None, headers=headers, delay=delay,
                               cors=cors),
                        methods=("HEAD", "GET"))

    def _find_answer(self, host: str, method: str, path: str) -> Optional[Answer]:
        bare = path.split("?", 1)[0]
        for scope in (host, None):
            for key in ((scope, method, path), (scope, method, bare)):
                if key in self._answers:
                    return self._answers[key]
            # The longest prefix wins.
            prefixes = [(len(p), a) for (h, m, p), a in self._answers.items()
                        if h == scope and m == method and p.endswith("*")
                        and bare.startswith(p[:-1])]
            if prefixes:
                return max(prefixes, key=lambda item: item[0])[1]
        return None

    # ---- records -------------------------------------------------------------------------

    def _record(self, request: Request) -> None:
        with self._lock:
            self._requests.append(request)
            self._lock.notify_all()

    def _add_report(self, report: Report) -> None:
        with self._lock:
            self._reports.append(report)
            self._lock.notify_all()

    def requests(self, predicate: Optional[Callable[[Request], bool]] = None) -> list[Request]:
        with self._lock:
            return [r for r in self._requests if predicate is None or predicate(r)]

    def reports(self, predicate: Optional[Callable[[Report], bool]] = None) -> list[Report]:
        with self._lock:
            return [r for r in self._reports if predicate is None or predicate(r)]

    def wait_for_request(self, predicate: Callable[[Request], bool],
                         timeout: float) -> Optional[Request]:
        return self._wait(lambda: next((r for r in self._requests if predicate(r)), None),
                          timeout)

    def wait_for_report(self, predicate: Callable[[Report], bool], timeout: float,
                        after: int = 0) -> Optional[Report]:
        """The first report from index `after` on (see `report_count`) that `predicate`
        accepts, waiting up to `timeout` seconds for one."""
        return self._wait(lambda: next((r for r in self._reports[after:] if predicate(r)), None),
                          timeout)

    def report_count(self) -> int:
        with self._lock:
            return len(self._reports)

    def _wait(self, find: Callable[[], Any], timeout: float) -> Any:
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                found = find()
                left = deadline - time.monotonic()
                if found is not None or left <= 0:
                    return found
                self._lock.wait(left)

    # ---- listeners -----------------------------------------------------------------------

    def listen(self, address: str, port: int, *, certfile: Optional[str] = None,
               keyfile: Optional[str] = None) -> None:
        """Starts a listener in a background thread; TLS when a certificate is given."""
        double = self
        tls = certfile is not None

        class Handler(_Handler):
            pass

        Handler.double = double
        Handler.tls = tls
        Handler.listen_port = port
        server = _Server((address, port), Handler)
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(certfile, keyfile)
            context.sni_callback = self._choose_certificate
            server.tls_context = context
        thread = threading.Thread(target=server.serve_forever, name=f"double:{port}",
                                  daemon=True)
        thread.start()
        self._servers.append(server)

    def _choose_certificate(self, sock: ssl.SSLObject, _name: Optional[str],
                            _context: ssl.SSLContext) -> None:
        override = self.tls_override
        if override is not None:
            sock.context = override

    def close(self) -> None:
        for server in self._servers:
            server.shutdown()
            server.server_close()
        self._servers.clear()


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # With TLS, each connection's handshake runs in that connection's own thread: a slow or
    # silent client delays itself only, never the listener and the clients after it.
    tls_context: Optional[ssl.SSLContext] = None
    handshake_timeout = 30.0

    def finish_request(self, request: Any, client_address: Any) -> None:
        if self.tls_context is None:
            super().finish_request(request, client_address)
            return
        request.settimeout(self.handshake_timeout)
        try:
            connection = self.tls_context.wrap_socket(request, server_side=True)
        except OSError:  # the handshake failed or timed out (ssl.SSLError is an OSError)
            return
        try:
            connection.settimeout(None)
            self.RequestHandlerClass(connection, client_address, self)
        finally:
            self.shutdown_request(connection)

    def handle_error(self, request: Any, client_address: Any) -> None:
        # A client that gives up on a TLS handshake or a delayed answer is normal here.
        pass


class _Handler(http.server.BaseHTTPRequestHandler):
    double: ServiceDouble
    tls: bool
    listen_port: int
    protocol_version = "HTTP/1.1"
    server_version = "QuorvaneServiceDouble/1"

    def log_message(self, format: str, *args: Any) -> None:  # noqa: A002 - base signature
        pass

    def _host(self) -> str:
        host = self.headers.get("Host", "")
        if host.startswith("["):
            return host.split("]", 1)[0] + "]"
        return host.rsplit(":", 1)[0] if ":" in host else host

    def _body(self) -> bytes:
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _send(self, status: int, body: bytes = b"", content_type: Optional[str] = None,
              headers: Optional[dict[str, str]] = None) -> None:
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if content_type and body:
            self.send_header("Content-Type", content_type)
        # Nothing is kept by the client unless the answer says otherwise itself.
        if not any(name.lower() == "cache-control" for name in (headers or {})):
            self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)

    def _cors_headers(self, mode: Optional[str]) -> dict[str, str]:
        if mode is None:
            return {}
        origin = self.headers.get("Origin")
        value = origin if (mode == "echo" and origin) else "*"
        return {"Access-Control-Allow-Origin": value, "Vary": "Origin"}

    def _handle(self) -> None:
        double = self.double
        body = self._body()
        path = self.path
        if path.startswith(CONTROL_PREFIX):
            self._control(path[len(CONTROL_PREFIX):], body)
            return
        request = Request(method=self.command, host=self._host(), port=self.listen_port,
                          tls=self.tls, path=path,
                          headers={k.lower(): v for k, v in self.headers.items()}, body=body,
                          time=time.time())
        double._record(request)

        if path == REPORT_PATH and self.command == "POST":
            text = body.decode("utf-8", "replace")
            try:
                data: Any = json.loads(text)
            except ValueError:
                data = text
            double._add_report(Report(host=request.host, origin=request.header("origin"),
                                      referer=request.header("referer"), data=data,
                                      time=request.time))
            self._send(204, headers=self._cors_headers("echo"))
            return

        with double._lock:
            answer = double._find_answer(request.host, self.command, path)
        if answer is None and self.command == "OPTIONS":
            # A CORS preflight for anything served here: admit the method and headers asked.
            headers = self._cors_headers("echo")
            headers["Access-Control-Allow-Methods"] = self.headers.get(
                "Access-Control-Request-Method", "GET, HEAD, POST")
            asked = self.headers.get("Access-Control-Request-Headers")
            if asked:
                headers["Access-Control-Allow-Headers"] = asked
            self._send(204, headers=headers)
            return
        if answer is None:
            self._send(404, b"not found\n", "text/plain; charset=utf-8")
            return
        if answer.delay > 0:
            time.sleep(answer.delay)
        if answer.respond is not None:
            answer.respond(self)
            return
        headers = dict(answer.headers)
        headers.update(self._cors_headers(answer.cors))
        self._send(answer.status, answer.body, answer.content_type, headers)

    def _control(self, sub: str, body: bytes) -> None:
        double = self.double
        if self.command == "GET" and sub == "/requests":
            data = [r.to_json() for r in double.requests()]
        elif self.command == "GET" and sub == "/reports":
            data = [r.to_json() for r in double.reports()]
        elif self.command == "POST" and sub == "/reset":
            double.reset()
            data = None
        elif self.command == "POST" and sub == "/answer":
            try:
                value = json.loads(body)
                double.set_answer(value["path"], Answer.from_json(value),
                                  host=value.get("host"),
                                  methods=tuple(value.get("methods", ["GET"])))
            except (ValueError, KeyError, TypeError) as error:
                self._send(400, f"bad answer: {error}\n".encode(), "text/plain; charset=utf-8")
                return
            data = None
        else:
            self._send(404, b"unknown control operation\n", "text/plain; charset=utf-8")
            return
        self._send(200, json.dumps(data).encode(), "application/json")

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = _handle


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--listen", action="append", required=True, metavar="ADDR:PORT",
                        help="address and port to serve (repeatable)")
    parser.add_argument("--cert", help="certificate chain (PEM) for TLS listeners")
    parser.add_argument("--key", help="private key (PEM) of --cert")
    parser.add_argument("--plain", action="append", default=[], metavar="ADDR:PORT",
                        help="address and port to serve without TLS (repeatable)")
    args = parser.parse_args(argv)
    if (args.cert is None) != (args.key is None):
        parser.error("--cert and --key go together")
    double = ServiceDouble()
    for endpoint in args.listen:
        address, _, port = endpoint.rpartition(":")
        double.listen(address.strip("[]"), int(port), certfile=args.cert, keyfile=args.key)
    for endpoint in args.plain:
        address, _, port = endpoint.rpartition(":")
        double.listen(address.strip("[]"), int(port))
    print("service double ready", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    double.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
