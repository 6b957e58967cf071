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
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import gi

gi.require_version("GLib", "2.0")
from gi.repository import GLib  # noqa: E402

from harness import (ARTIFACTS, BUILD_DIR, HOOK_INTERFACE, PYTHON, START_TIMEOUT,  # noqa: E402
                     VERSION, ShellTestCase, wait_for_paint)

PACKAGES = os.environ.get("TAMVERO_E2E_PACKAGES", os.path.join(BUILD_DIR, "package", "packages"))
APP_ID = "com.tamvero.desktop"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
AGENT_TOKEN = f"LunabriShell/tamvero/desktop/{VERSION}"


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


def installed_files():
    """The files every installed tree holds, relative to its prefix."""
    files = {"bin/tamvero", f"{web_extension_folder()}/tamvero-web-extension.so",
             f"share/applications/{APP_ID}.desktop", f"share/metainfo/{APP_ID}.metainfo.xml",
             f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
             "share/doc/tamvero-desktop/copyright", "share/doc/tamvero-desktop/changelog.gz"}
    files.update(f"share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in ICON_SIZES)
    return files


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
        # Read from the binaries by dpkg-shlibdeps: the engine, the toolkit and the libraries
        # the shell links.
        depends = {d.split()[0] for d in fields["Depends"].split(", ")}
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libsodium23", "libc6"):
            self.assertIn(library, depends)
        # What the engine's page sandbox runs.
        for program in ("bubblewrap", "xdg-dbus-proxy"):
            self.assertIn(program, depends)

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
        with open(os.path.join(self.root, "usr/bin/tamvero"), "rb") as f:
            self.assertNotIn(HOOK_INTERFACE.encode(), f.read())
        # The web-process extension is a module WebKit loads, not a program.
        mode = os.stat(os.path.join(self.root, "usr", web_extension_folder(), "tamvero-web-extension.so")).st_mode
        self.assertEqual(mode & 0o777, 0o644)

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

    def test_lintian_finds_no_error(self):
        report = subprocess.run(["lintian", "--fail-on", "error", "--tag-display-limit", "0", self.deb],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240)
        output = report.stdout.decode("utf-8", "replace")
        os.makedirs(ARTIFACTS, exist_ok=True)
        with open(os.path.join(ARTIFACTS, "lintian.txt"), "w", encoding="utf-8") as f:
            f.write(output)
        self.assertEqual([line for line in output.splitlines() if line.startswith("E:")], [])
        self.assertEqual(report.returncode, 0, output)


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
        wait_for_paint(self.x, window, START_TIMEOUT)
        self.screenshot("dashboard")
        self.assertTrue(shell.running(), shell.stderr())

    def test_unpacked_deb_runs(self):
        root = os.path.join(self.folder, "root")
        run("dpkg-deb", "-x", deb_path(), root)
        self.check_started(self.start_shell(binary=os.path.join(root, "usr/bin/tamvero")))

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
gi.require_version("Gio", "2.0")
from gi.repository import Gio
info = Gio.AppInfo.get_default_for_uri_scheme("tamvero")
print(info.get_id() if info else "none")
print(info.get_executable() if info else "none")
"""


if __name__ == "__main__":
    unittest.main()
