"""Ending the shell while its workers wait: every way out (the quit action, Ctrl+Q, the window's
close button, the tray's "Çıkış" and apply-update) raced against each thing a worker may be
waiting on (a badge change from a worker, a manifest request that hangs, a package that trickles
a byte a second, PackageKit that never answers, a retry probe that waits, a notification server
that never answers).

Each run starts a fresh shell, arranges the wait and triggers the exit. It checks that the
window goes, the shell and its page processes end with status 0, the workers returned within
the shell's own drain deadline (no "kapanış:" line) and nothing was logged as an updater
failure; after apply-update the restarted program runs, once. The times from the trigger to
the window's unmapping, the shell's end and its page processes' end are figures, not
assertions (the targets are 0.5 s and 2 s): they are printed as a table at the end and kept in
exit-race.txt among the artefacts. TAMVERO_EXIT_RACE_REPEAT runs every pair that many times
(1 by default).
"""

import json
import os
import signal
import time
import unittest

from gi.repository import Gio, GLib

from harness import (BINARY, HOOK_INTERFACE, HOOK_NAME, HOOK_PATH, START_TIMEOUT, ApplicationMenus,
                     DASHBOARD_URL, NotificationServer, PackageKit, SessionBus, ShellTestCase,
                     StatusNotifierWatcherServer, TrayItem, focus_window, live_processes, press_keys,
                     web_processes, wait_until)
from test_update import GIB, MANIFEST, json_answer

OFFLINE_URL = "shell://localhost/offline.html"
REPEAT = int(os.environ.get("TAMVERO_EXIT_RACE_REPEAT", "1"))
EXITS = ("quit action", "Ctrl+Q", "window close", "tray quit", "apply-update")
RESULTS = {}  # (wait, exit) -> [(unmapped after, shell ended after, page processes gone after)]


class ExitRaceTest(ShellTestCase):

    def setUp(self):
        super().setUp()
        self.watcher = StatusNotifierWatcherServer(self.bus.address, self.folder)
        self.addCleanup(self.watcher.stop)
        self.menus = ApplicationMenus(self.bus.address)
        self.addCleanup(self.menus.close)
        self.releases = os.path.join(self.folder, "releases")
        os.makedirs(self.releases)
        self.restarted = []
        self.addCleanup(self.end_restarted)

    # --- what the worker waits on ---

    def release(self, platform):
        """A signed 0.2.0 release whose package is served at /desktop/race.deb; its manifest."""
        from test_update import DEMO_KEY, RELEASE_SCRIPT, run, write_deb
        from harness import PYTHON
        package = os.path.join(self.releases, "race.deb")
        if platform.endswith("-deb"):
            # The shell reads the .deb's own version before PackageKit is asked.
            write_deb(package, "0.2.0", self.releases)
        else:
            with open(package, "wb") as f:
                f.write(b"!<arch>\n" + bytes(range(256)) * 64)
        out = os.path.join(self.releases, "out")
        run(PYTHON, RELEASE_SCRIPT, "--version", "0.2.0", "--base-url", "https://updates.tamvero.test:8443/desktop",
            "--secret-key", DEMO_KEY, "--out", out, f"{platform}={package}")
        self.portal.control({"routes": {"/desktop/race.deb": {"body_file": os.path.join(out, "race.deb")}}})
        with open(os.path.join(out, "latest.json"), encoding="utf-8") as f:
            return json.load(f)

    def system_bus_with_packagekit(self, silent):
        folder = os.path.join(self.folder, "system-bus")
        os.makedirs(folder)
        bus = SessionBus(folder)
        self.addCleanup(bus.stop)
        self.packagekit = PackageKit(bus.address, folder, silent=silent)
        self.addCleanup(self.packagekit.stop)
        return bus.address

    def arrange(self, wait):
        """Sets the portal and the fakes up for `wait`; returns the shell's environment."""
        env = self.environment()
        env["TAMVERO_TEST_UPDATE_INTERVAL"] = "3600"
        silent_notifications = wait == "f"
        self.notifications = NotificationServer(self.bus.address, self.folder, silent=silent_notifications)
        self.addCleanup(self.notifications.stop)
        if wait == "b":
            self.portal.control({"routes": {MANIFEST: {"delay": 3600, "status": 204}}})
        elif wait == "c":
            manifest = self.release("linux-x86_64")
            self.portal.control({"routes": {MANIFEST: json_answer(manifest),
                                            "/desktop/race.deb": {"endless": True, "trickle": True,
                                                                  "length": GIB // 2}}})
        elif wait in ("d", "f"):
            manifest = self.release("linux-x86_64-deb")
            self.portal.control({"routes": {MANIFEST: json_answer(manifest)}})
            env["TAMVERO_TEST_INSTALL_KIND"] = "deb"
            env["DBUS_SYSTEM_BUS_ADDRESS"] = self.system_bus_with_packagekit(silent=wait == "d")
        elif wait == "e":
            self.portal.control({"up": {"status": 503}})
        return env

    def reach(self, wait, shell):
        """Brings the running shell to the point where a worker waits on `wait`."""
        if wait == "a":
            # Sent, not awaited: the badge changes from a worker while the exit begins.
            self.hook.connection.call(HOOK_NAME, HOOK_PATH, HOOK_INTERFACE, "SetUpdateBadge",
                                      GLib.Variant("(b)", (True,)), None, Gio.DBusCallFlags.NONE, -1,
                                      None, None, None)
            self.hook.connection.flush_sync(None)
        elif wait == "b":
            wait_until(lambda: self.portal.requests(path=MANIFEST), START_TIMEOUT, "the manifest request")
        elif wait == "c":
            wait_until(lambda: self.portal.requests(path="/desktop/race.deb"), START_TIMEOUT, "the package request")
            time.sleep(1.5)  # a byte or two has arrived: the transfer is under way
        elif wait == "d":
            self.packagekit.wait_for(self.calls_before + 1, START_TIMEOUT)
        elif wait == "e":
            before = len(self.portal.requests(path="/up"))
            self.portal.control({"up": {"status": 200, "delay": 3600}})
            self.hook.eval("window.__TAMVERO__.invoke('retry').catch(() => {}); return null")
            wait_until(lambda: len(self.portal.requests(path="/up")) > before, START_TIMEOUT, "the retry probe")
        elif wait == "f":
            self.notifications.wait_for(self.calls_before + 1, START_TIMEOUT)

    # --- the ways out ---

    def trigger(self, how, window, tray):
        if how == "quit action":
            self.menus.activate("quit")
        elif how == "Ctrl+Q":
            focus_window(self.x, window)
            press_keys(self.x, "Control_L", "q")
        elif how == "window close":
            self.x.close(window)
        elif how == "tray quit":
            tray.click(self.quit_item)
        elif how == "apply-update":
            self.menus.activate("apply-update")

    # --- one run ---

    def run_once(self, wait, how, env):
        os.makedirs(self.config_dir, exist_ok=True)
        state = os.path.join(self.config_dir, "update-state.json")
        if os.path.exists(state):
            os.remove(state)
        # The services keep every run's calls: this run waits for its own shell's.
        self.calls_before = {"d": lambda: len(self.packagekit.installs()),
                             "f": lambda: len(self.notifications.notifications())}.get(wait, lambda: 0)()
        shell = self.start_shell(env=env)
        self.wait_for_hook()
        self.wait_for_page(OFFLINE_URL if wait == "e" else DASHBOARD_URL, timeout=START_TIMEOUT)
        window = self.x.wait_for_window(shell.pid)
        service = f"org.kde.StatusNotifierItem-{shell.pid}-1"
        wait_until(lambda: any(r["service"] == service for r in self.watcher.registrations()),
                   what="the tray item")
        tray = TrayItem(self.bus.address, service)
        self.addCleanup(tray.close)
        self.quit_item = tray.item_with_label("Çıkış")[0]
        if how == "apply-update" and wait != "f":
            self.hook.call("SetUpdateBadge", GLib.Variant("(b)", (True,)))
            wait_until(lambda: self.menus.describe("apply-update")[0], what="apply-update enabled")
        self.reach(wait, shell)
        if how == "apply-update" and wait == "f":
            wait_until(lambda: self.menus.describe("apply-update")[0], what="apply-update enabled")
        pages = web_processes(shell.pid)
        self.assertTrue(pages, "no page process before the exit")

        start = time.monotonic()
        self.trigger(how, window, tray)
        unmapped = wait_until(lambda: not self.x.windows_of(shell.pid) and time.monotonic(), 10,
                              "the window unmapped", interval=0.01) - start
        try:
            status = shell.process.wait(10)
            ended = time.monotonic() - start
        except Exception:
            os.kill(shell.pid, signal.SIGABRT)
            raise AssertionError(f"{how} during ({wait}): the shell did not end; its standard error:\n"
                                 f"{shell.stderr()}")
        wait_until(lambda: not set(pages) & {p for p, *_ in live_processes()}, 10, "the page processes gone",
                   interval=0.01)
        gone = time.monotonic() - start
        self.assertEqual(status, 0, shell.stderr())
        if how == "apply-update":
            new = wait_until(lambda: [p for p, _, _, cmd in live_processes()
                                      if cmd[:1] == [BINARY] and p != shell.pid], START_TIMEOUT,
                             "the restarted shell")
            self.restarted.extend(new)
            owner = wait_until(self.hook_pid, START_TIMEOUT, "the restarted shell on the bus")
            self.assertIn(owner, new)
            time.sleep(0.5)
            # One instance: a process of the program that another one started is that shell's
            # child caught between its fork and its exec (the updater's request, a page process),
            # which shows the parent's command line for that moment; on a loaded machine, long
            # enough to be seen.
            running = [(p, name, parent) for p, name, parent, cmd in live_processes() if cmd[:1] == [BINARY]]
            ours = {p for p, _, _ in running}
            instances = [p for p, _, parent in running if parent not in ours]
            self.assertEqual(len(instances), 1, running)
            self.end_restarted()
        self.assertNotIn("kapanış:", shell.stderr())
        for sign in ("CRITICAL", "Segmentation", "Aborted", "core dumped"):
            self.assertNotIn(sign, shell.stderr())
        self.assertNotIn("updater: ", "\n".join(line for line in shell.stderr().splitlines()
                                                if "kuruldu" not in line and "bildirim" not in line))
        return unmapped, ended, gone

    def hook_pid(self):
        try:
            return self.menus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "GetConnectionUnixProcessID", GLib.Variant("(s)", (HOOK_NAME,)), "(u)")[0]
        except GLib.Error:
            return None

    def end_restarted(self):
        for pid in self.restarted:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                continue
            wait_until(lambda: pid not in {p for p, *_ in live_processes()}, 20, f"process {pid} to end")
        self.restarted = []
        wait_until(lambda: not self.hook.name_has_owner(), 20, "the shell's name released")

    def race(self, wait):
        env = self.arrange(wait)
        for how in EXITS:
            for _ in range(REPEAT):
                with self.subTest(exit=how, wait=wait):
                    unmapped, ended, gone = self.run_once(wait, how, env)
                    RESULTS.setdefault((wait, how), []).append((unmapped, ended, gone))
        if wait == "d":
            self.assertEqual(len(self.packagekit.cancels()), len(EXITS) * REPEAT)

    def test_a_badge_from_a_worker(self):
        self.race("a")

    def test_b_manifest_hangs(self):
        self.race("b")

    def test_c_package_trickles(self):
        self.race("c")

    def test_d_packagekit_never_answers(self):
        self.race("d")

    def test_e_retry_probe_waits(self):
        self.race("e")

    def test_f_notification_never_answers(self):
        self.race("f")

    @classmethod
    def tearDownClass(cls):
        lines = [f"{'wait':<5} {'exit':<14} {'runs':>4} {'unmap max':>9} {'shell max':>9} {'pages max':>9} "
                 f"{'pages mean':>10}   (seconds from the trigger)"]
        for (wait, how), runs in sorted(RESULTS.items()):
            lines.append(f"({wait})   {how:<14} {len(runs):>4} {max(r[0] for r in runs):>9.3f} "
                         f"{max(r[1] for r in runs):>9.3f} {max(r[2] for r in runs):>9.3f} "
                         f"{sum(r[2] for r in runs) / len(runs):>10.3f}")
        text = "\n".join(lines)
        print("\n" + text, flush=True)
        from harness import ARTIFACTS
        os.makedirs(ARTIFACTS, exist_ok=True)
        with open(os.path.join(ARTIFACTS, "exit-race.txt"), "a", encoding="utf-8") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    unittest.main()
