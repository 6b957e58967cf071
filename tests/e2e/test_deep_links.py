"""Deep links end to end: "tamvero://open?url=..." links opened through the desktop the way a
click opens them (gio open, which finds the shell through the desktop entry the shell registers
in the test's private XDG folders), while the shell runs and when it does not."""

import os
import shutil
import subprocess
import unittest
import urllib.parse

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from Xlib import X  # noqa: E402

from harness import (BINARY, DASHBOARD_URL, HOOK_NAME, ON_WAYLAND, PORTAL_ORIGIN, SOURCE_DIR,  # noqa: E402
                     START_TIMEOUT, STEP_TIMEOUT, ShellTestCase, wait_until, without_seatless_complaints)

ENTRY = "com.tamvero.desktop.desktop"
# The shell's module, which the program (the launcher) loads from beside itself in a build folder.
SHELL_MODULE = os.path.join(os.path.dirname(BINARY), "tamvero-shell.so")
PACKAGE_ENTRY = os.path.join(SOURCE_DIR, "assets", ENTRY)
OFFLINE_PAGE = "shell://localhost/offline.html"
GROUP = "Desktop Entry"


def open_link(target, before=""):
    """A deep link to target, percent-encoded as the portal's e-mails write it."""
    return f"tamvero://open?{before}url=" + urllib.parse.quote(target, safe="")


def page(name):
    return f"{PORTAL_ORIGIN}/pages/other.html?via={name}"


class DeepLinkTestCase(ShellTestCase):

    def gio_open(self, link, env=None):
        """Opens link with the desktop's default handler, as a click in a mail program does.
        Returns once the handler has been started; its output goes to a file of the test."""
        self._runs += 1
        path = os.path.join(self.folder, f"gio-open-{self._runs}.stderr")
        with open(path, "wb") as out:
            result = subprocess.run(["gio", "open", link], env=env or self.environment(), cwd=self.folder,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=out, timeout=STEP_TIMEOUT)
        with open(path, encoding="utf-8", errors="replace") as f:
            self.assertEqual(result.returncode, 0, f.read())
        return path

    def launch_again(self, *args, env=None):
        """Starts another shell process by hand; the first stays the one the helpers watch."""
        first = self.shell
        launched = self.start_shell(env=env, args=args)
        self.shell = first
        return launched

    def navigations(self):
        """Every page the shell asked its window to load, the first page included."""
        return [url for url, _ in self.hook.call("Navigations", None, "(a(sx))")[0]]

    def presented(self):
        """How many times the shell has brought its window forward."""
        return len(self.hook.call("Presented", None, "(as)")[0])

    def send_away(self, window):
        """Takes the window off the screen and the keyboard focus away from it, which is what
        minimising does to a window (ICCCM's iconic state is an unmapped window). On Wayland no
        client may do that to another's window, and weston 10 could not give a minimised window
        back (it has no xdg-activation): there wait_in_front waits for the shell to present it."""
        if ON_WAYLAND:
            self._presented = self.presented()
            return
        window.unmap()
        self.x.display.set_input_focus(X.PointerRoot, X.RevertToPointerRoot, X.CurrentTime)
        self.x.display.sync()
        wait_until(lambda: window.get_attributes().map_state != X.IsViewable, what="the window to go")

    def in_front(self, window):
        if window.get_attributes().map_state != X.IsViewable:
            return False
        focus = self.x.display.get_input_focus().focus
        while hasattr(focus, "id"):
            if focus.id == window.id:
                return True
            focus = focus.query_tree().parent
        return False

    def wait_in_front(self, window):
        if ON_WAYLAND:
            wait_until(lambda: self.presented() > self._presented, what="the window to be presented")
            return
        wait_until(lambda: self.in_front(window), what="the window to be shown and focused")

    def shell_pid(self):
        """The process that owns the shell's name on the bus: the running shell, however it
        was started."""
        reply = self.hook.connection.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", GLib.Variant("(s)", (HOOK_NAME,)), GLib.VariantType("(u)"),
            Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def shell_processes(self):
        """Running processes of the shell's executable, started by anyone."""
        found = []
        for name in os.listdir("/proc"):
            if name.isdigit():
                try:
                    if os.readlink(f"/proc/{name}/exe") == os.path.realpath(BINARY):
                        found.append(int(name))
                except OSError:
                    pass
        return found

    def wait_for_started_shell(self):
        """Waits until a shell that the desktop started is up and returns its process id; it is
        stopped at the end of the test."""
        wait_until(lambda: self.hook.name_has_owner(), START_TIMEOUT, "a shell started by the link")
        pid = self.shell_pid()
        self.addCleanup(self._end_process, pid)
        return pid

    @staticmethod
    def _end_process(pid):
        try:
            os.kill(pid, 15)
        except ProcessLookupError:
            pass

    def register_by_running_once(self):
        """Starts the shell once and closes it, which leaves its desktop entry registered."""
        shell = self.start_shell()
        self.wait_for_hook()
        window = self.x.wait_for_window(shell.pid)
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0, shell.stderr())
        wait_until(lambda: not self.hook.name_has_owner(), what="the shell's name to be released")
        # The shells from here on are the desktop's, not this test's children.
        self.shell = None


def key_file(path):
    keys = GLib.KeyFile()
    keys.load_from_file(path, GLib.KeyFileFlags.KEEP_TRANSLATIONS)
    return keys


class RunningShellTest(DeepLinkTestCase):

    def test_links_reach_the_running_shell(self):
        # Installed like a package, with the package's own entry in a system data folder, but
        # run from a folder whose name needs every kind of quoting a desktop entry has.
        folder = os.path.join(self.folder, 'Tamvero kabuğu "dev" $HOME `id` \\ x')
        os.makedirs(folder)
        program = os.path.join(folder, "tamvero")
        shutil.copy(BINARY, program)
        os.symlink(os.path.join(os.path.dirname(BINARY), "web-extensions"), os.path.join(folder, "web-extensions"))
        os.symlink(SHELL_MODULE, os.path.join(folder, os.path.basename(SHELL_MODULE)))
        system_share = os.path.join(self.folder, "system-share")
        os.makedirs(os.path.join(system_share, "applications"))
        installed = os.path.join(system_share, "applications", ENTRY)
        shutil.copy(PACKAGE_ENTRY, installed)
        env = self.environment()
        env["XDG_DATA_DIRS"] = system_share + ":" + env["XDG_DATA_DIRS"]

        first = self.start_shell(env=env, binary=program)
        self.wait_for_hook()
        self.wait_for_page(DASHBOARD_URL, timeout=START_TIMEOUT)
        window = self.x.wait_for_window(first.pid)
        user_entry = os.path.join(self.dirs["XDG_DATA_HOME"], "applications", ENTRY)
        mimeapps = os.path.join(self.dirs["XDG_CONFIG_HOME"], "mimeapps.list")

        with self.subTest("the scheme is registered for this user, for this executable"):
            entry = key_file(user_entry)
            ok, argv = GLib.shell_parse_argv(entry.get_string(GROUP, "Exec"))
            self.assertEqual(argv, [program, "%u"])
            self.assertIn("x-scheme-handler/tamvero", entry.get_string_list(GROUP, "MimeType"))
            # The menu drops the entry once the program is gone.
            self.assertEqual(entry.get_string(GROUP, "TryExec"), program)
            # The package's entry is untouched, and the user's differs from it only in Exec
            # and TryExec.
            with open(PACKAGE_ENTRY, "rb") as a, open(installed, "rb") as b:
                self.assertEqual(a.read(), b.read())
            package = key_file(installed)
            self.assertEqual(sorted(entry.get_keys(GROUP)[0]), sorted(package.get_keys(GROUP)[0] + ["TryExec"]))
            for key in package.get_keys(GROUP)[0]:
                if key != "Exec":
                    self.assertEqual(entry.get_value(GROUP, key), package.get_value(GROUP, key), key)
            defaults = key_file(mimeapps)
            self.assertEqual(defaults.get_string_list("Default Applications", "x-scheme-handler/tamvero"), [ENTRY])
            # The other defaults of the user are kept.
            self.assertEqual(defaults.get_string_list("Default Applications", "x-scheme-handler/https"),
                             ["tamvero-test-browser.desktop"])
            query = subprocess.run(["gio", "mime", "x-scheme-handler/tamvero"], env=env, capture_output=True,
                                   text=True, timeout=STEP_TIMEOUT, check=True)
            self.assertTrue(query.stdout.splitlines()[0].endswith(": " + ENTRY), query.stdout)

        with self.subTest("a second launch without argument brings the window forward, navigating nothing"):
            before = self.navigations()
            self.send_away(window)
            second = self.launch_again()
            self.assertEqual(second.wait_exit(), 0, second.stderr())
            self.assertEqual(second.stderr(), "")
            self.wait_in_front(window)
            self.assertEqual(self.navigations(), before)
            self.assertEqual(self.x.windows_of(second.pid), [])

        with self.subTest("a link opened through the desktop: the window ends on its target, in front"):
            before = self.navigations()
            self.send_away(window)
            target = page("desktop")
            self.gio_open(open_link(target), env)
            self.wait_for_page(target)
            self.wait_in_front(window)
            # The link event navigates, then the second-instance handler navigates again.
            self.assertEqual(self.navigations()[len(before):], [target, target])

        with self.subTest("a link followed by another argument: only the second-instance handler acts"):
            before = self.navigations()
            target = page("extra")
            launched = self.launch_again(open_link(target), "ek")
            self.assertEqual(launched.wait_exit(), 0, launched.stderr())
            self.wait_for_page(target)
            self.assertEqual(self.navigations()[len(before):], [target])

        with self.subTest("a '+' in the address is a space"):
            link = open_link(PORTAL_ORIGIN + "/pages/other.html?q=") + "a+b"
            self.gio_open(link, env)
            self.wait_for_page(PORTAL_ORIGIN + "/pages/other.html?q=a%20b")

        with self.subTest("a second launch without any display hands its link over and writes nothing"):
            quiet = dict(env)
            for name in ("DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"):
                quiet.pop(name, None)
            watched = [user_entry, mimeapps]
            stamps = [os.stat(path).st_mtime_ns for path in watched]
            def config_tree():
                return sorted(os.path.join(d, f) for d, _, names in os.walk(self.dirs["XDG_CONFIG_HOME"])
                              for f in names)
            files = config_tree()
            target = page("no-display")
            launched = self.launch_again(open_link(target), env=quiet)
            self.assertEqual(launched.wait_exit(), 0, launched.stderr())
            self.wait_for_page(target)
            self.assertEqual(launched.stderr(), "")
            with open(launched.stdout_path, "rb") as f:
                self.assertEqual(f.read(), b"")
            self.assertEqual([os.stat(path).st_mtime_ns for path in watched], stamps)
            self.assertEqual(config_tree(), files)

        admitted = page("never")
        refused = {
            "the first url pair decides": open_link(admitted, "x=1&url=" + urllib.parse.quote(
                "https://evil.test/", safe="") + "&"),
            "the host in capitals": open_link(admitted).replace("//open?", "//OPEN?"),
            "another host": open_link(admitted).replace("//open?", "//view?"),
            "the challenge host": open_link("https://challenges.cloudflare.com:8443/echo/challenge"),
            "the payment host": open_link("https://www.paytr.com:8443/echo/payment"),
            "plain http on the service": open_link("http://portal.tamvero.test:8443/dashboard"),
        }
        for name, link in refused.items():
            with self.subTest(f"refused, the window still comes forward: {name}"):
                before = self.navigations()
                self.send_away(window)
                self.gio_open(link, env)
                self.wait_in_front(window)
                self.assertEqual(self.navigations(), before)

        with self.subTest("another scheme, given on the command line: refused, the window comes forward"):
            before = self.navigations()
            self.send_away(window)
            launched = self.launch_again("https://open/?url=" + urllib.parse.quote(admitted, safe=""))
            self.assertEqual(launched.wait_exit(), 0, launched.stderr())
            self.wait_in_front(window)
            self.assertEqual(self.navigations(), before)

        self.assertEqual(self.browser.opened(), [])
        self.assertEqual(self.portal.requests(prefix="/pages/other.html?via=never"), [])
        self.assertEqual(len(self.x.windows_of(first.pid)), 1)
        self.x.close(window)
        self.assertEqual(first.wait_exit(), 0, first.stderr())
        # Refused links are silent; the one line is the tray's, since the test desktop has no tray.
        self.assertEqual(without_seatless_complaints(first.stderr()),
                         "tray: sistem tepsisi yok, simge bir tepsi açılınca gösterilecek\n")

        with self.subTest("an entry that already starts this executable through a link keeps the link"):
            # As the per-user install writes it: Exec names a link that stays put across updates.
            link = os.path.join(self.folder, "bin dir", "tamvero")
            os.makedirs(os.path.dirname(link))
            os.symlink(program, link)
            with open(user_entry, "w") as f:
                f.write(f'[Desktop Entry]\nType=Application\nName=Tamvero\nExec="{link}" %u\n')
            again = self.start_shell(env=env, binary=link)
            self.wait_for_hook()
            window = self.x.wait_for_window(again.pid)
            wait_until(lambda: "MimeType" in key_file(user_entry).get_keys(GROUP)[0], what="the entry's rewrite")
            ok, argv = GLib.shell_parse_argv(key_file(user_entry).get_string(GROUP, "Exec"))
            self.assertEqual(argv, [link, "%u"])
            self.x.close(window)
            self.assertEqual(again.wait_exit(), 0, again.stderr())


class LinkStartsTheShellTest(DeepLinkTestCase):

    def test_a_link_starts_the_shell_on_the_dashboard_or_offline_page_then_opens_its_target(self):
        self.register_by_running_once()

        with self.subTest("portal up: the dashboard first, then the target"):
            target = page("start")
            self.gio_open(open_link(target))
            pid = self.wait_for_started_shell()
            self.wait_for_page(target, timeout=START_TIMEOUT)
            # The window is created on the dashboard; the link's navigation follows at once,
            # usually before the dashboard has even been asked for.
            self.assertEqual(self.navigations(), [DASHBOARD_URL, target])
            window = self.x.wait_for_window(pid)
            self.x.close(window)
            wait_until(lambda: pid not in self.shell_processes(), what="the started shell to exit")
            wait_until(lambda: not self.hook.name_has_owner(), what="the shell's name to be released")

        with self.subTest("portal down: the offline page first, then the target"):
            self.portal.control({"up": {"status": 503}})
            target = page("offline-start")
            self.gio_open(open_link(target))
            self.wait_for_started_shell()
            self.wait_for_page(target, timeout=START_TIMEOUT)
            self.assertEqual(self.navigations(), [OFFLINE_PAGE, target])

    def test_two_links_at_once_start_one_shell(self):
        self.register_by_running_once()
        targets = [page("race-a"), page("race-b")]
        launchers = [subprocess.Popen(["gio", "open", open_link(t)], env=self.environment(), cwd=self.folder,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL) for t in targets]
        for launcher in launchers:
            self.assertEqual(launcher.wait(STEP_TIMEOUT), 0)
        pid = self.wait_for_started_shell()
        # Both links reach the one shell; the window ends on the one that came last.
        wait_until(lambda: set(targets) <= set(self.navigations()), START_TIMEOUT, "both links to arrive")
        def one_shell():
            running = self.shell_processes()
            assert running == [pid], f"shell processes {running}; {pid} owns the name"
            return True
        wait_until(one_shell, what="the other launch to end")
        self.wait_for_page(self.navigations()[-1])
        self.assertIn(self.hook.uri(), targets)
        self.assertEqual(len(self.x.windows_of(pid)), 1)


class RegistrationTest(DeepLinkTestCase):

    def test_an_installed_entry_that_starts_the_program_is_used_as_it_is(self):
        # The package's entry, in a system data folder, starts this very program.
        system_share = os.path.join(self.folder, "system-share")
        os.makedirs(os.path.join(system_share, "applications"))
        with open(PACKAGE_ENTRY, encoding="utf-8") as f:
            text = f.read().replace("Exec=tamvero %u", f'Exec="{os.path.realpath(BINARY)}" %u')
        with open(os.path.join(system_share, "applications", ENTRY), "w", encoding="utf-8") as f:
            f.write(text)
        env = self.environment()
        env["XDG_DATA_DIRS"] = system_share + ":" + env["XDG_DATA_DIRS"]
        shell = self.start_shell(env=env)
        self.wait_for_hook()
        self.x.wait_for_window(shell.pid)
        mimeapps = os.path.join(self.dirs["XDG_CONFIG_HOME"], "mimeapps.list")
        wait_until(lambda: key_file(mimeapps).get_string_list("Default Applications", "x-scheme-handler/tamvero")
                   == [ENTRY], what="the package's entry to become the scheme's default")
        self.assertFalse(os.path.exists(os.path.join(self.dirs["XDG_DATA_HOME"], "applications", ENTRY)))

    def test_a_run_from_the_build_folder_leaves_another_handler_in_place(self):
        # Another installation of the shell holds the links: an entry of its own, the default
        # (its program must exist, or GIO ignores the entry).
        applications = os.path.join(self.dirs["XDG_DATA_HOME"], "applications")
        other = os.path.join(applications, "other-tamvero.desktop")
        with open(other, "w", encoding="utf-8") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Tamvero\nExec=/usr/bin/true %u\n"
                    "MimeType=x-scheme-handler/tamvero;\n")
        mimeapps = os.path.join(self.dirs["XDG_CONFIG_HOME"], "mimeapps.list")
        defaults = key_file(mimeapps)
        defaults.set_string_list("Default Applications", "x-scheme-handler/tamvero", ["other-tamvero.desktop"])
        defaults.save_to_file(mimeapps)
        with open(mimeapps, "rb") as f:
            before = f.read()
        shell = self.start_shell()
        self.wait_for_hook()
        window = self.x.wait_for_window(shell.pid)
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0, shell.stderr())
        with open(mimeapps, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertFalse(os.path.exists(os.path.join(applications, ENTRY)))


class RegistrationFailureTest(DeepLinkTestCase):

    def test_failed_registration_and_unreadable_start_link_are_logged_and_survived(self):
        # The user's applications folder is a file: no entry can be written there.
        applications = os.path.join(self.dirs["XDG_DATA_HOME"], "applications")
        shutil.rmtree(applications)
        with open(applications, "w"):
            pass
        shell = self.start_shell(args=[os.fsencode("tamvero://open?url=") + b"\xff"])
        self.wait_for_hook()
        self.wait_for_page(DASHBOARD_URL, timeout=START_TIMEOUT)
        lines = shell.stderr().splitlines()
        self.assertEqual(len([line for line in lines if line.startswith("deep-link: ")]), 1, lines)
        self.assertIn("derin bağlantı okunamadı: bağlantı UTF-8 metni değil", lines)
        self.assertEqual(self.navigations(), [DASHBOARD_URL])
        self.x.wait_for_window(shell.pid)


if __name__ == "__main__":
    unittest.main()
