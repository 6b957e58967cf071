"""The tray: the shell's StatusNotifierItem as a desktop's tray sees it (a fake watcher on the
test's bus), its dbusmenu menu, the update badge, and the restart that applies an update."""

import unittest

from harness import (DASHBOARD_URL, ON_WAYLAND, ApplicationMenus, FakeWindowManager, ShellTestCase,
                     StatusNotifierWatcherServer, TrayItem, invoke_outcome, is_viewable, wait_until)

from gi.repository import GLib  # noqa: E402

APPLY_UPDATE = "Güncellemeyi uygula (yeniden başlat)"
SIZE = 44


def alpha(pixmap, x, y):
    """The alpha of one pixel of an ARGB32 (big-endian) icon pixmap."""
    width, height, data = pixmap
    return data[(y * width + x) * 4]


def menu_shape(tray):
    """The tray menu as (label or "-" for a separator, enabled) in order."""
    shape = []
    for _, properties in tray.menu():
        if properties.get("type") == "separator":
            shape.append(("-", True))
        else:
            shape.append((properties.get("label"), properties.get("enabled", True)))
    return shape


class TrayTest(ShellTestCase):

    def setUp(self):
        super().setUp()
        self.watcher = StatusNotifierWatcherServer(self.bus.address, self.folder)
        self.addCleanup(lambda: self.watcher.stop())
        self.wm = FakeWindowManager(self.xvfb.display if self.xvfb else None)
        self.addCleanup(self.wm.stop)
        self.menus = ApplicationMenus(self.bus.address)
        self.addCleanup(self.menus.close)

    def tray_of(self, pid, registrations):
        registration = wait_until(lambda: [r for r in self.watcher.registrations()[registrations - 1:]
                                           if r["service"] == f"org.kde.StatusNotifierItem-{pid}-1"],
                                  what=f"the tray item of process {pid}")[0]
        tray = TrayItem(self.bus.address, registration["service"])
        self.addCleanup(tray.close)
        return tray

    def set_update_badge(self, ready):
        self.hook.call("SetUpdateBadge", GLib.Variant("(b)", (ready,)))

    def test_tray_item_menu_badge_and_restart(self):
        window = self.start_shell_on_dashboard()
        shell = self.shell
        tray = self.tray_of(shell.pid, 1)

        with self.subTest("id, title, tooltip and the plain glyph"):
            self.assertEqual(tray.prop("Id"), "tray")
            self.assertEqual(tray.prop("Title"), "Tamvero")
            self.assertEqual(tray.prop("Status"), "Active")
            self.assertEqual(tray.prop("ToolTip"), ("", [], "Tamvero", ""))
            self.assertTrue(tray.prop("ItemIsMenu"))
            plain = tray.prop("IconPixmap")
            self.assertEqual(len(plain), 1)
            width, height, data = plain[0]
            self.assertEqual((width, height, len(data)), (SIZE, SIZE, SIZE * SIZE * 4))
            self.assertEqual(alpha(plain[0], 37, 37), 0, "the plain glyph has no dot")
            self.assertEqual(alpha(plain[0], 22, 10), 255, "the mark's top arc is drawn")
            colours = {bytes(data[i + 1:i + 4]) for i in range(0, len(data), 4) if data[i]}
            self.assertEqual(colours, {b"\0\0\0"}, "black on transparent")

        with self.subTest("the menu: open, separator, apply-update disabled, separator, quit"):
            self.assertEqual(menu_shape(tray), [("Tamvero'u Aç", True), ("-", True), (APPLY_UPDATE, False),
                                                ("-", True), ("Çıkış", True)])
            self.assertEqual(self.menus.describe("apply-update"), (False, None))

        with self.subTest("set_update_badge(true) twice, then false: glyph and item in both menus"):
            for _ in range(2):
                self.set_update_badge(True)
                dotted = tray.prop("IconPixmap")
                self.assertEqual(alpha(dotted[0], 37, 37), 255, "the dot in the lower-right corner")
                self.assertEqual(alpha(dotted[0], 22, 10), 255)
                self.assertIn((APPLY_UPDATE, True), menu_shape(tray))
                self.assertEqual(self.menus.describe("apply-update"), (True, None))
            self.set_update_badge(False)
            self.assertEqual(tray.prop("IconPixmap"), plain)
            self.assertIn((APPLY_UPDATE, False), menu_shape(tray))
            self.assertEqual(self.menus.describe("apply-update"), (False, None))

        with self.subTest("the portal's badge count never changes the tray glyph"):
            self.assertEqual(invoke_outcome(self.hook, "set_badge", {"count": 5}), "resolved: null")
            self.assertEqual(tray.prop("IconPixmap"), plain)

        with self.subTest("a disabled apply-update clicked through the tray does nothing"):
            apply_id, _ = tray.item_with_label(APPLY_UPDATE)
            tray.click(apply_id)
            self.hook.uri()  # a round trip after the click
            self.assertTrue(shell.running())

        with self.subTest("the item registers again when the desktop's tray restarts"):
            self.watcher.stop()
            self.watcher = StatusNotifierWatcherServer(self.bus.address, self.folder)
            self.tray_of(shell.pid, 2)

        # On Wayland a minimised window comes back only through xdg-activation, which weston 10
        # does not offer; the Wayland run sees 'Tamvero'u Aç' present the window instead.
        if ON_WAYLAND:
            with self.subTest("'Tamvero'u Aç' presents the window"):
                open_id, _ = tray.item_with_label("Tamvero'u Aç")
                before = len(self.hook.call("Presented", None, "(as)")[0])
                tray.click(open_id)
                wait_until(lambda: self.hook.call("Presented", None, "(as)")[0][before:], what="the window presented")
        else:
            with self.subTest("'Tamvero'u Aç' brings a minimised window back"):
                self.menus.activate("minimize")
                wait_until(lambda: not is_viewable(window), what="the window to be minimised")
                open_id, _ = tray.item_with_label("Tamvero'u Aç")
                tray.click(open_id)
                wait_until(lambda: is_viewable(window), what="the window to come back")

        with self.subTest("with a tray on the desktop the shell logs nothing about it"):
            self.assertEqual([line for line in shell.stderr().splitlines() if line.startswith("tray: ")], [])

        with self.subTest("'Çıkış' ends the process with status 0"):
            quit_id, _ = tray.item_with_label("Çıkış")
            tray.click(quit_id)
            self.assertEqual(shell.wait_exit(), 0, shell.stderr())


if __name__ == "__main__":
    unittest.main()
