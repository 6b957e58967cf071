"""The packages `make package` builds, installed as a user would install them: the .deb's contents
and metadata; the .deb unpacked into a scratch root and the per-user archive installed into a
scratch home, and in each the installed program started against the demo portal.

The packages come from the Release build without test hooks that the ctest test
e2e_build_packages makes before this file runs (TAMVERO_E2E_PACKAGES, the folder that holds
them). That build is pointed at the demo portal; it has no test hook, so the checks here look
only at the portal's request log, the X screen and files.
"""

import glob
import os
import platform
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import gi
from Xlib import Xatom

gi.require_version("GLib", "2.0")
from gi.repository import GLib  # noqa: E402

from harness import (ARTIFACTS, BUILD_DIR, HOOK_INTERFACE, PYTHON, START_TIMEOUT,  # noqa: E402
                     VERSION, ShellTestCase, wait_for_paint)

PACKAGES = os.environ.get("TAMVERO_E2E_PACKAGES", os.path.join(BUILD_DIR, "package", "packages"))
APP_ID = "com.tamvero.desktop"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
AGENT_TOKEN = f"LunabriShell/tamvero/desktop/{VERSION}"

# The only libraries the shipped program and its web-process extension may name as needed: each
# is found under this name on every release of the README's "Supported systems" table (the
# package that brings it on Debian 12, and on Debian 13 / Ubuntu 24.04 where the 64-bit time
# transition renamed it). A library whose name carries a version that moves between releases,
# as ICU's does (libicuuc.so.72 on Debian 12, .74 on Ubuntu 24.04, .76 on Debian 13), is
# opened at run time instead.
STABLE_LIBRARIES = {
    "libc.so.6": "libc6",
    "libm.so.6": "libc6",
    "ld-linux-x86-64.so.2": "libc6 (the dynamic loader, named by the x86-64 ABI)",
    "libstdc++.so.6": "libstdc++6",
    "libgcc_s.so.1": "libgcc-s1",
    "libglib-2.0.so.0": "libglib2.0-0 / libglib2.0-0t64",
    "libgobject-2.0.so.0": "libglib2.0-0 / libglib2.0-0t64",
    "libgio-2.0.so.0": "libglib2.0-0 / libglib2.0-0t64",
    "libgtk-3.so.0": "libgtk-3-0 / libgtk-3-0t64",
    "libgdk-3.so.0": "libgtk-3-0 / libgtk-3-0t64",
    "libgdk_pixbuf-2.0.so.0": "libgdk-pixbuf-2.0-0",
    "libwebkit2gtk-4.1.so.0": "libwebkit2gtk-4.1-0",
    "libjavascriptcoregtk-4.1.so.0": "libjavascriptcoregtk-4.1-0",
    "libsoup-3.0.so.0": "libsoup-3.0-0",
    "libcurl.so.4": "libcurl4 / libcurl4t64",
    "libssl.so.3": "libssl3 / libssl3t64",
    "libcrypto.so.3": "libssl3 / libssl3t64",
    "libsodium.so.23": "libsodium23",
    "libarchive.so.13": "libarchive13 / libarchive13t64",
    "libdbusmenu-glib.so.4": "libdbusmenu-glib4",
    "libwayland-client.so.0": "libwayland-client0",
}
# The GNU C library of the oldest release in the README's "Supported systems" table (Debian 12).
OLDEST_GLIBC = (2, 36)
# Renamed by the 64-bit time transition: the .deb must accept either name.
RENAMED_PACKAGES = {"libglib2.0-0": "libglib2.0-0t64", "libgtk-3-0": "libgtk-3-0t64", "libcurl4": "libcurl4t64",
                    "libssl3": "libssl3t64", "libarchive13": "libarchive13t64"}


def run(*command, env=None):
    """Runs a command and returns its standard output; fails with its output when it fails."""
    done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240)
    output = done.stdout.decode("utf-8", "replace")
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed with status {done.returncode}:\n{output}")
    return output


def deb_path():
    found = glob.glob(os.path.join(PACKAGES, f"tamvero-desktop_{VERSION}_*.deb"))
    if len(found) != 1:
        raise AssertionError(f"expected one tamvero-desktop {VERSION} .deb in {PACKAGES}, found {found}")
    return found[0]


def archive_path():
    return os.path.join(PACKAGES, f"tamvero-{VERSION}-linux-{platform.machine()}.tar.gz")


def web_extension_folder():
    """usr/lib/<multiarch>/tamvero/web-extensions, as Debian lays out a /usr install."""
    multiarch = run("dpkg-architecture", "-qDEB_HOST_MULTIARCH").strip()
    return f"lib/{multiarch}/tamvero/web-extensions"


def shell_module():
    """The shell's module, which bin/tamvero (the launcher) loads, in the package's private folder."""
    return os.path.join(os.path.dirname(web_extension_folder()), "tamvero-shell.so")


def net_helper():
    """tamvero-net, the program that makes the shell's own requests, beside the shell's module."""
    return os.path.join(os.path.dirname(web_extension_folder()), "tamvero-net")


def installed_files():
    """The files every installed tree holds, relative to its prefix."""
    files = {"bin/tamvero", shell_module(), net_helper(), f"{web_extension_folder()}/tamvero-web-extension.so",
             f"share/applications/{APP_ID}.desktop", f"share/metainfo/{APP_ID}.metainfo.xml",
             f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
             "share/doc/tamvero-desktop/copyright", "share/doc/tamvero-desktop/changelog.gz",
             "share/man/man1/tamvero.1.gz"}
    files.update(f"share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in ICON_SIZES)
    return files


def window_icon_sizes(x, window):
    """The (width, height) of each image of the window's _NET_WM_ICON: GTK renders it from the
    icon theme, so it is there only when the theme has the application's icon."""
    value = window.get_full_property(x.atom("_NET_WM_ICON"), Xatom.CARDINAL)
    data = list(value.value) if value else []
    sizes = []
    while len(data) >= 2:
        width, height = data[0], data[1]
        sizes.append((width, height))
        data = data[2 + width * height:]
    return sizes


def tree_files(root):
    """Every file and link under root, relative to it."""
    found = set()
    for folder, _, names in os.walk(root):
        found.update(os.path.relpath(os.path.join(folder, name), root) for name in names)
    return found


class DebPackageTest(unittest.TestCase):
    """The .deb as a package manager and a software centre see it."""

    @classmethod
    def setUpClass(cls):
        cls.deb = deb_path()
        cls.folder = tempfile.mkdtemp(prefix="tamvero-deb-")
        cls.root = os.path.join(cls.folder, "root")
        run("dpkg-deb", "-x", cls.deb, cls.root)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_control_fields(self):
        fields = {}
        for name in ("Package", "Version", "Architecture", "Maintainer", "Depends", "Section"):
            fields[name] = run("dpkg-deb", "-f", self.deb, name).strip()
        self.assertEqual(fields["Package"], "tamvero-desktop")
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Architecture"], run("dpkg", "--print-architecture").strip())
        self.assertRegex(fields["Maintainer"], r"^Lunabri <[^>]+@[^>]+>$")
        # The engine, the toolkit and the libraries the shell links, each under a name that the
        # releases after Debian 12 satisfy too, and no ICU package: that is the engine's.
        groups = [{choice.split()[0] for choice in group.split(" | ")} for group in fields["Depends"].split(", ")]
        names = set().union(*groups)
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libsodium23", "libc6"):
            self.assertIn(library, names)
        # What the engine's page sandbox runs.
        for program in ("bubblewrap", "xdg-dbus-proxy"):
            self.assertIn(program, names)
        self.assertEqual([n for n in names if n.startswith("libicu")], [])
        for group in groups:
            for old, new in RENAMED_PACKAGES.items():
                if old in group:
                    self.assertIn(new, group, fields["Depends"])

    def test_depends_cover_what_the_binaries_need(self):
        """The hand-written Depends ask at least what dpkg-shlibdeps reads from the binaries'
        symbols on this system, under the same package names (the t64 names are alternatives)."""
        work = os.path.join(self.folder, "shlibdeps")
        os.makedirs(os.path.join(work, "debian"), exist_ok=True)
        with open(os.path.join(work, "debian", "control"), "w") as f:
            f.write("Source: tamvero-desktop\n\nPackage: tamvero-desktop\nArchitecture: any\n")
        binaries = [os.path.join(self.root, "usr/bin/tamvero"), os.path.join(self.root, "usr", shell_module()),
                    os.path.join(self.root, "usr", net_helper()),
                    os.path.join(self.root, "usr", web_extension_folder(), "tamvero-web-extension.so")]
        done = subprocess.run(["dpkg-shlibdeps", "-O", *binaries], cwd=work, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=120, check=True)
        needed = done.stdout.decode().strip().split("=", 1)[1]
        declared = {}
        for group in run("dpkg-deb", "-f", self.deb, "Depends").strip().split(", "):
            name, _, version = group.split(" | ")[0].partition(" ")
            declared[name] = version.strip("()").removeprefix(">= ")
        for entry in needed.split(", "):
            name, _, version = entry.partition(" ")
            with self.subTest(name):
                self.assertIn(name, declared)
                version = version.strip("()").removeprefix(">= ")
                if version:
                    self.assertTrue(declared[name], f"{name} needs >= {version}")
                    compared = subprocess.run(["dpkg", "--compare-versions", declared[name], "ge", version])
                    self.assertEqual(compared.returncode, 0, f"{name}: {declared[name]} < {version}")

    def test_binaries_run_on_every_supported_release(self):
        for path in ("usr/bin/tamvero", f"usr/{shell_module()}", f"usr/{net_helper()}",
                     f"usr/{web_extension_folder()}/tamvero-web-extension.so"):
            with self.subTest(path):
                binary = os.path.join(self.root, path)
                needed = re.findall(r"^\s*NEEDED\s+(\S+)$", run("objdump", "-p", binary), re.MULTILINE)
                self.assertIn("libc.so.6", needed)
                self.assertEqual([n for n in needed if n not in STABLE_LIBRARIES], [], needed)
                versions = {tuple(int(part) for part in v.split("."))
                            for v in re.findall(r"\bGLIBC_(\d+(?:\.\d+)+)\b", run("objdump", "-T", binary))}
                self.assertLessEqual(max(versions), OLDEST_GLIBC)

    def test_maintainer_scripts_give_the_sandbox_its_apparmor_profile(self):
        control = os.path.join(self.folder, "control")
        run("dpkg-deb", "-e", self.deb, control)
        for script in ("postinst", "postrm"):
            path = os.path.join(control, script)
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o755, script)
            run("sh", "-n", path)
        with open(os.path.join(control, "postinst"), encoding="utf-8") as f:
            postinst = f.read()
        self.assertIn("profile tamvero /usr/bin/tamvero flags=(unconfined) {\n  userns,", postinst)
        self.assertIn("apparmor_restrict_unprivileged_userns", postinst)

    def test_contents(self):
        listing = run("dpkg-deb", "-c", self.deb)
        paths = {line.split()[-1] for line in listing.splitlines() if line.strip()}
        expected = {f"./usr/{path}" for path in installed_files()}
        self.assertEqual(expected - paths, set())
        # Nothing outside /usr, and only the shell and its own files.
        self.assertEqual({p for p in paths if not p.startswith("./usr/") and p not in ("./", "./usr")}, set())
        files = {p for p in paths if not p.endswith("/")}
        self.assertEqual(files, expected)
        # A shipped program carries no test hook.
        for path in ("usr/bin/tamvero", f"usr/{shell_module()}", f"usr/{net_helper()}"):
            with open(os.path.join(self.root, path), "rb") as f:
                self.assertNotIn(HOOK_INTERFACE.encode(), f.read(), path)
        # The shell's module and the web-process extension are modules that the launcher and
        # WebKit load, not programs.
        for module in (shell_module(), f"{web_extension_folder()}/tamvero-web-extension.so"):
            self.assertEqual(os.stat(os.path.join(self.root, "usr", module)).st_mode & 0o777, 0o644, module)
        self.assertEqual(os.stat(os.path.join(self.root, "usr", net_helper())).st_mode & 0o777, 0o755)
        # The TLS stack and libcurl are tamvero-net's alone: the shell itself never loads them.
        needed = re.findall(r"^\s*NEEDED\s+(\S+)$", run("objdump", "-p", os.path.join(self.root, "usr", shell_module())),
                            re.MULTILINE)
        self.assertEqual([n for n in needed if re.match(r"lib(curl|ssl|crypto|gnutls)", n)], [], needed)

    def test_desktop_entry(self):
        entry = os.path.join(self.root, f"usr/share/applications/{APP_ID}.desktop")
        run("desktop-file-validate", entry)
        keys = GLib.KeyFile()
        keys.load_from_file(entry, GLib.KeyFileFlags.NONE)
        group = "Desktop Entry"
        self.assertEqual(keys.get_string(group, "Exec"), "tamvero %u")
        self.assertIn("x-scheme-handler/tamvero", keys.get_string_list(group, "MimeType"))
        self.assertEqual(keys.get_string(group, "Icon"), APP_ID)
        self.assertEqual(keys.get_string(group, "Name"), "Tamvero")
        self.assertIn("Tamvero", keys.get_string_list(group, "Keywords"))
        # The window's X class is what the desktop matches to this entry.
        self.assertEqual(keys.get_string(group, "StartupWMClass"), "tamvero")

    def test_metainfo(self):
        metainfo = os.path.join(self.root, f"usr/share/metainfo/{APP_ID}.metainfo.xml")
        run("appstreamcli", "validate", "--no-net", metainfo)
        component = ElementTree.parse(metainfo).getroot()
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("name"), "Tamvero")
        self.assertEqual(component.find("launchable").text, f"{APP_ID}.desktop")
        releases = component.findall("releases/release")
        self.assertEqual([r.get("version") for r in releases], [VERSION])
        self.assertRegex(releases[0].get("date"), r"^\d{4}-\d{2}-\d{2}$")

    def test_lintian_finds_no_warning(self):
        # Informational tags are shown too, where lintian reports a binary built without the
        # distribution's hardening flags.
        report = subprocess.run(["lintian", "--fail-on", "error,warning", "--display-info", "--tag-display-limit", "0",
                                 self.deb], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240)
        output = report.stdout.decode("utf-8", "replace")
        os.makedirs(ARTIFACTS, exist_ok=True)
        with open(os.path.join(ARTIFACTS, "lintian.txt"), "w", encoding="utf-8") as f:
            f.write(output)
        lines = output.splitlines()
        self.assertEqual([line for line in lines if line.startswith(("E:", "W:"))], [])
        self.assertEqual([line for line in lines if " hardening-" in line], [])
        self.assertEqual(report.returncode, 0, output)

    def test_manual_page(self):
        page = os.path.join(self.root, "usr/share/man/man1/tamvero.1.gz")
        # man's own check of the page, as lintian runs it; any warning is a fault.
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        done = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.decode(), "")
        text = done.stdout.decode("utf-8", "replace")
        self.assertIn("tamvero://open?url=", text)
        self.assertIn(VERSION, text)


class InstalledProgramTest(ShellTestCase):
    """The installed program, started from each installed tree, against the demo portal."""

    def check_started(self, shell):
        """The window opens and shows the loaded dashboard: the portal served the dashboard to the
        shell's own user agent (which only the web-process extension sets, so the program found
        it), and the page is painted in a window titled Tamvero."""
        request = self.portal.wait_for_request(path="/dashboard", timeout=START_TIMEOUT)
        self.assertTrue(request["user_agent"].endswith(AGENT_TOKEN), request["user_agent"])
        window = self.x.wait_for_window(shell.pid)
        self.assertEqual(self.x.title(window), "Tamvero")
        # The desktop entry's StartupWMClass, and the icon found in the installed tree's theme.
        self.assertEqual(self.x.wm_class(window), ("tamvero", "Tamvero"))
        self.assertNotEqual(window_icon_sizes(self.x, window), [], "the window shows no icon")
        wait_for_paint(self.x, window, START_TIMEOUT)
        self.screenshot("dashboard")
        self.assertTrue(shell.running(), shell.stderr())

    def test_unpacked_deb_runs(self):
        root = os.path.join(self.folder, "root")
        run("dpkg-deb", "-x", deb_path(), root)
        # The installed tree's share/ is where the icon theme looks, as /usr/share would be.
        env = self.environment()
        env["XDG_DATA_DIRS"] = os.path.join(root, "usr/share") + ":" + env["XDG_DATA_DIRS"]
        self.check_started(self.start_shell(env=env, binary=os.path.join(root, "usr/bin/tamvero")))

    def test_archive_installs_for_the_user_and_runs(self):
        unpacked = os.path.join(self.folder, "unpacked")
        os.makedirs(unpacked)
        run("tar", "-xzf", archive_path(), "-C", unpacked)
        self.assertEqual(os.listdir(unpacked), [f"tamvero-{VERSION}"])
        home = self.dirs["HOME"]
        env = self.environment()
        output = run(os.path.join(unpacked, f"tamvero-{VERSION}", "install.sh"), env=env)
        launcher = os.path.join(home, ".local/bin/tamvero")
        self.assertIn(launcher, output)

        lib = os.path.join(home, ".local/lib/tamvero")
        self.assertEqual(sorted(os.listdir(lib)), sorted([VERSION, "current"]))
        self.assertEqual(os.readlink(os.path.join(lib, "current")), VERSION)
        self.assertEqual(os.readlink(launcher), "../lib/tamvero/current/bin/tamvero")
        self.assertEqual(installed_files() - tree_files(os.path.join(lib, VERSION)), set())
        data = self.dirs["XDG_DATA_HOME"]
        for size in ICON_SIZES:
            icon = os.path.join(data, f"icons/hicolor/{size}x{size}/apps/{APP_ID}.png")
            self.assertTrue(os.path.isfile(icon), icon)
        entry = os.path.join(data, f"applications/{APP_ID}.desktop")
        run("desktop-file-validate", entry)

        # The desktop resolves tamvero links to the installed entry, which starts the stable link.
        handler = run(PYTHON, "-c", GIO_SCHEME_HANDLER, env=env).splitlines()
        self.assertEqual(handler, [f"{APP_ID}.desktop", launcher])

        self.check_started(self.start_shell(env=env, binary=launcher))

        # Uninstalling leaves none of it behind (the running program keeps its open files).
        run(os.path.join(lib, "current", "install.sh"), "--uninstall", env=env)
        self.assertFalse(os.path.lexists(lib))
        self.assertFalse(os.path.lexists(launcher))
        self.assertFalse(os.path.lexists(entry))
        self.assertEqual([f for f in tree_files(os.path.join(data, "icons")) if APP_ID in f], [])


# Run with the test's environment, so GIO reads the scratch home's desktop entries.
GIO_SCHEME_HANDLER = """
import gi
from Xlib import Xatom
gi.require_version("Gio", "2.0")
from gi.repository import Gio
info = Gio.AppInfo.get_default_for_uri_scheme("tamvero")
print(info.get_id() if info else "none")
print(info.get_executable() if info else "none")
"""


if __name__ == "__main__":
    unittest.main()
