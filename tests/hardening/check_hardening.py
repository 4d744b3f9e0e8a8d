#!/usr/bin/python3
"""Checks that the shipped program and its modules were built hardened, from what the files
themselves say (readelf): position-independent, relocations read-only and bound at load time,
no executable stack, a stack protector in each, fortified libc calls in use, and every object file
of our own compiled with control-flow protection (IBT and shadow stack).

Objects built for link-time optimisation hold the compiler's intermediate form, from which the
shipped machine code is generated at link time with the options recorded in the object
(.gnu.lto_.opts): there the control-flow protection and the stack protector must be recorded
too.

Usage: check_hardening.py PROGRAM MODULE... OBJECT_DIR"""

import pathlib
import re
import subprocess
import sys


def readelf(*args: str) -> str:
    return subprocess.run(["readelf", "-W", *args], check=True, capture_output=True,
                          text=True).stdout


def problems_of(path: pathlib.Path, executable: bool) -> list[str]:
    found = []
    header, dynamic, segments = readelf("-h", str(path)), readelf("-d", str(path)), \
        readelf("-l", str(path))
    symbols = readelf("--dyn-syms", str(path))
    if not re.search(r"Type:\s+DYN", header):
        found.append("not position-independent")
    if executable and not re.search(r"FLAGS_1\).*\bPIE\b", dynamic):
        found.append("not marked PIE")
    if not re.search(r"\bBIND_NOW\b|FLAGS_1\).*\bNOW\b", dynamic):
        found.append("no BIND_NOW")
    if "GNU_RELRO" not in segments:
        found.append("no RELRO segment")
    stack = re.search(r"GNU_STACK(?:\s+\S+){5}\s+(\S+)", segments)
    if not stack or "E" in stack.group(1):
        found.append("executable or unmarked stack")
    if "__stack_chk_fail" not in symbols:
        found.append("no stack protector")
    return found


def uses_fortified_calls(path: pathlib.Path) -> bool:
    symbols = readelf("--dyn-syms", str(path))
    return bool(re.search(r"__\w+_chk\b", symbols.replace("__stack_chk_fail", "")))


LTO_OPTIONS = re.compile(r"\.gnu\.lto_\.opts")


def link_time_problems(obj: pathlib.Path) -> list[str]:
    """For an object with link-time intermediate code: the hardening options that the code
    generated from it at link time is missing."""
    if not LTO_OPTIONS.search(readelf("-S", str(obj))):
        return []
    options = readelf("-p", ".gnu.lto_.opts", str(obj))
    found = []
    if "'-fcf-protection=full'" not in options:
        found.append("link-time code without -fcf-protection=full")
    if "'-fstack-protector-strong'" not in options:
        found.append("link-time code without -fstack-protector-strong")
    return found


def main() -> int:
    if len(sys.argv) < 4:
        print(__doc__.splitlines()[-1])
        return 2
    program, *modules = (pathlib.Path(a) for a in sys.argv[1:-1])
    objects = pathlib.Path(sys.argv[-1])
    failures = []
    for path, executable in ((program, True), *((m, False) for m in modules)):
        failures += [f"{path.name}: {p}" for p in problems_of(path, executable)]
    # The program itself may be a small launcher that makes no call fortification replaces;
    # the shipped code as a whole must show them.
    if not any(uses_fortified_calls(p) for p in (program, *modules)):
        failures.append("no fortified libc call in any shipped file")
    # Debian's crt1.o carries no CET property, so the linked files cannot show one; our own
    # objects must.
    own = sorted(objects.rglob("*.o"))
    if not own:
        failures.append(f"no object files under {objects}")
    for obj in own:
        if not re.search(r"x86 feature:.*IBT.*SHSTK", readelf("-n", str(obj))):
            failures.append(f"{obj.relative_to(objects)}: no IBT/SHSTK property")
        failures += [f"{obj.relative_to(objects)}: {p}" for p in link_time_problems(obj)]
    for failure in failures:
        print(failure)
    names = ", ".join(p.name for p in (program, *modules))
    print(f"{'FAILED' if failures else 'OK'}: {names} and {len(own)} object files checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
