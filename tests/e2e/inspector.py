#!/usr/bin/python3
"""A client of WebKitGTK's remote inspector, for reading what a page sees from the test side.

WebKitGTK starts an inspector server over HTTP and WebSocket when the environment variable
WEBKIT_INSPECTOR_HTTP_SERVER names an address and port; the page list is at "/" and each page
is reached at ``ws://ADDRESS/socket/CONNECTION/TARGET/WebPage``. Through it a test reads
response headers of the built-in pages and runs script in pages that carry no test hook of
their own (the startup page). The shell's code is not involved: it is the web engine's own
debugging interface, switched on only in the test's environment.

The WebKit inspector protocol multiplexes page targets: commands go to the page inside
``Target.sendMessageToTarget`` and answers come back in ``Target.dispatchMessageFromTarget``.
Standard library only (a minimal RFC 6455 client).
"""

from __future__ import annotations

import base64
import hashlib
import json
import os
import re
import select
import socket
import struct
import time
import urllib.request
from typing import Any, Callable, Optional


class InspectorError(RuntimeError):
    pass


def list_pages(server: str, timeout: float = 5) -> list[dict[str, str]]:
    """The inspectable pages: name, URL and WebSocket path, from the server's page list."""
    with urllib.request.urlopen(f"http://{server}/", timeout=timeout) as answer:
        html = answer.read().decode("utf-8", "replace")
    pages = []
    for match in re.finditer(r'<div class="targetname">(.*?)</div><div class="targeturl">'
                             r'(.*?)</div>.*?ws=\' \+ window\.location\.host \+ \'(/socket/[^\']+)',
                             html):
        pages.append({"name": match.group(1), "url": match.group(2), "path": match.group(3)})
    return pages


class _WebSocket:
    def __init__(self, host: str, port: int, path: str, timeout: float) -> None:
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise InspectorError("the inspector closed the connection during the handshake")
            head += chunk
        head, self.buffer = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise InspectorError("WebSocket handshake refused: " + head.decode("latin-1"))
        accept = base64.b64encode(hashlib.sha1(
            (key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
        if accept.encode() not in head:
            raise InspectorError("WebSocket handshake with a wrong accept key")

    def send_text(self, text: str) -> None:
        data = text.encode()
        mask = os.urandom(4)
        header = bytearray([0x81])
        if len(data) < 126:
            header.append(0x80 | len(data))
        elif len(data) < 65536:
            header += bytes([0x80 | 126]) + struct.pack("!H", len(data))
        else:
            header += bytes([0x80 | 127]) + struct.pack("!Q", len(data))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(bytes(header) + mask + masked)

    def _read(self, count: int, deadline: float) -> bytes:
        while len(self.buffer) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                raise TimeoutError
            chunk = self.sock.recv(65536)
            if not chunk:
                raise InspectorError("the inspector closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def receive_text(self, deadline: float) -> str:
        message = b""
        while True:
            first, second = self._read(2, deadline)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack("!H", self._read(2, deadline))[0]
            elif length == 127:
                length = struct.unpack("!Q", self._read(8, deadline))[0]
            mask = self._read(4, deadline) if second & 0x80 else None
            payload = self._read(length, deadline)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = first & 0x0F
            if opcode == 0x8:
                raise InspectorError("the inspector closed the connection")
            if opcode == 0x9:  # ping
                continue
            if opcode in (0x1, 0x2, 0x0):
                message += payload
                if first & 0x80:
                    return message.decode("utf-8", "replace")

    def close(self) -> None:
        try:
            self.sock.sendall(bytes([0x88, 0x80]) + os.urandom(4))
        except OSError:
            pass
        self.sock.close()


class Page:
    """An inspector session with one page."""

    def __init__(self, server: str, path: str, timeout: float = 10) -> None:
        host, _, port = server.rpartition(":")
        self._ws = _WebSocket(host, int(port), path, timeout)
        self._next_id = 0
        self.events: list[dict[str, Any]] = []
        self._target: Optional[str] = None
        # The page target is announced right after connecting.
        created = self._wait(lambda m: m.get("method") == "Target.targetCreated", timeout)
        if created is None:
            raise InspectorError("the inspector announced no page target")
        self._target = created["params"]["targetInfo"]["targetId"]

    def close(self) -> None:
        self._ws.close()

    def __enter__(self) -> "Page":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def _receive(self, deadline: float) -> Optional[dict[str, Any]]:
        """The next message of the page, unwrapped; None for the envelope's own answers."""
        message = json.loads(self._ws.receive_text(deadline))
        if message.get("method") == "Target.dispatchMessageFromTarget":
            return json.loads(message["params"]["message"])
        if "id" in message:
            # Target.sendMessageToTarget answers under its own id; only an error matters.
            if "error" in message:
                raise InspectorError(f"inspector: {message['error'].get('message')}")
            return None
        return message

    def _wait(self, accept: Callable[[dict[str, Any]], bool],
              timeout: float) -> Optional[dict[str, Any]]:
        for event in list(self.events):
            if accept(event):
                self.events.remove(event)
                return event
        deadline = time.monotonic() + timeout
        while True:
            try:
                message = self._receive(deadline)
            except TimeoutError:
                return None
            if message is None:
                continue
            if accept(message):
                return message
            if "method" in message:
                self.events.append(message)
                if message["method"] == "Target.targetCreated":
                    # A navigation that swaps processes announces a new page target.
                    self._target = message["params"]["targetInfo"]["targetId"]

    def send(self, method: str, params: Optional[dict[str, Any]] = None,
             timeout: float = 10) -> dict[str, Any]:
        """Sends one command to the page and returns its result."""
        self._next_id += 1
        ident = self._next_id
        inner = json.dumps({"id": ident, "method": method, "params": params or {}})
        self._ws.send_text(json.dumps({
            "id": ident, "method": "Target.sendMessageToTarget",
            "params": {"targetId": self._target, "message": inner}}))
        answer = self._wait(lambda m: m.get("id") == ident and ("result" in m or "error" in m),
                            timeout)
        if answer is None:
            raise InspectorError(f"no answer to {method} within {timeout} s")
        if "error" in answer:
            raise InspectorError(f"{method}: {answer['error'].get('message')}")
        return answer["result"]

    def wait_event(self, method: str, predicate: Callable[[dict[str, Any]], bool] = lambda p: True,
                   timeout: float = 10) -> Optional[dict[str, Any]]:
        found = self._wait(lambda m: m.get("method") == method and predicate(m.get("params", {})),
                           timeout)
        return found["params"] if found else None

    def evaluate(self, expression: str, timeout: float = 10, *,
                 user_gesture: bool = False) -> Any:
        """Evaluates `expression` in the page's top frame and returns its JSON value; a thrown
        error raises ScriptError with the thrown value's description. `user_gesture` runs it
        as if the user had just clicked (what opening a window asks for)."""
        params = {"expression": expression, "returnByValue": True}
        if user_gesture:
            params["emulateUserGesture"] = True
        return _value(self.send("Runtime.evaluate", params, timeout))

    def evaluate_async(self, expression: str, timeout: float = 10) -> Any:
        """Evaluates an expression that yields a promise and returns what it settles to."""
        result = self.send("Runtime.evaluate", {"expression": expression}, timeout)
        remote = result.get("result", {})
        if result.get("wasThrown"):
            raise ScriptError(remote.get("description", "error"))
        if "objectId" not in remote:
            return remote.get("value")
        settled = self.send("Runtime.awaitPromise", {"promiseObjectId": remote["objectId"],
                                                     "returnByValue": True}, timeout)
        return _value(settled)


class ScriptError(InspectorError):
    """What a page script threw (or a promise rejected with), as the inspector describes it."""

    def __init__(self, description: str, value: Any = None) -> None:
        super().__init__(description)
        self.description = description
        self.value = value


def _value(result: dict[str, Any]) -> Any:
    remote = result.get("result", {})
    if result.get("wasThrown"):
        raise ScriptError(str(remote.get("description", remote.get("value", "error"))),
                          remote.get("value"))
    return remote.get("value")


def connect(server: str, predicate: Callable[[dict[str, str]], bool],
            timeout: float = 20) -> Page:
    """Waits for a page that `predicate` accepts and opens an inspector session with it."""
    deadline = time.monotonic() + timeout
    last: list[dict[str, str]] = []
    failure = ""
    while time.monotonic() < deadline:
        try:
            last = list_pages(server)
        except OSError:
            last = []
        for page in last:
            if predicate(page):
                # A page listed a moment ago may be gone by now: a navigation that moved the
                # page to a new web process, or one that ended. The inspector then closes the
                # session it had begun; the list is read again for the page as it is now.
                try:
                    return Page(server, page["path"], max(0.5, min(10, deadline - time.monotonic())))
                except (InspectorError, OSError) as error:
                    failure = f"{page['path']}: {error}"
                    break
        time.sleep(0.1)
    raise InspectorError(f"no matching inspectable page within {timeout} s; pages: {last}"
                         + (f"; last session refused: {failure}" if failure else ""))
