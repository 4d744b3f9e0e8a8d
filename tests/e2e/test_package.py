#!/usr/bin/python3
"""The Debian package, checked the way Debian checks packages, then run from its own files.

    /usr/bin/python3 test_package.py --build-dir DIR --version X.Y.Z [--origin URL]
        [--app-identifier ID] [--artifacts DIR] [unittest options]

Inside the end-to-end sandbox (its /tmp is private), CPack makes the package from the build
directory into the sandbox's work directory; the tests read its control fields and contents,
run lintian, appstreamcli and desktop-file-validate, let apt-get resolve its dependencies
(simulated, with no cache or lock written), and unpack it with `dpkg-deb -x`. The unpacked
program is then started on the sandbox's desktop: it must find the web-view module in the
package's own library directory, show the startup page and go on to the dashboard, which sees
the program's version, the one in the package's control fields. Nothing on the host changes.
"""

from __future__ import annotations

import argparse
import gzip
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import unittest
from typing import Optional

import harness
import inspector
import diagnose_package
import sandbox


class Options:
    build_dir: Optional[pathlib.Path] = None
    version: str = ""
    identifier: str = harness.Options.app_identifier


options = Options()

PACKAGE = "quorvane-shell"
STARTUP = "quorvane://localhost/"
# Maintainer scripts the package must not carry: the caches its files need refreshed are the
# business of the triggers of the packages that own those caches.
MAINTAINER_SCRIPTS = {"preinst", "postinst", "prerm", "postrm", "config"}
# Directories whose caches Debian refreshes by dpkg file trigger, and what the package puts there.
TRIGGER_DIRECTORIES = ["/usr/share/applications", "/usr/share/icons/hicolor"]
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]


def run(*command: str, check: bool = True, timeout: float = 240,
        env: Optional[dict[str, str]] = None) -> subprocess.CompletedProcess:
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=timeout, env=env)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} ended with {result.returncode}:\n{result.stdout}")
    return result


def quiet_environment(work: pathlib.Path) -> dict[str, str]:
    """For the checkers: a home of their own in the sandbox, so no user file is read or written."""
    home = work / "checker-home"
    home.mkdir(exist_ok=True)
    env = dict(os.environ)
    env.update({"HOME": str(home), "XDG_CACHE_HOME": str(home / "cache"),
                "XDG_CONFIG_HOME": str(home / "config"), "LC_ALL": "C.UTF-8"})
    return env


class Package:
    """The package made once for the whole run, and its unpacked tree."""

    deb: pathlib.Path
    root: pathlib.Path
    work: pathlib.Path
    arch: str
    libdir: str
    fields: dict[str, str]
    members: list[str]
    entries: dict[str, tuple[str, str]]   # path -> (mode string, owner/group)

    @classmethod
    def make(cls) -> None:
        cls.work = pathlib.Path(os.environ["QUORVANE_E2E_WORK"]) / "package"
        cls.work.mkdir()
        if options.build_dir is None:
            raise AssertionError("no --build-dir given")
        config = options.build_dir / "CPackConfig.cmake"
        run("cpack", "--config", str(config), "-B", str(cls.work / "out"))
        debs = sorted((cls.work / "out").glob("*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"expected one package, CPack made {debs}")
        cls.deb = debs[0]
        cls.arch = run("dpkg", "--print-architecture").stdout.strip()
        cls.libdir = "usr/lib/" + run("dpkg-architecture", "-qDEB_HOST_MULTIARCH").stdout.strip()
        cls.fields = {}
        for name in ("Package", "Version", "Architecture", "Maintainer", "Section", "Priority",
                     "Depends", "Description", "Homepage", "Installed-Size"):
            cls.fields[name] = run("dpkg-deb", "--field", str(cls.deb), name).stdout.strip()
        info = run("dpkg-deb", "--info", str(cls.deb)).stdout
        cls.members = re.findall(r"^\s+\d+ bytes,\s+\d+ lines\s+\*?\s+(\S+)", info, re.M)
        cls.entries = {}
        for line in run("dpkg-deb", "--contents", str(cls.deb)).stdout.splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            cls.entries[path.removeprefix("./").split(" -> ")[0].rstrip("/")] = (mode, owner)
        cls.root = cls.work / "root"
        run("dpkg-deb", "-x", str(cls.deb), str(cls.root))

    @classmethod
    def file(cls, path: str) -> pathlib.Path:
        return cls.root / path


def setUpModule() -> None:
    Package.make()
    diagnose_package.FreshInstallDiagnosis.prepare(Package.deb, options.identifier, harness.options.origin,
                                  harness.options.artifacts)


class ControlFields(unittest.TestCase):

    def test_name_version_and_file_name(self) -> None:
        self.assertEqual(Package.fields["Package"], PACKAGE)
        self.assertEqual(Package.fields["Version"], options.version)
        self.assertEqual(Package.fields["Architecture"], Package.arch)
        self.assertEqual(Package.deb.name, f"{PACKAGE}_{options.version}_{Package.arch}.deb")

    def test_descriptive_fields(self) -> None:
        fields = Package.fields
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$")
        self.assertEqual((fields["Section"], fields["Priority"]), ("net", "optional"))
        self.assertTrue(fields["Homepage"].startswith("https://"), fields["Homepage"])
        synopsis, _, extended = fields["Description"].partition("\n")
        self.assertTrue(synopsis and extended.strip(), fields["Description"])
        self.assertGreater(int(fields["Installed-Size"]), 0)

    def test_depends_covers_every_library_the_binaries_need(self) -> None:
        """Every shared library the ELF files name (DT_NEEDED) belongs to a package that the
        Depends field names: the field is computed from the binaries, not written by hand."""
        depends = {re.split(r"[\s(:]", alternative.strip())[0]
                   for item in Package.fields["Depends"].split(",")
                   for alternative in item.split("|")}
        library_paths = {}
        for line in run("ldconfig", "-p").stdout.splitlines()[1:]:
            name, _, path = line.strip().partition(" => ")
            library_paths.setdefault(name.split(" ")[0], path)
        for elf in self.elf_files():
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]",
                                run("readelf", "-d", str(elf)).stdout)
            self.assertTrue(needed, f"{elf} names no library")
            for soname in needed:
                with self.subTest(binary=elf.name, library=soname):
                    path = library_paths.get(soname)
                    self.assertIsNotNone(path, f"{soname} is not on the linker's path")
                    owners = self.owners(path)
                    self.assertTrue(owners & depends,
                                    f"{soname} ({path}, from {owners}) is not in Depends: "
                                    f"{Package.fields['Depends']}")
        # What the program opens itself when it needs it (src/http/client.cpp) names no ELF
        # file, and must be in Depends all the same.
        for soname in ("libcurl.so.4",):
            with self.subTest(opened_at_run_time=soname):
                path = library_paths.get(soname)
                self.assertIsNotNone(path, f"{soname} is not on the linker's path")
                self.assertTrue(self.owners(path) & depends,
                                f"{soname} is not in Depends: {Package.fields['Depends']}")

    @staticmethod
    def owners(path: str) -> set[str]:
        real = os.path.realpath(path)
        candidates = {path, real}
        for p in list(candidates):
            if p.startswith("/usr/lib/"):
                candidates.add(p.removeprefix("/usr"))
            elif p.startswith("/lib/"):
                candidates.add("/usr" + p)
        found = set()
        for candidate in candidates:
            result = run("dpkg-query", "-S", candidate, check=False)
            if result.returncode == 0:
                for line in result.stdout.splitlines():
                    packages, _, _ = line.partition(": ")
                    found |= {p.strip().split(":")[0] for p in packages.split(",")}
        return found

    @staticmethod
    def elf_files() -> list[pathlib.Path]:
        return sorted(p for p in Package.root.rglob("*")
                      if p.is_file() and not p.is_symlink() and p.read_bytes()[:4] == b"\x7fELF")

    def test_no_maintainer_scripts(self) -> None:
        self.assertEqual(set(Package.members) & MAINTAINER_SCRIPTS, set(),
                         f"control members: {Package.members}")
        self.assertIn("md5sums", Package.members)


class Contents(unittest.TestCase):

    def expected_files(self) -> dict[str, str]:
        ident = options.identifier
        files = {
            "usr/bin/quorvane-shell": "-rwxr-xr-x",
            f"{Package.libdir}/quorvane-shell/quorvane-shell-core.so": "-rw-r--r--",
            f"{Package.libdir}/quorvane-shell/quorvane-shell-webview.so": "-rw-r--r--",
            f"{Package.libdir}/quorvane-shell/web-extension/quorvane-shell-web-extension.so":
                "-rw-r--r--",
            f"usr/share/applications/{ident}.desktop": "-rw-r--r--",
            f"usr/share/metainfo/{ident}.metainfo.xml": "-rw-r--r--",
            f"usr/share/icons/hicolor/scalable/apps/{ident}.svg": "-rw-r--r--",
            "usr/share/man/man1/quorvane-shell.1.gz": "-rw-r--r--",
            f"usr/share/doc/{PACKAGE}/copyright": "-rw-r--r--",
            f"usr/share/doc/{PACKAGE}/changelog.gz": "-rw-r--r--",
        }
        for size in ICON_SIZES:
            files[f"usr/share/icons/hicolor/{size}x{size}/apps/{ident}.png"] = "-rw-r--r--"
        return files

    def test_files_modes_and_owners(self) -> None:
        expected = self.expected_files()
        files = {p: e for p, e in Package.entries.items() if not e[0].startswith("d")}
        self.assertEqual(sorted(files), sorted(expected))
        for path, (mode, owner) in Package.entries.items():
            with self.subTest(path=path):
                self.assertEqual(owner, "root/root")
                if mode.startswith("d"):
                    self.assertEqual(mode, "drwxr-xr-x")
                else:
                    self.assertEqual(mode, expected[path])

    def test_module_is_private(self) -> None:
        """The web-view module is in a directory of the package's own under the multiarch
        library directory, not on the linker's path."""
        module = Package.file(f"{Package.libdir}/quorvane-shell/quorvane-shell-webview.so")
        # ldconfig -N -X: list the search directories, write no cache and no link.
        linker_dirs = {os.path.realpath(line.split(":", 1)[0]) for line in
                       run("ldconfig", "-v", "-N", "-X", check=False).stdout.splitlines()
                       if line.startswith("/")}
        installed = os.path.realpath("/" + str(module.parent.relative_to(Package.root)))
        self.assertIn(os.path.dirname(installed), linker_dirs)
        self.assertNotIn(installed, linker_dirs)
        # That the program finds it there is shown by running it (UnpackedProgram).

    def test_desktop_entry_registers_the_scheme(self) -> None:
        ident = options.identifier
        lines = Package.file(f"usr/share/applications/{ident}.desktop").read_text().splitlines()
        for line in ["Exec=/usr/bin/quorvane-shell %u", f"Icon={ident}",
                     f"MimeType=x-scheme-handler/{ident};"]:
            self.assertIn(line, lines)

    def test_version_everywhere_is_the_programs(self) -> None:
        ident = options.identifier
        metainfo = Package.file(f"usr/share/metainfo/{ident}.metainfo.xml").read_text()
        self.assertRegex(metainfo, rf'<release version="{re.escape(options.version)}" '
                                   rf'date="\d{{4}}-\d\d-\d\d"/>')
        changelog = Package.work / "changelog"
        changelog.write_bytes(gzip.decompress(
            Package.file(f"usr/share/doc/{PACKAGE}/changelog.gz").read_bytes()))
        parsed = run("dpkg-parsechangelog", "-l", str(changelog), "-S", "Version").stdout.strip()
        self.assertEqual(parsed, options.version)
        manual = gzip.decompress(Package.file("usr/share/man/man1/quorvane-shell.1.gz")
                                 .read_bytes()).decode()
        self.assertIn(f'"quorvane-shell {options.version}"', manual.splitlines()[0])

    def test_binaries_are_stripped(self) -> None:
        for elf in ControlFields.elf_files():
            with self.subTest(binary=elf.name):
                sections = run("readelf", "-S", "-W", str(elf)).stdout
                self.assertNotIn(".symtab", sections)
                self.assertNotIn(".debug_info", sections)


class DebianChecks(unittest.TestCase):

    def test_lintian_finds_no_error_or_warning(self) -> None:
        """Any finding other than an informational one fails; overrides, where one is ever
        needed, go in the package (usr/share/lintian/overrides) with a comment saying why."""
        result = run("lintian", "--fail-on", "error,warning", "--display-info",
                     "--display-experimental", "--pedantic", str(Package.deb), check=False,
                     env=quiet_environment(Package.work))
        findings = [line for line in result.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
        sys.stderr.write("lintian: " + ("\n  ".join([""] + findings) if findings else "clean") +
                         "\n")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual([f for f in findings if f[0] in "EW"], [], result.stdout)

    def test_metainfo_and_desktop_entry_validate(self) -> None:
        ident = options.identifier
        env = quiet_environment(Package.work)
        metainfo = Package.file(f"usr/share/metainfo/{ident}.metainfo.xml")
        run("appstreamcli", "validate", "--no-net", "--explain", str(metainfo), env=env)
        entry = Package.file(f"usr/share/applications/{ident}.desktop")
        checked = run("desktop-file-validate", str(entry), env=env)
        self.assertEqual(checked.stdout.strip(), "", checked.stdout)

    def test_apt_resolves_the_dependencies(self) -> None:
        """apt-get, simulating only: no package cache or lock file is written."""
        result = run("apt-get", "install", "--simulate", "--no-install-recommends",
                     "-o", "Debug::NoLocking=true", "-o", "Dir::Cache::pkgcache=",
                     "-o", "Dir::Cache::srcpkgcache=", str(Package.deb),
                     env=dict(quiet_environment(Package.work), DEBIAN_FRONTEND="noninteractive"))
        version = re.escape(options.version)
        self.assertRegex(result.stdout,
                         rf"(?m)^Inst {PACKAGE} .*\({version} |"
                         rf"{PACKAGE} is already the newest version \({version}\)")

    def test_caches_come_from_debian_triggers(self) -> None:
        """The entry and icons land where packages of the system watch with file triggers, and
        the MIME cache such a trigger writes sends the URL scheme to the entry."""
        interests = {}
        for triggers in pathlib.Path("/var/lib/dpkg/info").glob("*.triggers"):
            for line in triggers.read_text().splitlines():
                parts = line.split()
                if len(parts) == 2 and parts[0].startswith("interest"):
                    interests[parts[1]] = triggers.stem
        for directory in TRIGGER_DIRECTORIES:
            with self.subTest(directory=directory):
                self.assertTrue(any(p.startswith(directory.lstrip("/") + "/")
                                    for p in Package.entries), f"nothing under {directory}")
                self.assertIn(directory, interests, "no package watches it with a trigger")
        # What desktop-file-utils' trigger runs, on the unpacked tree.
        applications = Package.file("usr/share/applications")
        run("update-desktop-database", str(applications))
        cache = (applications / "mimeinfo.cache").read_text().splitlines()
        ident = options.identifier
        self.assertIn(f"x-scheme-handler/{ident}={ident}.desktop;", cache)


# The dashboard of this run: reports its load with the version the program gives its pages.
DASHBOARD = ("<!doctype html><meta charset='utf-8'><title>dashboard (package e2e)</title>" +
             harness.REPORT_JS + """
<body><p>packaged dashboard</p><script>
const native = window.__QUORVANE_MERIVO_NATIVE__;
report(Object.assign({ event: 'load', version: native ? native.version : null }, pageState()));
</script></body>""")

FAILED_STARTUP = """(() => ({
  href: location.href,
  message: !document.querySelector('h1').hidden,
  retry: !document.querySelector('button').hidden && !document.querySelector('button').disabled,
}))()"""


class UnpackedProgram(harness.ShellCase):
    """The program from the unpacked package on the sandbox's desktop: the startup page while
    the service is not ready, then the dashboard after a click on its retry button."""

    open_dashboard = False

    @classmethod
    def prepare_service(cls, service) -> None:
        service.set_health(503)
        service.set_page("/dashboard", DASHBOARD)

    @classmethod
    def setUpClass(cls) -> None:
        harness.options.shell = str(Package.file("usr/bin/quorvane-shell"))
        super().setUpClass()

    def process_mapping(self, path: str) -> Optional[int]:
        """A process of the shell's tree that maps `path`."""
        parents = {}
        for entry in pathlib.Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            parents[int(entry.name)] = int(stat.rsplit(")", 1)[1].split()[1])
        for pid in parents:
            ancestor = pid
            while ancestor in parents and ancestor != self.shell.pid:
                ancestor = parents[ancestor]
            if ancestor != self.shell.pid or pid == self.shell.pid:
                continue
            try:
                if path in pathlib.Path(f"/proc/{pid}/maps").read_text():
                    return pid
            except OSError:
                continue
        return None

    def startup_state(self, page: inspector.Page) -> Optional[dict]:
        try:
            state = page.evaluate(FAILED_STARTUP, timeout=3)
        except inspector.InspectorError:
            return None
        return state if state == {"href": STARTUP, "message": True, "retry": True} else None

    def test_startup_page_then_dashboard(self) -> None:
        maps = pathlib.Path(f"/proc/{self.shell.pid}/maps").read_text()
        module = Package.file(f"{Package.libdir}/quorvane-shell/quorvane-shell-webview.so")
        self.assertIn(str(module), maps, "the web-view module was not loaded from the package")
        core = Package.file(f"{Package.libdir}/quorvane-shell/quorvane-shell-core.so")
        self.assertIn(str(core), maps, "the core module was not loaded from the package")
        # The bridge's page side is the package's web-process extension, in the web process.
        extension = Package.file(f"{Package.libdir}/quorvane-shell/web-extension/"
                                 "quorvane-shell-web-extension.so")
        self.assertTrue(sandbox.wait_until(lambda: self.process_mapping(str(extension)), 20),
                        "no web process loaded the web-process extension from the package")

        startup = self.page(lambda p: p["url"].startswith("quorvane:"))
        self.assertTrue(sandbox.wait_until(lambda: self.startup_state(startup), 20),
                        "the startup page did not show its message and retry button")
        self.painted(startup)
        self.desktop.screenshot("startup.png")

        self.desktop.service.set_health(204)
        box = startup.evaluate("(() => { const r = document.querySelector('button')"
                               ".getBoundingClientRect(); return { x: r.x + r.width / 2,"
                               " y: r.y + r.height / 2, inner: window.innerHeight }; })()")
        top = self.x.geometry(self.window)["height"] - box["inner"]
        self.x.click(self.window, int(box["x"]), int(box["y"] + top))
        loaded = self.wait_load(self.desktop.url("/dashboard"), 20)
        self.assertEqual(loaded.data["bridge"], "object", loaded.data)
        self.assertEqual(loaded.data["version"], Package.fields["Version"],
                         "the program's version differs from the package's")
        self.painted(self.page_showing(self.desktop.url("/dashboard")))
        self.desktop.screenshot("dashboard.png")
        self.assertEqual(self.shell.process.poll(), None, self.shell.output())


class FreshInstall(diagnose_package.FreshInstallDiagnosis):
    """The diagnostics report of the package installed with dpkg (diagnose_package.py)."""


def main() -> None:
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--origin", default=sandbox.DEFAULT_ORIGIN)
    parser.add_argument("--artifacts")
    parser.add_argument("--development-csp", action="store_true")
    parser.add_argument("--app-identifier", default=harness.Options.app_identifier)
    known, rest = parser.parse_known_args()
    if os.environ.get(sandbox.STAGE_ENV) is None:
        for i, value in enumerate(sys.argv):
            if value and value in (known.build_dir, known.artifacts):
                sys.argv[i] = os.path.abspath(value)
        os.environ["QUORVANE_SERVICE_ORIGIN"] = known.origin
        missing = [p for p in ("cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian", "appstreamcli",
                               "desktop-file-validate", "update-desktop-database", "apt-get",
                               "readelf") if shutil.which(p) is None]
        if missing:
            sys.exit(f"missing programs: {', '.join(missing)} (run scripts/setup.sh)")
    sandbox.enter()
    options.build_dir = pathlib.Path(known.build_dir).resolve()
    options.version = known.version
    options.identifier = known.app_identifier
    harness.options.origin = known.origin
    harness.options.artifacts = os.path.abspath(known.artifacts) if known.artifacts else None
    harness.options.development_csp = known.development_csp
    harness.options.app_identifier = known.app_identifier
    unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
