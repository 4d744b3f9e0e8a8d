#!/usr/bin/python3
"""The update service on the service double: the manifest at
``/downloads/native-updates/latest.json`` and release artifacts under that folder, with the
modes an end-to-end test sets (see `UpdateService`). Python standard library only."""

from __future__ import annotations

import json
import pathlib
import ssl
import time
from typing import Any, Optional

import service_double
from service_double import Answer

MANIFEST_PATH = "/downloads/native-updates/latest.json"
ARTIFACT_PREFIX = "/downloads/native-updates/"


def _slow_endless(handler: Any, content_length: Optional[int]) -> None:
    """A 200 whose body trickles out a byte every half second and never ends."""
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    if content_length is not None:
        handler.send_header("Content-Length", str(content_length))
    else:
        handler.send_header("Connection", "close")
    handler.end_headers()
    try:
        while True:
            handler.wfile.write(b" ")
            handler.wfile.flush()
            time.sleep(0.5)
    except OSError:
        pass  # the client gave up
    handler.close_connection = True


def _lying(handler: Any, body: bytes, declared: int) -> None:
    """Declares `declared` bytes and sends `body`, then closes the connection."""
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Content-Length", str(declared))
    handler.end_headers()
    try:
        handler.wfile.write(body)
        handler.wfile.flush()
    except OSError:
        pass
    handler.close_connection = True


def _undeclared(handler: Any, body: bytes) -> None:
    """Sends `body` without a Content-Length, ending it by closing the connection."""
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Connection", "close")
    handler.end_headers()
    try:
        view = memoryview(body)
        for at in range(0, len(body), 1 << 20):
            handler.wfile.write(view[at:at + (1 << 20)])
        handler.wfile.flush()
    except OSError:
        pass
    handler.close_connection = True


class UpdateService:
    """Modes of the manifest and the artifacts; each call replaces the previous answer."""

    def __init__(self, double: service_double.ServiceDouble, origin: str) -> None:
        self.double = double
        self.origin = origin.rstrip("/")

    def url(self, name: str) -> str:
        return self.origin + ARTIFACT_PREFIX + name

    # ---- the manifest -------------------------------------------------------------------

    def _manifest_answer(self, answer: Answer) -> None:
        self.double.set_answer(MANIFEST_PATH, answer)

    def no_update(self) -> None:
        self._manifest_answer(Answer(status=204, content_type=None))

    def manifest(self, value: dict[str, Any]) -> None:
        self._manifest_answer(Answer(status=200, body=json.dumps(value).encode(),
                                     content_type="application/json"))

    def flat_manifest(self, version: str, url: str, signature: str, **extra: Any) -> None:
        self.manifest(dict({"version": version, "url": url, "signature": signature}, **extra))

    def platforms_manifest(self, version: str, platforms: dict[str, tuple[str, str]]) -> None:
        self.manifest({"version": version,
                       "platforms": {key: {"url": url, "signature": signature}
                                     for key, (url, signature) in platforms.items()}})

    def redirect(self) -> None:
        self._manifest_answer(Answer(status=302, body=b"moved\n", content_type="text/plain",
                                     headers={"Location": self.url("elsewhere.json")}))

    def server_error(self) -> None:
        self._manifest_answer(Answer(status=500, body=b"broken\n", content_type="text/plain"))

    def not_json(self) -> None:
        self._manifest_answer(Answer(status=200, body=b"<html>not a manifest</html>",
                                     content_type="text/html"))

    def huge(self, size: int = 5 * 1024 * 1024) -> None:
        """A valid manifest padded with white space to `size` bytes."""
        body = json.dumps({"version": "1.3.4", "url": self.url("1.3.4/q.deb"),
                           "signature": "c2ln"}).encode()
        self._manifest_answer(Answer(status=200, body=body.ljust(size, b" "),
                                     content_type="application/json"))

    def slow(self) -> None:
        self._manifest_answer(Answer(respond=lambda h: _slow_endless(h, 1 << 20)))

    def tls_name_mismatch(self, certfile: pathlib.Path, keyfile: pathlib.Path) -> None:
        """Every TLS handshake presents `certfile` (made for another name) from now on."""
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(certfile), str(keyfile))
        self.double.tls_override = context

    def tls_normal(self) -> None:
        self.double.tls_override = None

    # ---- artifacts ----------------------------------------------------------------------

    def artifact(self, name: str, body: bytes, mode: str = "plain",
                 declared: Optional[int] = None) -> str:
        """Serves `body` at ARTIFACT_PREFIX + name and returns its URL. Modes: "plain",
        "undeclared" (no Content-Length), "lying-length" (declares `declared` bytes, one more
        than it sends unless given, and closes), "slow" (an endless trickle), "redirect" (302
        to another artifact, with a short text body)."""
        path = ARTIFACT_PREFIX + name
        if mode == "plain":
            answer = Answer(status=200, body=body, content_type="application/octet-stream")
        elif mode == "undeclared":
            answer = Answer(respond=lambda h: _undeclared(h, body))
        elif mode == "lying-length":
            length = len(body) + 1 if declared is None else declared
            answer = Answer(respond=lambda h: _lying(h, body, length))
        elif mode == "slow":
            answer = Answer(respond=lambda h: _slow_endless(h, None))
        elif mode == "redirect":
            answer = Answer(status=302, body=b"moved\n", content_type="text/plain",
                            headers={"Location": self.url("moved/" + name)})
        else:
            raise ValueError(f"unknown artifact mode {mode!r}")
        self.double.set_answer(path, answer)
        return self.origin + path

    def requests(self, path_prefix: str = ARTIFACT_PREFIX) -> list[service_double.Request]:
        return self.double.requests(lambda r: r.path.startswith(path_prefix))
