"""The application menu: what the shell exports on the bus (org.gtk.Menus, org.gtk.Actions), and
its commands chosen there and by real key presses."""

import json
import os
import signal
import unittest

from gi.repository import GLib

from harness import (BINARY, DASHBOARD_URL, ON_WAYLAND, PORTAL_ORIGIN, ApplicationMenus, DesktopPortal,
                     FakeWindowManager, ShellTestCase, focus_window, is_fullscreen, press_keys, processes_running,
                     submenu, wait_until)

OTHER_PAGE = PORTAL_ORIGIN + "/pages/other.html?via=menu"
APPLY_UPDATE = "Güncellemeyi uygula (yeniden başlat)"
# Passed at start; the restarted shell must get it again.
ARGUMENT = "kept-across-restart"


def item(label, action, accel=None):
    return {"label": label, "action": "app." + action, "accel": accel}


EXPECTED_BAR = {
    "Dosya": [item("Yazdır…", "print", "<Control>p"), None,
              item("Pencereyi Kapat", "close-window", "<Control>w"), item("Çıkış", "quit", "<Control>q")],
    "Düzen": [item("Geri Al", "undo", "<Control>z"), item("Yinele", "redo", "<Control><Shift>z"), None,
              item("Kes", "cut", "<Control>x"), item("Kopyala", "copy", "<Control>c"),
              item("Yapıştır", "paste", "<Control>v"), item("Tümünü Seç", "select-all", "<Control>a"), None,
              item("Sayfada Bul…", "find", "<Control>f")],
    "Pencere": [item("Yakınlaştır", "zoom-in", "<Control>plus"), item("Uzaklaştır", "zoom-out", "<Control>minus"),
                item("Gerçek Boyut", "actual-size", "<Control>0"), None,
                item("Simge Durumuna Küçült", "minimize", "<Control>m"),
                item("Pencereyi Kapat", "close-window", "<Control>w")],
    "Yardım": [item("Tamvero Hakkında", "about")],
    "Görünüm": [item("Tam Ekran", "fullscreen", "F11"), item("Geri", "back", "<Control>bracketleft"),
                item("İleri", "forward", "<Control>bracketright"), None,
                item("Yeniden yükle", "reload", "<Control>r"), None,
                item("İndirme klasörü\u2026", "download-dir"), None,
                item(APPLY_UPDATE, "apply-update")],
}


class ApplicationMenuTest(ShellTestCase):

    def setUp(self):
        super().setUp()
        self.wm = FakeWindowManager(self.xvfb.display if self.xvfb else None)
        self.addCleanup(self.wm.stop)
        self.menus = ApplicationMenus(self.bus.address)
        self.addCleanup(self.menus.close)

    def page_loads(self, path):
        return len(self.portal.requests(path=path))

    def go_to_other_page(self):
        self.navigate(OTHER_PAGE)

    def test_menu_bar_and_its_commands(self):
        self.desktop_portal = DesktopPortal(self.bus.address, self.folder)
        self.addCleanup(self.desktop_portal.stop)
        shell = self.start_shell(env=DesktopPortal.use_in(self.environment()), args=[ARGUMENT])
        self.wait_for_hook()
        self.wait_for_page(DASHBOARD_URL, timeout=60)
        window = self.x.wait_for_window(shell.pid)

        with self.subTest("the exported menu bar: submenus, labels, separators, accelerators"):
            bar = wait_until(self.menus.menubar, what="the exported menu bar")
            self.assertEqual([entry["label"] for entry in bar], list(EXPECTED_BAR))
            for title, items in EXPECTED_BAR.items():
                self.assertEqual(submenu(bar, title), items, title)

        with self.subTest("enabled at start: everything but apply-update; full screen off"):
            for entry in EXPECTED_BAR["Görünüm"]:
                if entry is None:
                    continue
                enabled, state = self.menus.describe(entry["action"][4:])
                self.assertEqual(enabled, entry["label"] != APPLY_UPDATE, entry["label"])
            self.assertEqual(self.menus.describe("fullscreen"), (True, False))

        with self.subTest("back and forward through the exported actions"):
            self.go_to_other_page()
            self.menus.activate("back")
            self.wait_for_page(DASHBOARD_URL)
            self.menus.activate("forward")
            self.wait_for_page(OTHER_PAGE)

        # Keys are pressed through XTEST; weston 10's headless backend takes no injected input,
        # so the Wayland run chooses the same commands through the exported actions only.
        if not ON_WAYLAND:
            focus_window(self.x, window)
        with self.subTest("back and forward by keys: Ctrl+[ Ctrl+] and Alt+Left Alt+Right"):
            for back, forward in () if ON_WAYLAND else ((("Control_L", "bracketleft"), ("Control_L", "bracketright")),
                                  (("Alt_L", "Left"), ("Alt_L", "Right"))):
                press_keys(self.x, *back)
                self.wait_for_page(DASHBOARD_URL)
                press_keys(self.x, *forward)
                self.wait_for_page(OTHER_PAGE)

        with self.subTest("Ctrl+R, F5 and the action reload the page shown, not the start page"):
            path = "/pages/other.html?via=menu"
            dashboards = self.page_loads("/dashboard")
            by_keys = () if ON_WAYLAND else (lambda: press_keys(self.x, "Control_L", "r"),
                                             lambda: press_keys(self.x, "F5"))
            for how in (*by_keys, lambda: self.menus.activate("reload")):
                loads = self.page_loads(path)
                mark = self.mark_page()
                how()
                self.portal.wait_for_request(path=path, after=loads)
                wait_until(lambda: not self.page_is_marked(mark), what="the reloaded page")
                self.wait_for_page(OTHER_PAGE)
            self.assertEqual(self.page_loads("/dashboard"), dashboards)

        with self.subTest("copy and paste move text between two fields, by keys and by actions"):
            if ON_WAYLAND:
                # GTK 3's Wayland clipboard needs a seat, and weston's headless backend has none.
                self.skipTest("X11 only: the clipboard of a compositor without a seat")
            self.hook.eval("""
                document.body.insertAdjacentHTML('beforeend',
                    '<input id="from"><input id="to">');
                return null""")
            by_keys = () if ON_WAYLAND else (("klavyeyle kopya", lambda: press_keys(self.x, "Control_L", "c"),
                                              lambda: press_keys(self.x, "Control_L", "v")),)
            for text, copy, paste in (
                    *by_keys,
                    ("menüyle kopya", lambda: self.menus.activate("copy"), lambda: self.menus.activate("paste"))):
                def copied_and_pasted():
                    # Both go through the clipboard, which answers a little later than the key
                    # press; under load a round may miss it, so a failed round starts again.
                    self.hook.eval(f"""
                        const from = document.getElementById('from'), to = document.getElementById('to');
                        to.value = ''; from.value = {json.dumps(text)}; from.focus(); from.select();
                        return null""")
                    copy()
                    self.hook.eval("document.getElementById('to').focus(); return null")
                    paste()
                    try:
                        return wait_until(lambda: self.hook.eval(
                            "return document.getElementById('to').value") == text, timeout=3)
                    except AssertionError:
                        return False
                wait_until(copied_and_pasted, what=f"the pasted text {text!r}", timeout=40)

        with self.subTest("F11 and the action toggle full screen; the check mark follows"):
            if ON_WAYLAND:
                self.menus.activate("fullscreen")
            else:
                press_keys(self.x, "F11")
            wait_until(lambda: is_fullscreen(self.x, window), what="full screen")
            wait_until(lambda: self.menus.describe("fullscreen") == (True, True), what="the check mark")
            self.menus.activate("fullscreen")
            wait_until(lambda: not is_fullscreen(self.x, window), what="leaving full screen")
            wait_until(lambda: self.menus.describe("fullscreen") == (True, False), what="the check mark off")

        with self.subTest("without a tray on the desktop the shell says so in one line only"):
            tray_lines = [line for line in shell.stderr().splitlines() if line.startswith("tray: ")]
            self.assertEqual(tray_lines, ["tray: sistem tepsisi yok, simge bir tepsi açılınca gösterilecek"])

        with self.subTest("'İndirme klasörü…' opens the folder picker once at a time"):
            refused = "menü: seçici zaten açık, indirme klasörü isteği atlandı"
            self.menus.activate("download-dir")
            request = self.desktop_portal.wait_for_chooser(1)[0]
            self.assertEqual(request["title"], "İndirmeler nereye kaydedilsin?")
            self.menus.activate("download-dir")
            wait_until(lambda: refused in shell.stderr(), what="the refusal while the picker is open")
            self.assertEqual(len(self.desktop_portal.chooser_requests()), 1)
            # The folder is stored; the menu's picker restarts no download, the page stays.
            chosen = os.path.join(self.folder, "chosen-downloads")
            os.makedirs(chosen)
            self.desktop_portal.choose(chosen)
            settings = os.path.join(self.config_dir, "settings.json")

            def stored():
                with open(settings, encoding="utf-8") as f:
                    return json.load(f).get("download_dir")
            wait_until(lambda: stored() == chosen, what="the chosen folder in settings.json")
            self.assertEqual(self.hook.uri(), OTHER_PAGE)
            # Closed again: the menu opens a new picker, and cancelling it changes nothing.
            self.menus.activate("download-dir")
            self.desktop_portal.wait_for_chooser(2)
            self.desktop_portal.cancel()
            self.desktop_portal.wait_for_answers(2)
            self.assertEqual(stored(), chosen)
            self.assertEqual(shell.stderr().count(refused), 1)

        with self.subTest("apply-update restarts the shell: same arguments, old one gone, one window"):
            self.hook.call("SetUpdateBadge", GLib.Variant("(b)", (True,)))
            self.assertEqual(self.menus.describe("apply-update"), (True, None))
            self.menus.activate("apply-update")
            self.assertEqual(shell.wait_exit(), 0, shell.stderr())
            argv = [BINARY, ARGUMENT]
            restarted = wait_until(lambda: processes_running(argv), what="the restarted shell")
            self.assertEqual(len(restarted), 1)
            new_pid = restarted[0]
            self.assertNotEqual(new_pid, shell.pid)
            self.addCleanup(self.end_restarted, new_pid, argv)
            self.shell = None  # the harness watches the first shell, which has ended
            self.wait_for_page(DASHBOARD_URL, timeout=60)
            new_window = self.x.wait_for_window(new_pid)
            self.assertEqual(len(self.x.windows_of(new_pid)), 1)
            self.assertEqual(self.x.windows_of(shell.pid), [])
            # A fresh start: the update waits no more until the next install.
            self.assertEqual(self.menus.describe("apply-update"), (False, None))

        with self.subTest("Ctrl+Q quits the restarted shell"):
            if ON_WAYLAND:
                self.menus.activate("quit")
            else:
                focus_window(self.x, new_window)
                press_keys(self.x, "Control_L", "q")
            wait_until(lambda: not processes_running(argv), what="the restarted shell to quit")

    def end_restarted(self, pid, argv):
        """Stops the restarted shell if it still runs: the first shell started it for us."""
        if pid in processes_running(argv):
            os.kill(pid, signal.SIGTERM)
            wait_until(lambda: pid not in processes_running(argv), what="the restarted shell to stop")


if __name__ == "__main__":
    unittest.main()
