#!/usr/bin/env python3
"""Makes an include folder in which the Windows SDK's WinRT ABI headers find each other on a
file system whose names have case: for the headers named and every header they include, a link
under each spelling an #include uses, to the SDK's file (or to MinGW's, for a header the SDK's
winrt folder does not have).

    winrt-include-tree.py SDK_WINRT_FOLDER OUT_FOLDER HEADER...
"""
import os
import re
import sys

MINGW = "/usr/share/mingw-w64/include"
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)


def main(sdk, out, roots):
    sdk = os.path.abspath(sdk)
    sdk_files = {name.lower(): name for name in os.listdir(sdk)}
    mingw_files = {name.lower() for name in os.listdir(MINGW)}
    os.makedirs(out, exist_ok=True)

    def link(alias, target):
        path = os.path.join(out, alias)
        if os.path.lexists(path):
            os.remove(path)
        os.symlink(target, path)

    seen, todo = set(), list(roots)
    while todo:
        name = todo.pop()
        lower = name.lower()
        if lower not in sdk_files:
            if lower in mingw_files and name != lower:
                link(name, os.path.join(MINGW, lower))
            continue  # MinGW's own (windows.h, rpc.h, ...) is found on the normal path
        source = os.path.join(sdk, sdk_files[lower])
        for alias in {name, lower}:
            link(alias, source)
        if lower in seen:
            continue
        seen.add(lower)
        with open(source, encoding="utf-8", errors="replace") as header:
            todo.extend(INCLUDE.findall(header.read()))


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
