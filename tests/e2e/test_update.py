"""The update check of the real shell, cycling every second (a test build's interval), against
release manifests and packages that the demo portal serves for each test.

The shell runs from a per-user installation that the test lays out as the per-user archive
does: ROOT/<version>/bin/tamvero with ROOT/current naming that version. Releases are made with
the release script (tools/release/make_release.py) and signed with the build's demo key, which
the demo build trusts for updates. What the shell does is read from the portal's request log,
its standard error, the notification server, the tray and the menus on the test's bus, the
installation folder and update-state.json.

A newer version's archive holds a launcher script that starts a copy of the test build with
TAMVERO_TEST_VERSION set (a setting only test builds read), so the restarted program reports the
version it was installed as.
"""

import bz2
import io
import json
import os
import shutil
import signal
import subprocess
import tarfile
import unittest

from gi.repository import GLib

from harness import (BINARY, BUILD_DIR, DASHBOARD_URL, HOOK_NAME, PYTHON, SOURCE_DIR, START_TIMEOUT, USER_AGENT,
                     VERSION, ApplicationMenus, NotificationServer, PackageKit, SessionBus, ShellTestCase,
                     StatusNotifierWatcherServer, TrayItem, wait_until)

# The shell's module, which the program (the launcher) loads from beside itself in a build folder.
SHELL_MODULE = os.path.join(os.path.dirname(BINARY), "tamvero-shell.so")

INTERVAL = 1  # seconds between cycles
MANIFEST = "/desktop/latest.json"
BASE_URL = "https://updates.tamvero.test:8443/desktop"
DEMO_KEY = os.path.join(BUILD_DIR, "demo-release", "key.sec")
RELEASE_SCRIPT = os.path.join(SOURCE_DIR, "tools", "release", "make_release.py")
GIB = 1 << 30
APPLY_UPDATE = "Güncellemeyi uygula (yeniden başlat)"
NOTES = "Daha hızlı açılış\nYeni menü"
DOT = (37, 37)  # a pixel of the tray glyph's dot


def launcher(version):
    """The archive's bin/tamvero: the copy of the test build beside it, reporting `version`."""
    return ("#!/bin/sh\n"
            f'TAMVERO_TEST_VERSION={version} exec "$(dirname "$0")/tamvero-test-copy" "$@"\n').encode()


def write_tar(path, top, files):
    """An uncompressed tar (the installer reads any tar libarchive reads) with everything under
    the folder `top`, as the packaging's archive is; files maps a path to bytes or a file to copy,
    with its mode."""
    with tarfile.open(path, "w") as tar:
        for name, (content, mode) in files.items():
            if isinstance(content, bytes):
                info = tarfile.TarInfo(f"{top}/{name}")
                info.size = len(content)
                info.mode = mode
                tar.addfile(info, io.BytesIO(content))
            else:
                info = tar.gettarinfo(content, f"{top}/{name}")
                info.mode = mode
                with open(content, "rb") as f:
                    tar.addfile(info, f)


def write_deb(path, version, folder):
    """A .deb built by dpkg-deb, whose control file says `version`."""
    tree = os.path.join(folder, f"deb-tree-{version}")
    os.makedirs(os.path.join(tree, "DEBIAN"))
    os.makedirs(os.path.join(tree, "usr", "bin"))
    with open(os.path.join(tree, "usr", "bin", "tamvero"), "wb") as f:
        f.write(bytes(range(256)) * 4096)
    with open(os.path.join(tree, "DEBIAN", "control"), "w", encoding="utf-8") as f:
        f.write(f"Package: tamvero-desktop\nVersion: {version}\nArchitecture: amd64\n"
                "Maintainer: Tamvero <test@tamvero.test>\nDescription: test\n")
    run("dpkg-deb", "--root-owner-group", "--build", tree, path)
    return path


def write_expanding_tar_bz2(path, top, size):
    """A small .tar.bz2 holding one file of `size` zero bytes, written without holding it whole."""
    block = b"\0" * (1 << 20)
    info = tarfile.TarInfo(f"{top}/bin/tamvero")
    info.size = size
    info.mode = 0o755
    with bz2.open(path, "wb") as out:
        out.write(info.tobuf(format=tarfile.GNU_FORMAT))
        for _ in range(size // len(block)):
            out.write(block)
        out.write(b"\0" * (size % len(block)))
        out.write(b"\0" * ((512 - size % 512) % 512) + b"\0" * 1024)


def run(*command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed:\n{done.stdout.decode(errors='replace')}")
    return done.stdout.decode()


class Prefix(str):
    """An expected log line of which only this beginning is fixed (the rest is the JSON
    library's own description of the fault)."""


def key_id(public_key_file):
    """The key id minisign names in a public key file's comment line, as the shell writes
    it: sixteen hex digits (minisign's comment drops leading zeros)."""
    with open(public_key_file, encoding="utf-8") as f:
        return f"{int(f.readline().split()[-1], 16):016X}"


def json_answer(value):
    text = value if isinstance(value, str) else json.dumps(value, ensure_ascii=False)
    return {"status": 200, "content_type": "application/json", "body": text}


def alpha(pixmaps, x, y):
    width, _, data = pixmaps[0]
    return data[(y * width + x) * 4]


class UpdateTest(ShellTestCase):

    def setUp(self):
        super().setUp()
        self.notifications = NotificationServer(self.bus.address, self.folder)
        self.addCleanup(self.notifications.stop)
        self.watcher = StatusNotifierWatcherServer(self.bus.address, self.folder)
        self.addCleanup(self.watcher.stop)
        self.menus = ApplicationMenus(self.bus.address)
        self.addCleanup(self.menus.close)
        self.releases = os.path.join(self.folder, "releases")
        os.makedirs(self.releases)
        self.state_file = os.path.join(self.config_dir, "update-state.json")
        self.root = os.path.join(self.dirs["HOME"], ".local", "lib", "tamvero")

    # --- the installation, the releases and the portal ---

    def install_per_user(self):
        """ROOT/VERSION/bin/tamvero (the test build) and ROOT/current -> VERSION; returns the
        stable path the user starts."""
        bin_dir = os.path.join(self.root, VERSION, "bin")
        os.makedirs(bin_dir)
        program = os.path.join(bin_dir, "tamvero")
        try:
            os.link(BINARY, program)
        except OSError:
            shutil.copy2(BINARY, program)
        os.symlink(os.path.join(BUILD_DIR, "web-extensions"), os.path.join(bin_dir, "web-extensions"))
        os.symlink(SHELL_MODULE, os.path.join(bin_dir, os.path.basename(SHELL_MODULE)))
        os.symlink(VERSION, os.path.join(self.root, "current"))
        return os.path.join(self.root, "current", "bin", "tamvero")

    def installed(self):
        return sorted(os.listdir(self.root)), os.readlink(os.path.join(self.root, "current"))

    def release(self, name, version, packages, notes=None, key=DEMO_KEY):
        """Signs packages ({platform key: file}) with the release script into a folder of their
        own, serves each at /desktop/<its name>, and returns the manifest it wrote."""
        out = os.path.join(self.releases, name)
        args = [PYTHON, RELEASE_SCRIPT, "--version", version, "--base-url", BASE_URL, "--secret-key", key,
                "--out", out]
        if notes is not None:
            args += ["--notes", notes]
        run(*args, *[f"{platform}={file}" for platform, file in packages.items()])
        for file in packages.values():
            self.serve_file(os.path.join(out, os.path.basename(file)))
        with open(os.path.join(out, "latest.json"), encoding="utf-8") as f:
            return json.load(f)

    def small_package(self, name, version):
        path = os.path.join(self.releases, f"{name}.tar")
        write_tar(path, f"tamvero-{version}", {"bin/tamvero": (launcher(version), 0o755)})
        return path

    def serve_file(self, path, route=None):
        self.portal.control({"routes": {route or f"/desktop/{os.path.basename(path)}": {"body_file": path}}})

    def manifest_requests(self):
        return self.portal.requests(path=MANIFEST)

    def package_requests(self):
        return [r["path"] for r in self.portal.requests(prefix="/desktop/") if r["path"] != MANIFEST]

    def wait_for_cycles(self, count, timeout):
        def enough():
            self.check_running()
            return len(self.manifest_requests()) >= count
        wait_until(enough, timeout, f"{count} manifest requests")

    def system_packagekit(self):
        """A system bus of the test's own with a stand-in PackageKit on it."""
        system_folder = os.path.join(self.folder, "system-bus")
        os.makedirs(system_folder)
        system_bus = SessionBus(system_folder)
        self.addCleanup(system_bus.stop)
        packagekit = PackageKit(system_bus.address, system_folder)
        self.addCleanup(packagekit.stop)
        return system_bus, packagekit

    def updater_lines(self, shell):
        return [line for line in shell.stderr().splitlines() if line.startswith("updater: ")]

    def state(self):
        with open(self.state_file, "rb") as f:
            return f.read()

    def update_environment(self):
        env = self.environment()
        env["TAMVERO_TEST_UPDATE_INTERVAL"] = str(INTERVAL)
        return env

    def tray_of(self, pid):
        service = f"org.kde.StatusNotifierItem-{pid}-1"
        wait_until(lambda: any(r["service"] == service for r in self.watcher.registrations()),
                   what=f"the tray item of process {pid}")
        tray = TrayItem(self.bus.address, service)
        self.addCleanup(tray.close)
        return tray

    def badge(self, tray):
        """(dot on the tray glyph, apply-update enabled in the window menu, in the tray menu)."""
        _, properties = tray.item_with_label(APPLY_UPDATE)
        return (alpha(tray.prop("IconPixmap"), *DOT) == 255, self.menus.describe("apply-update")[0],
                properties.get("enabled", True))

    # --- the tests ---

    def test_no_update_failures_install_and_restart(self):
        stable = self.install_per_user()
        demo = self.small_package("demo", "0.0.1")
        lower = self.release("lower", "0.0.1", {"linux-x86_64": demo})
        equal = self.release("equal", VERSION, {"linux-x86_64": demo})

        # The failing releases, each with packages of its own.
        run("minisign", "-G", "-W", "-p", os.path.join(self.folder, "other.pub"),
            "-s", os.path.join(self.folder, "other.sec"))
        foreign = self.release("foreign", "0.2.0", {"linux-x86_64": self.small_package("foreign", "0.2.0")},
                               key=os.path.join(self.folder, "other.sec"))
        tampered = self.release("tampered", "0.2.0", {"linux-x86_64": self.small_package("tampered", "0.2.0")})
        with open(os.path.join(self.releases, "tampered", "tampered.tar"), "ab") as f:
            f.write(b"\0")
        truncated = self.release("truncated", "0.2.0", {"linux-x86_64": self.small_package("truncated", "0.2.0")})
        signature = truncated["platforms"]["linux-x86_64"]["signature"]
        truncated["platforms"]["linux-x86_64"]["signature"] = signature[:len(signature) // 8 * 4]
        bad_date = dict(lower, version="0.2.0", pub_date="2026-02-30T10:00:00Z")
        broken = self.release("broken", "0.2.0", {"linux-x86_64": self.small_package("broken", "0.2.0")})
        self.portal.control({"routes": {"/desktop/broken.tar": {"status": 500, "body": "oops"}}})
        endless = self.release("endless", "0.2.0", {"linux-x86_64": self.small_package("endless", "0.2.0")})
        self.portal.control({"routes": {"/desktop/endless.tar": {"endless": True, "length": 2 * GIB}}})

        # Each manifest answer serves one cycle; then "no update" for good.
        no_update = [{"status": 204}] * 2 + [json_answer(lower)] * 2 + [json_answer(equal)] * 2
        failures = [
            ("a package signed by another key", json_answer(foreign), "/desktop/foreign.tar",
             f"updater: the package is signed by another key ({key_id(os.path.join(self.folder, 'other.pub'))}, "
             f"expected {key_id(DEMO_KEY[:-len('sec')] + 'pub')})"),
            ("a tampered package", json_answer(tampered), "/desktop/tampered.tar",
             "updater: the package's signature does not verify"),
            ("a truncated signature", json_answer(truncated), None,
             "updater: the signature is not a minisign signature file"),
            ("a bad pub_date", json_answer(bad_date), None,
             'updater: invalid manifest: "pub_date" is not an RFC 3339 date-time'),
            ("garbage JSON", json_answer('{"version": "0.2.0",'), None,
             Prefix("updater: invalid manifest: [json.exception.parse_error.101] ")),
            ("a 404", {"status": 404, "body": "yok"}, None, "updater: the update server answered 404"),
            ("a 500", {"status": 500, "body": "hata"}, None, "updater: the update server answered 500"),
            ("a package answering 500", json_answer(broken), "/desktop/broken.tar",
             "updater: the package download answered 500"),
            ("an endless package announced over 1 GiB", json_answer(endless), "/desktop/endless.tar",
             "updater: the answer is larger than 1073741824 bytes"),
        ]
        self.portal.control({"routes": {MANIFEST: {"sequence": no_update + [f[1] for f in failures]
                                                   + [{"status": 204}]}}})

        shell = self.start_shell(env=self.update_environment(), binary=stable)
        self.wait_for_hook()
        tray = self.tray_of(shell.pid)
        cycles = len(no_update) + len(failures) + 1
        self.wait_for_cycles(cycles, START_TIMEOUT + cycles * 10)
        first_start = f'{{\n  "last_seen_version": "{VERSION}"\n}}'.encode()

        with self.subTest("no update (204, a lower and an equal version): one request a cycle, nothing else"):
            times = [r["time"] for r in self.manifest_requests()[:len(no_update) + 1]]
            gaps = [b - a for a, b in zip(times, times[1:])]
            self.assertTrue(all(gap >= INTERVAL * 0.9 for gap in gaps), gaps)

        with self.subTest("each failure: one line in its cycle, in order"):
            lines = self.updater_lines(shell)
            self.assertEqual(len(lines), len(failures), "\n".join(lines))
            for (name, _, _, expected), line in zip(failures, lines):
                if isinstance(expected, Prefix):
                    self.assertTrue(line.startswith(expected), f"{name}: {line!r}")
                else:
                    self.assertEqual(line, expected, name)
            # Only the packages whose signature could be read were fetched, once each.
            self.assertEqual(self.package_requests(), [f[2] for f in failures if f[2]])

        with self.subTest("the endless body was stopped and the shell carries on"):
            # The count is kept once the shell has gone away; it may be 0 when the shell left
            # before the first block.
            sent = wait_until(lambda: [v for v in [self.portal.control({})["sent"].get("/desktop/endless.tar")]
                                             if v is not None],
                              what="the portal to see the shell leave the endless body")[0]
            self.assertIsNotNone(sent)
            self.assertLess(sent, 64 << 20)
            self.wait_for_cycles(cycles + 1, START_TIMEOUT)

        with self.subTest("nothing installed, record and tray unchanged, no notification"):
            self.assertEqual(self.installed(), (sorted([VERSION, "current"]), VERSION))
            self.assertEqual(self.state(), first_start)
            self.assertEqual(self.badge(tray), (False, False, False))
            self.assertEqual(self.notifications.notifications(), [])

        # A newer version written with a leading "v", without notes.
        v020 = self.release("v020", "0.2.0", {"linux-x86_64": self.small_package("tamvero-0.2.0", "0.2.0")})
        v020["version"] = "v0.2.0"
        self.portal.control({"routes": {MANIFEST: json_answer(v020)}})

        with self.subTest("v0.2.0: downloaded once, installed, recorded, announced, dot and apply-update"):
            shown = self.notifications.wait_for(1, START_TIMEOUT)
            self.assertEqual([(n["summary"], n["body"]) for n in shown],
                             [("Tamvero 0.2.0 hazır", "Yeniden başlatınca uygulanır.")])
            wait_until(lambda: self.badge(tray) == (True, True, True), what="the dot and apply-update")
            self.assertEqual(self.installed(), (sorted(["0.2.0", VERSION, "current"]), "0.2.0"))
            self.assertEqual(self.state(), f'{{\n  "last_seen_version": "{VERSION}",\n'
                                           f'  "pending_version": "0.2.0"\n}}'.encode())
            self.assertEqual(self.updater_lines(shell)[len(failures):],
                             ["updater: 0.2.0 kuruldu, bir sonraki açılışta etkin"])

        with self.subTest("the next cycles offering 0.2.0 again neither download nor notify"):
            served = len(self.manifest_requests())
            self.wait_for_cycles(served + 2, START_TIMEOUT)
            self.assertEqual(self.package_requests().count("/desktop/tamvero-0.2.0.tar"), 1)
            self.assertEqual(len(self.notifications.notifications()), 1)
            self.assertEqual(len(self.updater_lines(shell)), len(failures) + 1)

        # A still newer version, with notes: the copy of the test build that reports 0.3.0.
        package = os.path.join(self.releases, "tamvero-0.3.0.tar")
        write_tar(package, "tamvero-0.3.0", {
            "bin/tamvero": (launcher("0.3.0"), 0o755),
            "bin/tamvero-test-copy": (BINARY, 0o755),
            "bin/tamvero-shell.so": (SHELL_MODULE, 0o644),
            "bin/tamvero-net": (os.path.join(os.path.dirname(BINARY), "tamvero-net"), 0o755),
            "bin/web-extensions/tamvero-web-extension.so":
                (os.path.join(BUILD_DIR, "web-extensions", "tamvero-web-extension.so"), 0o644)})
        v030 = self.release("v030", "0.3.0", {"linux-x86_64": package}, notes=NOTES)
        self.portal.control({"routes": {MANIFEST: json_answer(v030)}})

        with self.subTest("0.3.0 with notes replaces the pending 0.2.0"):
            shown = self.notifications.wait_for(2, START_TIMEOUT)
            self.assertEqual((shown[1]["summary"], shown[1]["body"]),
                             ("Tamvero 0.3.0 hazır", "Yeniden başlatınca uygulanır."))
            self.assertEqual(self.installed(), (sorted(["0.2.0", "0.3.0", VERSION, "current"]), "0.3.0"))
            self.assertEqual(self.state(), json.dumps({"last_seen_version": VERSION, "pending_version": "0.3.0",
                                                       "pending_notes": NOTES}, indent=2,
                                                      ensure_ascii=False).encode())

        with self.subTest("apply-update starts 0.3.0 through the current link, which shows its notes"):
            self.menus.activate("apply-update")
            self.assertEqual(shell.wait_exit(), 0, shell.stderr())
            self.shell = None  # the first shell has ended; the one it started is watched below
            pid = wait_until(self.hook_pid, START_TIMEOUT, "the restarted shell on the bus")
            self.addCleanup(self.end_process, pid)
            self.assertEqual(os.readlink(f"/proc/{pid}/exe"), os.path.join(self.root, "0.3.0", "bin",
                                                                           "tamvero-test-copy"))
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                started_as = f.read().split(b"\0")[0].decode()
            # The launcher was started by the stable path, and started the copy beside it.
            self.assertEqual(started_as, os.path.join(self.root, "current", "bin", "tamvero-test-copy"))
            dialogs = wait_until(self.hook.dialogs, START_TIMEOUT, "the post-update notice")
            self.assertEqual(dialogs, [("Tamvero 0.3.0 yüklendi", "Yenilikler:\n\n" + NOTES)])
            self.wait_for_page(DASHBOARD_URL, timeout=START_TIMEOUT)
            self.assertEqual(self.state(), b'{\n  "last_seen_version": "0.3.0"\n}')
            # Its pages carry the version it runs.
            self.assertEqual(self.portal.requests(path="/dashboard")[-1]["user_agent"],
                             USER_AGENT.replace(VERSION, "0.3.0"))
            # This start removed the versions nothing runs any more.
            wait_until(lambda: self.installed() == (sorted(["0.3.0", "current"]), "0.3.0"), what="old versions removed")

    def test_system_package_goes_to_packagekit(self):
        system_bus, packagekit = self.system_packagekit()

        # First an old .deb signed as the version offered: its control file says otherwise.
        old_deb = write_deb(os.path.join(self.releases, "tamvero_0.0.1_amd64.deb"), "0.0.1", self.folder)
        old_folder = os.path.join(self.releases, "old-deb")
        os.makedirs(old_folder)
        renamed = os.path.join(old_folder, "tamvero_0.2.0_amd64.deb")
        shutil.copyfile(old_deb, renamed)
        old_manifest = self.release("old-deb-signed", "0.2.0", {"linux-x86_64-deb": renamed})
        self.serve_file(os.path.join(self.releases, "old-deb-signed", "tamvero_0.2.0_amd64.deb"),
                        route="/desktop/old/tamvero_0.2.0_amd64.deb")
        old_manifest["platforms"]["linux-x86_64-deb"]["url"] = BASE_URL + "/old/tamvero_0.2.0_amd64.deb"

        deb = write_deb(os.path.join(self.releases, "tamvero_0.2.0_amd64.deb"), "0.2.0", self.folder)
        with open(deb, "rb") as f:
            deb_bytes = f.read()
        manifest = self.release("deb", "0.2.0", {"linux-x86_64-deb": deb,
                                                 "linux-x86_64": self.small_package("archive", "0.2.0")})
        self.portal.control({"routes": {MANIFEST: {"sequence": [json_answer(old_manifest), json_answer(manifest)]}}})

        env = self.update_environment()
        env["TAMVERO_TEST_INSTALL_KIND"] = "deb"
        env["DBUS_SYSTEM_BUS_ADDRESS"] = system_bus.address
        shell = self.start_shell(env=env)
        self.wait_for_hook()
        install = packagekit.wait_for(1, START_TIMEOUT)[0]
        with open(install["copies"][0], "rb") as f:
            self.assertEqual(f.read(), deb_bytes, "PackageKit got other bytes than the signed package")
        self.assertEqual(install["flags"], 0)
        self.assertTrue(install["interactive"])
        cache = os.path.join(self.dirs["XDG_CACHE_HOME"], "com.tamvero.desktop")
        self.assertEqual(os.path.basename(install["files"][0]), "tamvero_0.2.0_amd64.deb")
        self.assertEqual(os.path.dirname(os.path.dirname(install["files"][0])), cache)
        self.notifications.wait_for(1, START_TIMEOUT)
        self.assertEqual(self.package_requests(), ["/desktop/old/tamvero_0.2.0_amd64.deb",
                                                   "/desktop/tamvero_0.2.0_amd64.deb"])
        # The stored copy is gone once PackageKit has finished.
        wait_until(lambda: not os.path.exists(os.path.dirname(install["files"][0])), what="the copy removed")
        self.assertEqual(len(packagekit.installs()), 1)
        self.assertEqual(self.updater_lines(shell), ["updater: the .deb is version 0.0.1, not 0.2.0",
                                                     "updater: 0.2.0 kuruldu, bir sonraki açılışta etkin"])

    def test_the_package_database_says_whether_the_program_is_the_system_package(self):
        """No test setting: the kind comes from `dpkg-query --listfiles tamvero-desktop`, here a
        stand-in mounted over the real one in a mount namespace of the shell's own. Listed, the
        running program is updated through PackageKit; when the list names another program
        (a package installed beside a copy from a build folder), it is not."""
        if os.geteuid() != 0:
            self.skipTest("needs root in the test's mount namespace to mount a stand-in over "
                          "/usr/bin/dpkg-query; run the end-to-end tests as root (the CI container does)")
        system_bus, packagekit = self.system_packagekit()
        deb = write_deb(os.path.join(self.releases, "tamvero_0.2.0_amd64.deb"), "0.2.0", self.folder)
        manifest = self.release("deb", "0.2.0", {"linux-x86_64-deb": deb,
                                                 "linux-x86_64": self.small_package("archive", "0.2.0")})
        self.portal.control({"routes": {MANIFEST: json_answer(manifest)}})
        program = os.path.realpath(BINARY)
        calls = os.path.join(self.folder, "dpkg-query-calls")

        def start_listed_as(files):
            """Starts the shell where dpkg-query lists `files` as the package's."""
            listing = os.path.join(self.folder, f"dpkg-files-{self._runs}")
            with open(listing, "w", encoding="utf-8") as f:
                f.write("".join(line + "\n" for line in ["/.", "/usr", "/usr/bin", *files]))
            stand_in = os.path.join(self.folder, f"dpkg-query-{self._runs}")
            with open(stand_in, "w", encoding="utf-8") as f:
                f.write(f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{calls}'\n"
                        f"[ \"$*\" = '--listfiles tamvero-desktop' ] || exit 1\nexec cat '{listing}'\n")
            os.chmod(stand_in, 0o755)
            env = self.update_environment()
            env["DBUS_SYSTEM_BUS_ADDRESS"] = system_bus.address
            script = f"mount --bind '{stand_in}' /usr/bin/dpkg-query && exec \"$@\""
            shell = self.start_shell(env=env, binary="unshare",
                                     args=["--mount", "--propagation", "private", "sh", "-c", script, "sh", program])
            self.wait_for_hook()
            return shell

        with self.subTest("listed: the system package, updated through PackageKit"):
            shell = start_listed_as(["/usr/bin/tamvero", program])
            install = packagekit.wait_for(1, START_TIMEOUT)[0]
            self.assertEqual(os.path.basename(install["files"][0]), "tamvero_0.2.0_amd64.deb")
            self.notifications.wait_for(1, START_TIMEOUT)
            self.assertEqual(self.updater_lines(shell), ["updater: 0.2.0 kuruldu, bir sonraki açılışta etkin"])
            shell.stop()

        with self.subTest("another program listed: not the system package, nothing to PackageKit"):
            os.remove(self.state_file)  # the first run's pending 0.2.0 would hold the offer back
            requests_before = len(self.package_requests())
            shell = start_listed_as(["/usr/bin/tamvero"])
            refusal = "updater: this copy of Tamvero was not installed from a package and cannot replace itself"
            wait_until(lambda: refusal in self.updater_lines(shell), START_TIMEOUT, "the update to be refused")
            self.assertEqual(self.package_requests()[requests_before:][:1], ["/desktop/archive.tar"])
            self.assertEqual(len(packagekit.installs()), 1)
        with open(calls, encoding="utf-8") as f:
            asked = f.read().splitlines()
        # Asked by the update loop of each run, never by the start itself.
        self.assertEqual(set(asked), {"--listfiles tamvero-desktop"})
        print(f"\n  dpkg-query asked {len(asked)} times in 2 runs", end="")

    def test_a_package_must_be_the_version_offered_and_within_limits(self):
        """The manifest is not signed: an old signed release offered as a newer version, or a
        package that would expand without end, installs nothing."""
        self.install_per_user()
        old = self.release("old", "0.0.1", {"linux-x86_64": self.small_package("tamvero-0.0.1", "0.0.1")})
        old_as_new = dict(old, version="9.9.9")
        # Signed as 9.9.9, but the folder inside is 0.0.1's.
        mislabelled = self.release("mislabelled", "9.9.9",
                                   {"linux-x86_64": self.small_package("mislabelled", "0.0.1")})
        bomb_path = os.path.join(self.releases, "bomb.tar.bz2")
        write_expanding_tar_bz2(bomb_path, "tamvero-0.2.0", (256 << 20) + 1)
        bomb = self.release("bomb", "0.2.0", {"linux-x86_64": bomb_path})
        many_path = os.path.join(self.releases, "many.tar")
        write_tar(many_path, "tamvero-0.2.0", {f"share/{n}": (b"", 0o644) for n in range(10001)})
        many = self.release("many", "0.2.0", {"linux-x86_64": many_path})
        failures = [
            (old_as_new, "updater: the package is signed as version 0.0.1, not 9.9.9"),
            (mislabelled, "updater: the package is not in a folder named tamvero-9.9.9"),
            (bomb, "updater: the package expands to more than 268435456 bytes"),
            (many, "updater: the package holds more than 10000 entries"),
        ]
        self.portal.control({"routes": {MANIFEST: {"sequence": [json_answer(f[0]) for f in failures]
                                                   + [{"status": 204}]}}})
        shell = self.start_shell(env=self.update_environment(),
                                 binary=os.path.join(self.root, "current", "bin", "tamvero"))
        self.wait_for_hook()
        self.wait_for_cycles(len(failures) + 1, START_TIMEOUT + len(failures) * 10)
        self.assertEqual(self.updater_lines(shell), [f[1] for f in failures])
        # Nothing written: no version folder and no unfinished unpacking.
        self.assertEqual(self.installed(), (sorted([VERSION, "current"]), VERSION))
        self.assertFalse(os.path.exists(self.state_file) and b"pending" in self.state())
        self.assertEqual(self.notifications.notifications(), [])

    def hook_pid(self):
        """The process that owns the shell's name on the test's bus."""
        return self.menus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetConnectionUnixProcessID", GLib.Variant("(s)", (HOOK_NAME,)), "(u)")[0]

    def end_process(self, pid):
        """Stops the restarted shell if it still runs: the first shell started it for us."""
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        wait_until(lambda: not os.path.exists(f"/proc/{pid}") or self.is_zombie(pid), what=f"process {pid} to end")

    @staticmethod
    def is_zombie(pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True


if __name__ == "__main__":
    unittest.main()
