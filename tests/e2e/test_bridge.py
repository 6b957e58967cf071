"""The command bridge on the real window: set_badge and the launcher counter it drives, the
permission table by page and by frame, web notifications, and script dialogs."""

import json
import time
import unittest

from harness import (DASHBOARD_URL, LauncherEntryRecorder, NotificationServer, PORTAL_ORIGIN, ShellTestCase,
                     invoke_outcome, wait_until)

LAUNCHER_PATH = "/com/tamvero/desktop/LauncherEntry"
APP_URI = "application://com.tamvero.desktop.desktop"
ARGUMENT_ERROR = "rejected: invalid args `count` for command `set_badge`"
RESOLVED = "resolved: null"

# count sent -> (count, count-visible) of the launcher entry.
BADGE_COUNTS = [
    (0, 0, False),
    (1, 1, True),
    (9999, 9999, True),
    (10000, 9999, True),
    (4294967295, 9999, True),
]

# Arguments that the bridge turns away before the badge changes.
BAD_BADGE_ARGS = [
    ("negative", {"count": -1}),
    ("fraction", {"count": 2.5}),
    ("string", {"count": "3"}),
    ("above 32 bits", {"count": 4294967296}),
    ("null", {"count": None}),
    ("no count", {}),
    ("not an object", [3]),
]

NOT_ALLOWED = "rejected: command {} not allowed on this page"

# Pages and what each command gets there. The local page's side is checked in test_offline.
PERMISSIONS = [
    (DASHBOARD_URL, {"set_badge": RESOLVED, "retry": NOT_ALLOWED.format("retry")}),
    ("https://app.tamvero.test:8443/echo/permissions",
     {"set_badge": RESOLVED, "retry": NOT_ALLOWED.format("retry")}),
    ("https://tamvero.test:8443/echo/permissions",
     {"set_badge": RESOLVED, "retry": NOT_ALLOWED.format("retry")}),
    ("https://www.lunabri.test:8443/echo/permissions",
     {"set_badge": NOT_ALLOWED.format("set_badge"), "retry": NOT_ALLOWED.format("retry")}),
    ("https://challenges.cloudflare.com:8443/echo/permissions",
     {"set_badge": NOT_ALLOWED.format("set_badge"), "retry": NOT_ALLOWED.format("retry")}),
]

COMMAND_ARGS = {"set_badge": {"count": 3}, "retry": {}}

# Names that are not the shell's commands, whatever page calls them.
UNKNOWN_NAMES = ["Set_Badge", "SET_BADGE", "Retry", "set-badge", "set_badge ", "setBadge", ""]


class BridgeTest(ShellTestCase):

    def setUp(self):
        super().setUp()
        self.launcher = LauncherEntryRecorder(self.bus.address)
        self.addCleanup(self.launcher.stop)

    def badge_signal(self, count, visible):
        return (LAUNCHER_PATH, APP_URI, {"count": count, "count-visible": visible})

    def test_set_badge_counts_and_arguments(self):
        self.start_shell_on_dashboard()
        for sent, count, visible in BADGE_COUNTS:
            with self.subTest(count=sent):
                before = len(self.launcher.signals())
                self.assertEqual(invoke_outcome(self.hook, "set_badge", {"count": sent}), RESOLVED)
                self.assertEqual(self.launcher.wait_for(before + 1)[before:], [self.badge_signal(count, visible)])

        with self.subTest("members other than count are ignored"):
            before = len(self.launcher.signals())
            self.assertEqual(invoke_outcome(self.hook, "set_badge", {"count": 2, "extra": "x"}), RESOLVED)
            self.assertEqual(self.launcher.wait_for(before + 1)[before:], [self.badge_signal(2, True)])

        before = len(self.launcher.signals())
        for name, args in BAD_BADGE_ARGS:
            with self.subTest(bad_args=name):
                self.assertTrue(invoke_outcome(self.hook, "set_badge", args).startswith(ARGUMENT_ERROR))
        with self.subTest(bad_args="no argument object"):
            self.assertTrue(invoke_outcome(self.hook, "set_badge").startswith(ARGUMENT_ERROR))
        # A good call after the bad ones: its signal is the first since, so they sent none.
        self.assertEqual(invoke_outcome(self.hook, "set_badge", {"count": 7}), RESOLVED)
        self.assertEqual(self.launcher.wait_for(before + 1)[before:], [self.badge_signal(7, True)])

    def test_permission_table_pages_names_and_frames(self):
        self.start_shell_on_dashboard()
        for url, expected in PERMISSIONS:
            with self.subTest(page=url):
                self.navigate(url)
                outcomes = {command: invoke_outcome(self.hook, command, COMMAND_ARGS[command]) for command in expected}
                self.assertEqual(outcomes, expected)

        self.navigate(DASHBOARD_URL)
        for name in UNKNOWN_NAMES:
            with self.subTest(unknown=name):
                self.assertEqual(invoke_outcome(self.hook, name, {"count": 1}), f"rejected: command {name} not found")

        with self.subTest("frames of a portal page reach nothing"):
            before = len(self.launcher.signals())
            self.navigate(PORTAL_ORIGIN + "/pages/bridge-frames.html")
            outcomes = wait_until(lambda: (found := self.hook.eval("return window.frameOutcomes")) and
                                  len(found) == 2 and found, what="both frames to report")
            print("\n  frame outcomes: " + json.dumps(outcomes, ensure_ascii=False), end="")
            for frame, origin in (("same", PORTAL_ORIGIN), ("maker", "https://www.lunabri.test:8443")):
                report = outcomes[frame]
                self.assertEqual(report["origin"], origin)
                tried = report["outcomes"]
                # The bridge's page script is the top document's alone.
                self.assertEqual(tried["ownBridge"], "undefined", frame)
                for attempt in ("handler", "forgedSecret"):
                    self.assertTrue(tried[attempt].startswith("rejected: ") and "refused" in tried[attempt],
                                    f"{frame} {attempt}: {tried[attempt]}")
            # Another origin cannot even see the top document's objects.
            self.assertIn("SecurityError", outcomes["maker"]["outcomes"]["top"])
            # A same-origin frame runs with the top document's own rights: it can call the top
            # document's functions, and so the bridge, as the top document itself would.
            self.assertEqual(outcomes["same"]["outcomes"]["top"], RESOLVED)
            # A round trip, then the only badge change is the same-origin frame's call through the top.
            invoke_outcome(self.hook, "set_badge", {"count": 8})
            self.assertEqual(self.launcher.wait_for(before + 2)[before:],
                             [self.badge_signal(6, True), self.badge_signal(8, True)])

        with self.subTest("a call is judged by the document that sent it, though the page moves on at once"):
            maker = "https://www.lunabri.test:8443/echo/post-and-navigate"
            before = len(self.launcher.signals())
            self.navigate(maker)
            self.hook.eval(f"window.__TAMVERO__.invoke('set_badge', {{count: 41}}).catch(() => {{}});"
                           f"location.assign({json.dumps(DASHBOARD_URL)}); return null")
            self.wait_for_page(DASHBOARD_URL)
            self.hook.eval(f"window.__TAMVERO__.invoke('set_badge', {{count: 42}});"
                           f"location.assign({json.dumps(maker)}); return null")
            self.wait_for_page(maker)
            # A round trip from the maker's page, refused, then the only signal is the portal's.
            self.assertEqual(invoke_outcome(self.hook, "set_badge", {"count": 43}), NOT_ALLOWED.format("set_badge"))
            self.assertEqual(self.launcher.wait_for(before + 1)[before:], [self.badge_signal(42, True)])
            self.navigate(PORTAL_ORIGIN + "/pages/bridge-frames.html")

        with self.subTest("a frame of an outside host loads in its frame, and the browser gets nothing"):
            # The navigation policy rules the window's top-level navigations only.
            self.hook.eval("""
                const frame = document.createElement('iframe');
                frame.src = 'https://evil.test:8443/pages/bridge-frame.html?frame=outside';
                document.body.appendChild(frame);
                return null""")
            wait_until(lambda: self.browser.opened() or self.hook.eval("return 'outside' in window.frameOutcomes"),
                       what="the outside frame to report or to be handed to the browser")
            self.assertEqual(self.browser.opened(), [])
            tried = self.hook.eval("return window.frameOutcomes.outside.outcomes")
            self.assertIn("refused", tried["handler"])
            self.assertIn("SecurityError", tried["top"])


class NotificationsAndDialogsTest(ShellTestCase):

    def setUp(self):
        super().setUp()
        # On the bus before the shell starts, as a desktop's notification daemon would be.
        self.notifications = NotificationServer(self.bus.address, self.folder)
        self.addCleanup(self.notifications.stop)

    NOTIFY = """
        const permission = await Notification.requestPermission();
        const note = new Notification({title}, {{body: {body}}});
        const outcome = await new Promise(resolve => {{
          note.onshow = () => resolve('shown');
          note.onerror = () => resolve('error');
          setTimeout(() => resolve('no event'), 15000);
        }});
        return [permission, Notification.permission, outcome]"""

    def notify(self, title, body):
        return self.hook.eval(self.NOTIFY.format(title=json.dumps(title), body=json.dumps(body)))

    def test_notifications_by_origin_and_no_script_dialogs(self):
        window = self.start_shell_on_dashboard()
        shell = self.shell

        with self.subTest("another origin is denied, then the portal's notification is the only one shown"):
            self.navigate("https://www.lunabri.test:8443/echo/notify")
            self.assertEqual(self.notify("Lunabri", "başka köken"), ["denied", "denied", "error"])
            self.navigate(DASHBOARD_URL)
            self.assertEqual(self.notify("Tamvero", "Yeni sipariş"), ["granted", "granted", "shown"])
            shown = self.notifications.wait_for(1)
            print(f"\n  notification server calls: {self.notifications.calls()}", end="")
            self.assertEqual([(n["app_name"], n["summary"], n["body"]) for n in shown],
                             [("Tamvero", "Tamvero", "Yeni sipariş")])

        with self.subTest("a frame is judged by its own origin: an outside frame of a portal page is denied"):
            self.hook.eval("""
                window.frameNotify = {};
                window.addEventListener('message', e => { if (e.data.notify) window.frameNotify[e.origin] = e.data.notify; });
                for (const origin of ['https://www.lunabri.test:8443', location.origin]) {
                  const frame = document.createElement('iframe');
                  frame.src = origin + '/pages/notify-frame.html';
                  document.body.appendChild(frame);
                }
                return null""")
            reports = wait_until(lambda: (r := self.hook.eval("return window.frameNotify")) and len(r) == 2 and r,
                                 what="both frames to report", timeout=30)
            print(f"\n  frame notification outcomes: {reports}", end="")
            self.assertEqual(reports["https://www.lunabri.test:8443"], ["denied", "denied", "error"])
            # A frame of the portal's own origin shares the page's grant (the engine still answers
            # a frame's own request "denied").
            self.assertEqual(reports[PORTAL_ORIGIN][1:], ["granted", "shown"])
            self.assertEqual([n["body"] for n in self.notifications.wait_for(2)][1:], ["portal.tamvero.test:8443"])

        with self.subTest("alert, confirm and prompt show nothing and consent to nothing"):
            self.assertEqual(self.hook.eval(
                "return [alert('uyarı'), confirm('onay?'), prompt('ad?'), prompt('ad?', 'öntanımlı')]"),
                [None, False, None, None])
            self.assertEqual(self.hook.dialogs(), [])
            self.assertEqual([w.id for w in self.x.windows_of(shell.pid)], [window.id])



class PageNotificationsTestCase(ShellTestCase):
    """Shows the page's notifications from the main window and reads the events each got."""

    SHOW = """
        await Notification.requestPermission();
        const note = new Notification({title}, {options});
        window.notes = window.notes || [];
        window.notes.push(note);
        note.events = [];
        for (const event of ['show', 'click', 'close', 'error']) note.addEventListener(event, () => note.events.push(event));
        return null"""

    def show(self, title, body, tag=None):
        options = {"body": body} if tag is None else {"body": body, "tag": tag}
        self.hook.eval(self.SHOW.format(title=json.dumps(title), options=json.dumps(options)))

    def events(self, index, *expected):
        return wait_until(lambda: (e := self.hook.eval(f"return window.notes[{index}].events")) == list(expected) and e,
                          what=f"the page's notification events {expected}")


class SlowNotificationServerTest(PageNotificationsTestCase):
    """A notification server that takes its time to answer (as on a busy desktop) still gets the
    page's notifications, and its click and close reach the page."""

    def setUp(self):
        super().setUp()
        self.notifications = NotificationServer(self.bus.address, self.folder, capabilities_delay_ms=200)
        self.addCleanup(self.notifications.stop)

    def test_page_notifications_clicks_and_closes(self):
        self.start_shell_on_dashboard()

        with self.subTest("shown although the server answers slowly, with a default action"):
            self.show("Tamvero", "Yavaş sunucu")
            shown = self.notifications.wait_for(1)
            print(f"\n  notification server calls: {self.notifications.calls()}", end="")
            self.assertEqual([(n["app_name"], n["summary"], n["body"], n["actions"]) for n in shown],
                             [("Tamvero", "Tamvero", "Yavaş sunucu", ["default", ""])])
            self.events(0, "show")

        with self.subTest("a click on the desktop reaches the page and brings the window forward"):
            presented = len(self.hook.call("Presented", None, "(as)")[0])
            self.notifications.emit("click", 1)  # the server's ids count from 1
            self.events(0, "show", "click", "close")
            self.assertEqual(len(self.hook.call("Presented", None, "(as)")[0]), presented + 1)

        with self.subTest("the page's close reaches the server, a dismissal reaches the page"):
            self.show("Tamvero", "İkinci")
            self.show("Tamvero", "Üçüncü")
            self.notifications.wait_for(3)
            self.events(1, "show")
            self.hook.eval("window.notes[1].close(); return null")
            wait_until(self.notifications.closes, what="CloseNotification")
            self.assertEqual(self.notifications.closes(), [2])
            self.notifications.emit("dismiss", 3)
            self.events(2, "show", "close")


class TagsAndExitTest(PageNotificationsTestCase):
    """A page's notification with the tag of one still on screen takes its place on the server,
    and the notifications still on screen when the shell ends are closed there, without the
    exit waiting for a server that never answers a close."""

    def setUp(self):
        super().setUp()
        self.notifications = NotificationServer(self.bus.address, self.folder, silent_closes=True)
        self.addCleanup(self.notifications.stop)

    def notified(self, count):
        """(replaced id, body) of the first `count` Notify calls, once there are that many."""
        return [(n["replaces"], n["body"]) for n in self.notifications.wait_for(count)[:count]]

    def test_tags_replace_and_the_exit_closes_what_is_on_screen(self):
        window = self.start_shell_on_dashboard()
        shell = self.shell

        with self.subTest("the same tag replaces the earlier notification, which closes for the page"):
            self.show("Tamvero", "Sipariş 1", tag="siparis")
            self.events(0, "show")
            self.show("Tamvero", "Sipariş 2", tag="siparis")
            self.events(1, "show")
            self.events(0, "show", "close")
            self.assertEqual(self.notified(2), [(0, "Sipariş 1"), (1, "Sipariş 2")])
            self.assertEqual(self.notifications.closes(), [])  # the replacement keeps id 1 on screen

        with self.subTest("another tag and no tag stand beside it; a tag dismissed on the desktop is free"):
            self.show("Tamvero", "Mesaj", tag="mesaj")
            self.show("Tamvero", "Etiketsiz")
            self.events(3, "show")
            self.notifications.emit("dismiss", 1)
            self.events(1, "show", "close")
            self.show("Tamvero", "Sipariş 3", tag="siparis")
            self.events(4, "show")
            self.assertEqual(self.notified(5)[2:], [(0, "Mesaj"), (0, "Etiketsiz"), (0, "Sipariş 3")])

        with self.subTest("at exit the ones on screen are closed on the server, which never answers"):
            started = time.monotonic()
            self.x.close(window)
            self.assertEqual(shell.wait_exit(), 0, shell.stderr())
            print(f"\n  window close to exit: {time.monotonic() - started:.3f} s", end="")
            wait_until(lambda: len(self.notifications.closes()) >= 3, what="three CloseNotification calls")
            self.assertEqual(sorted(self.notifications.closes()), [2, 3, 4])


if __name__ == "__main__":
    unittest.main()
