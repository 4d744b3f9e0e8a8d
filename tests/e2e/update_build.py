#!/usr/bin/python3
"""A build of the shell that self-updates: a minisign key pair made now, and the program
configured with its public key (QUORVANE_UPDATE_PUBKEY) and built beside the test's own build.

Only the files that hold the key are rebuilt on later runs, so after the first run this takes a
few seconds. The builds of the two package kinds share one compiler cache (ccache, where it is
installed), so the second kind compiles only what the kind changes; builds into one root are
taken one at a time (a lock file), so test runs of several build trees can share a root."""

from __future__ import annotations

import base64
import contextlib
import fcntl
import os
import pathlib
import shutil
import subprocess


class KeyedBuild:
    def __init__(self, root: pathlib.Path, shell: pathlib.Path, key_dir: pathlib.Path) -> None:
        self.root = root
        self.shell = shell
        self.key_dir = key_dir

    @property
    def public_key(self) -> pathlib.Path:
        return self.key_dir / "update.pub"

    @property
    def secret_key(self) -> pathlib.Path:
        return self.key_dir / "update.key"


def make_key_pair(key_dir: pathlib.Path) -> None:
    """A fresh minisign key pair without a password, in `key_dir`."""
    if key_dir.exists():
        shutil.rmtree(key_dir)
    key_dir.mkdir(parents=True, mode=0o700)
    subprocess.run(["minisign", "-G", "-W", "-p", str(key_dir / "update.pub"),
                    "-s", str(key_dir / "update.key")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL)


def public_key_setting(public_key: pathlib.Path) -> str:
    """The form the build takes: base64 of the public-key file's text."""
    return base64.b64encode(public_key.read_bytes()).decode()


def build(source_dir: pathlib.Path, root: pathlib.Path, *, origin: str, app_identifier: str,
          package_kind: str = "deb") -> KeyedBuild:
    root.mkdir(parents=True, exist_ok=True)
    key_dir = root / f"key-{package_kind}"
    build_dir = root / f"build-{package_kind}"
    with _one_at_a_time(root):
        make_key_pair(key_dir)
        configure = ["cmake", "-S", str(source_dir), "-B", str(build_dir), "-G", "Ninja",
                     "-DCMAKE_BUILD_TYPE=Release", "-DQUORVANE_BUILD_TESTS=OFF",
                     f"-DQUORVANE_SERVICE_ORIGIN={origin}",
                     f"-DQUORVANE_APP_IDENTIFIER={app_identifier}",
                     f"-DQUORVANE_PACKAGE_KIND={package_kind}",
                     f"-DQUORVANE_UPDATE_PUBKEY={public_key_setting(key_dir / 'update.pub')}"]
        env = dict(os.environ)
        if shutil.which("ccache"):
            configure += ["-DCMAKE_C_COMPILER_LAUNCHER=ccache",
                          "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
            # Paths under the root are hashed relative to each build folder, so the two kinds'
            # folders (siblings, the same depth) hit each other's entries.
            env.update(CCACHE_DIR=str(root / "ccache"), CCACHE_BASEDIR=str(root),
                       CCACHE_NOHASHDIR="1", CCACHE_MAXSIZE="2G")
        for command in (configure, ["cmake", "--build", str(build_dir), "--target",
                                    "quorvane-shell", "-j", str(os.cpu_count() or 2)]):
            result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    text=True, stdin=subprocess.DEVNULL, env=env)
            if result.returncode != 0:
                raise RuntimeError(f"{' '.join(command)} failed:\n{result.stdout[-4000:]}")
    return KeyedBuild(build_dir, build_dir / "quorvane-shell", key_dir)


@contextlib.contextmanager
def _one_at_a_time(root: pathlib.Path):
    with open(root / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def sign(build: KeyedBuild, path: pathlib.Path, trusted_comment: str, *,
         legacy: bool = False, signature: pathlib.Path | None = None) -> str:
    """Signs `path` with the build's key; returns the signature file's text as base64, the
    form the manifest carries."""
    signature = signature or path.with_name(path.name + ".minisig")
    command = ["minisign", "-S", "-s", str(build.secret_key), "-m", str(path),
               "-x", str(signature), "-t", trusted_comment]
    if legacy:
        command.append("-l")
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL)
    return base64.b64encode(signature.read_bytes()).decode()
