#!/usr/bin/env python3
"""Reads the resources of the built Windows program back (windres decompiles them) and checks
what the desktop shows of it: an icon (the shortcut, the URL scheme and the installed-programs
entry name icon 0 of the program), its version, and a manifest that parses, asks for per-monitor
DPI awareness (version 2) and no elevation.

    program_resources_check.py PROGRAM WINDRES VERSION
"""
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

SXS = "{urn:schemas-microsoft-com:asm.v3}"


def rc_block(text, header):
    """The string lines of the BEGIN/END block after `header`, joined as the bytes they spell."""
    start = text.find(header)
    if start < 0:
        return None
    body = text[text.index("BEGIN", start) + 5:text.index("\nEND", start)]
    parts = re.findall(r'^\s*"((?:[^"]|"")*)"\s*$', body, re.M)
    return "".join(p.replace('""', '"') for p in parts).encode("latin-1").decode("unicode_escape")


def main(program, windres, version):
    decompiled = subprocess.run([windres, "-i", program, "-O", "rc"], capture_output=True, text=True,
                                errors="replace")
    if decompiled.returncode != 0:  # a program without resources, say
        sys.exit(f"windres could not read the resources of {program}: {decompiled.stderr.strip()}")
    text = decompiled.stdout
    failures = []
    if not re.search(r"^1 14 /\* RT_GROUP_ICON \*/", text, re.M):
        failures.append("no icon group 1 (icon 0 of the program)")
    major, minor, patch = version.split(".")
    if f"FILEVERSION {major}, {minor}, {patch}, 0" not in text:
        failures.append("the file version is not " + version)
    for name in ("FileVersion", "ProductVersion"):
        if f'VALUE "{name}", "{version}"' not in text:
            failures.append(f"{name} is not {version}")
    manifest = rc_block(text, "1 24 /* RT_MANIFEST */")
    if manifest is None:
        failures.append("no manifest")
    else:
        try:
            root = ElementTree.fromstring(manifest.encode("utf-8"))
        except ElementTree.ParseError as error:
            failures.append(f"the manifest does not parse: {error}")
        else:
            awareness = [e.text for e in root.iter() if e.tag.endswith("}dpiAwareness")]
            if not awareness or not awareness[0].startswith("PerMonitorV2"):
                failures.append(f"the manifest's DPI awareness is {awareness}, not PerMonitorV2 first")
            levels = [e.get("level") for e in root.iter(SXS + "requestedExecutionLevel")]
            if levels != ["asInvoker"]:
                failures.append(f"the manifest's execution level is {levels}, not asInvoker")
    if failures:
        sys.exit("\n".join(failures))
    print("icon, version", version, "and manifest present")


if __name__ == "__main__":
    main(*sys.argv[1:4])
