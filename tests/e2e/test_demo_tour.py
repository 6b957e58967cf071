"""The demo tour of `make run`: every capability page the demo dashboard links, followed from the
dashboard by real clicks, with what each page shows the user observed where it lands: the
download folder and the notification server, the launcher badge on the bus, the page's own
outcome text, the default browser, the window's address and a second launch's link."""

import json
import os
import unittest
import urllib.parse

from harness import (DASHBOARD_URL, PORTAL_ORIGIN, LauncherEntryRecorder, NotificationServer, ShellTestCase,
                     wait_until)

LAUNCHER_PATH = "/com/tamvero/desktop/LauncherEntry"
APP_URI = "application://com.tamvero.desktop.desktop"
DEEP_LINK_TARGET = PORTAL_ORIGIN + "/echo/derin-baglanti"

# Every capability the tour shows, by the dashboard link's id, with the page it opens in the
# window (None: it leaves the window where it is).
TOUR = [
    ("tour-downloads", PORTAL_ORIGIN + "/pages/downloads.html"),
    ("tour-notification", PORTAL_ORIGIN + "/pages/notification.html"),
    ("tour-badge", PORTAL_ORIGIN + "/pages/badge.html"),
    ("tour-bridge", PORTAL_ORIGIN + "/pages/bridge.html"),
    ("tour-outside", None),
    ("tour-in-window", "https://challenges.cloudflare.com:8443/echo/tur"),
    ("tour-deep-link", PORTAL_ORIGIN + "/pages/deep-link.html"),
    ("tour-update", PORTAL_ORIGIN + "/pages/update.html"),
]


class DemoTourTest(ShellTestCase):

    def setUp(self):
        super().setUp()
        self.notifications = NotificationServer(self.bus.address, self.folder)
        self.addCleanup(self.notifications.stop)
        self.launcher = LauncherEntryRecorder(self.bus.address)
        self.addCleanup(self.launcher.stop)
        # A download folder chosen earlier, so the tour's download lands without the picker
        # (the picker has tests of its own).
        self.downloads = os.path.join(self.dirs["HOME"], "İndirilenler")
        os.makedirs(self.downloads)
        os.makedirs(self.config_dir, exist_ok=True)
        with open(os.path.join(self.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            f.write(json.dumps({"download_dir": self.downloads}, ensure_ascii=False, indent=2))

    def text_of(self, selector):
        return self.hook.eval(f"return document.querySelector({json.dumps(selector)}).textContent")

    def wait_for_text(self, selector, what, timeout=20):
        return wait_until(lambda: self.text_of(selector), timeout, what)

    def follow(self, window, link_id, page):
        """From the dashboard, clicks the tour's link; waits for its page when it opens one."""
        self.navigate(DASHBOARD_URL)
        self.click_element(window, f"#{link_id}")
        if page is not None:
            self.wait_for_page(page)

    def test_every_tour_page_shows_its_capability(self):
        window = self.start_shell_on_dashboard()
        self.assertEqual(self.hook.eval("return [...document.querySelectorAll('#tour a')].map(a => a.id)"),
                         [link_id for link_id, _ in TOUR])
        pages = dict(TOUR)

        with self.subTest("downloads"):
            self.follow(window, "tour-downloads", pages["tour-downloads"])
            self.click_element(window, "#attachment")
            saved = os.path.join(self.downloads, "rapor.pdf")
            wait_until(lambda: os.path.isfile(saved) and os.path.getsize(saved) == 20000, what="rapor.pdf saved")
            shown = self.notifications.wait_for(1)
            self.assertEqual([(n["summary"], n["body"]) for n in shown], [("İndirildi", "rapor.pdf")])
            # No file manager answers on the test's bus, so the folder goes to the default handler.
            self.assertEqual(self.browser.wait_for(1), [self.downloads])

        with self.subTest("notification"):
            self.follow(window, "tour-notification", pages["tour-notification"])
            before = len(self.notifications.notifications())
            self.click_element(window, "#notify")
            # The page asks for the permission in its click handler, which the engine grants only
            # with the press's user activation; and the engine ends every script the hook runs in
            # the page by consuming that activation. So nothing is read from the page until the
            # notification is out: a read landing between the press and the release (the shell
            # slow to pass them on) would have the request answered "denied".
            shown = self.notifications.wait_for(before + 1)[before:]
            self.assertEqual([(n["summary"], n["body"]) for n in shown], [("Tamvero", "Deneme bildirimi")])
            self.assertEqual(self.wait_for_text("#outcome", "the notification's outcome"), "granted: shown")

        with self.subTest("badge"):
            self.follow(window, "tour-badge", pages["tour-badge"])
            for button, count, visible in (("#badge-3", 3, True), ("#badge-0", 0, False)):
                before = len(self.launcher.signals())
                self.click_element(window, button)
                self.assertEqual(self.launcher.wait_for(before + 1)[before:],
                                 [(LAUNCHER_PATH, APP_URI, {"count": count, "count-visible": visible})])

        with self.subTest("bridge commands"):
            self.follow(window, "tour-bridge", pages["tour-bridge"])
            for button in ("#call-set-badge", "#call-bad-args", "#call-retry", "#call-unknown"):
                self.click_element(window, button)
            lines = wait_until(lambda: (t := self.text_of("#outcomes").splitlines()) and len(t) == 4 and t,
                               what="four command outcomes")
            self.assertEqual(lines[0], "set_badge → resolved: null")
            self.assertTrue(lines[1].startswith("set_badge → rejected: invalid args `count` for command `set_badge`"),
                            lines[1])
            self.assertEqual(lines[2], "retry → rejected: command retry not allowed on this page")
            self.assertEqual(lines[3], "open_settings → rejected: command open_settings not found")

        with self.subTest("outside link"):
            self.follow(window, "tour-outside", None)
            self.assertEqual(self.browser.wait_for(2)[1:], ["https://outside.example/tur"])
            self.assertEqual(self.hook.uri(), DASHBOARD_URL)

        with self.subTest("in-window outside host"):
            self.follow(window, "tour-in-window", pages["tour-in-window"])
            self.portal.wait_for_request(host="challenges.cloudflare.com", path="/echo/tur")

        with self.subTest("tamvero link"):
            self.follow(window, "tour-deep-link", pages["tour-deep-link"])
            command = self.text_of("#command")
            link = command.split("'")[1]
            self.assertEqual(urllib.parse.parse_qs(urllib.parse.urlsplit(link).query)["url"], [DEEP_LINK_TARGET])
            # The page's command, run as a second launch, hands the link to this window.
            first = self.shell
            second = self.start_shell(args=[link])
            self.shell = first
            self.assertEqual(second.wait_exit(), 0, second.stderr())
            self.wait_for_page(DEEP_LINK_TARGET)

        with self.subTest("update waiting"):
            self.follow(window, "tour-update", pages["tour-update"])
            self.assertIn("Güncellemeyi uygula (yeniden başlat)", self.text_of("body"))

        self.screenshot("tour-end")
        self.assertEqual(self.browser.opened(), [self.downloads, "https://outside.example/tur"])


if __name__ == "__main__":
    unittest.main()
