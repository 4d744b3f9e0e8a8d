#!/usr/bin/python3
"""Fails when a file includes or builds what its layer must not reach.

    scripts/check_layering.py [SOURCE_DIR]

The platform layer is one portable part under two backends:
- no file of src/platform/gtk/ includes a file of the Windows backend, and no file of
  src/platform/windows/ one of the Linux backend;
- no portable file (directly in src/platform/) includes either backend;
- a backend's CMake lists build no source of the other backend;
- the backends' unit tests keep the same separation: tests/unit/platform/gtk/ reaches no
  Windows file, tests/unit/platform/windows/ and tests/unit/platform/webview2/ no Linux one;
- the core's floors: the rules (src/rules/) include neither the application's wiring (src/app/)
  nor a subsystem, and the subsystems (src/oauth/, src/desktop_notifications/,
  src/desktop_updates/) include the rules but never the wiring.

Each fault is named by file and line. Includes are read as written (a path under src/, such as
"platform/..." or "app/...", from src/; else relative to the including file).
"""

from __future__ import annotations

import pathlib
import re
import sys

SOURCE_EXTENSIONS = {".hpp", ".cpp", ".h", ".c", ".cc", ".in"}
CMAKE_NAMES = ("CMakeLists.txt",)
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')

GTK = "src/platform/gtk"
WINDOWS = "src/platform/windows"
BACKENDS = {GTK: "the Linux backend", WINDOWS: "the Windows backend"}
APP = "src/app"
SUBSYSTEMS = ("src/oauth", "src/desktop_notifications", "src/desktop_updates")
FLOORS = {APP: "the application's wiring", "src/oauth": "a subsystem",
          "src/desktop_notifications": "a subsystem", "src/desktop_updates": "a subsystem"}
NAMES = {**BACKENDS, **FLOORS}


def included_path(root: pathlib.Path, source: pathlib.Path, name: str) -> str | None:
    """The repository path an include names, when it is a file of the platform layer."""
    first = name.split("/", 1)[0]
    if "/" in name and first not in (".", "..") and (root / "src" / first).is_dir():
        return "src/" + name
    resolved = (source.parent / name).resolve()
    try:
        return resolved.relative_to(root).as_posix()
    except ValueError:
        return None  # a system or third-party header


def part_of(path: str, parts) -> str | None:
    for part in parts:
        if path == part or path.startswith(part + "/"):
            return part
    return None


def rules():
    """(folder, whether only files directly in it count, the backends it must not reach)."""
    yield GTK, False, {WINDOWS}
    yield WINDOWS, False, {GTK}
    yield "src/platform", True, {GTK, WINDOWS}
    yield "tests/unit/platform/gtk", False, {WINDOWS}
    yield "tests/unit/platform/windows", False, {GTK}
    yield "tests/unit/platform/webview2", False, {GTK}
    yield "src/rules", False, {APP, *SUBSYSTEMS}
    for subsystem in SUBSYSTEMS:
        yield subsystem, False, {APP}


def files_of(folder: pathlib.Path, direct_only: bool):
    if not folder.is_dir():
        return
    found = folder.glob("*") if direct_only else folder.rglob("*")
    for path in sorted(found):
        if path.is_file():
            yield path


def faults(root: pathlib.Path) -> list[str]:
    root = root.resolve()
    found = []
    for folder, direct_only, forbidden in rules():
        for path in files_of(root / folder, direct_only):
            relative = path.relative_to(root).as_posix()
            is_cmake = path.name in CMAKE_NAMES or path.suffix == ".cmake"
            if path.suffix not in SOURCE_EXTENSIONS and not is_cmake:
                continue
            try:
                lines = path.read_text(encoding="utf-8").splitlines()
            except UnicodeDecodeError:
                continue
            for number, line in enumerate(lines, 1):
                if is_cmake:
                    # A source or list of the other backend named in this one's build.
                    for backend in forbidden & BACKENDS.keys():
                        if re.search(r"(^|[/{}\s\"])" + re.escape(backend) + r"/", line):
                            found.append(f"{relative}:{number}: builds from {backend}/ "
                                         f"({BACKENDS[backend]}): {line.strip()}")
                    continue
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = included_path(root, path, match.group(1))
                part = part_of(target, forbidden) if target else None
                if part:
                    found.append(f"{relative}:{number}: includes {match.group(1)} ({NAMES[part]})")
    return found


def main(arguments: list[str]) -> int:
    if len(arguments) > 1 or (arguments and arguments[0].startswith("-")):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = pathlib.Path(arguments[0]) if arguments else pathlib.Path(__file__).resolve().parent.parent
    found = faults(root)
    for fault in found:
        print(fault, file=sys.stderr)
    if found:
        print(f"layering: {len(found)} reach(es) across the layers' boundaries", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
