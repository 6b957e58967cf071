"""The navigation policy on the real window: what stays in it, what goes to the default browser
and what is simply cancelled, followed from a portal page."""

import json
import socket
import threading
import unittest

from Xlib import XK

from harness import PORTAL_ORIGIN, ShellTestCase, wait_until

LINKS_PAGE = PORTAL_ORIGIN + "/pages/links.html"

# Top-level navigations that are cancelled with nothing opened: how each is started from the page.
CANCELLED = [
    ("mailto link", "document.getElementById('mailto').click()"),
    ("tel link", "document.getElementById('tel').click()"),
    ("about:blank link", "document.getElementById('about-blank').click()"),
    ("data document", "location.assign('data:text/html,<title>data</title>')"),
    ("blob document",
     "location.assign(URL.createObjectURL(new Blob(['<title>blob</title>'], {type: 'text/html'})))"),
]

# Links handed to the default browser, in the order they are followed; the window stays.
TO_BROWSER = [
    ("#plain-http", "http://portal.tamvero.test:8443/"),
    ("#outside-evil", "https://tamvero.test.evil.test:8443/echo/evil"),
    # An outside site that answers: it must be stopped before it replaces the page.
    ("#outside-reachable", "https://evil.test:8443/echo/reachable-outside"),
    ("#blank-outside", "https://outside.example/blank-target"),
]

# Links that stay in the window: (selector, address it loads, host the portal sees).
IN_WINDOW = [
    ("#in-path", PORTAL_ORIGIN + "/pages/other.html", "portal.tamvero.test"),
    ("#in-subdomain", "https://app.tamvero.test:8443/echo/subdomain", "app.tamvero.test"),
    ("#in-maker", "https://shop.app.lunabri.test:8443/echo/maker", "shop.app.lunabri.test"),
    ("#in-window-challenge", "https://challenges.cloudflare.com:8443/echo/challenge",
     "challenges.cloudflare.com"),
    ("#in-window-payment", "https://www.paytr.com:8443/echo/payment", "www.paytr.com"),
]


class NavigationPolicyTest(ShellTestCase):

    def test_links_from_a_portal_page(self):
        window = self.start_shell_on_dashboard()
        self.navigate(LINKS_PAGE)
        mark = self.mark_page()

        # Cancelled first: had one of them been handed to the desktop, the recorder (registered
        # for mailto and tel too) would hold it before the outside link that follows.
        for name, script in CANCELLED:
            with self.subTest(cancelled=name):
                self.hook.eval(f"{script}; return null")
                # Let the navigation be decided: its timer runs before this script's, and a
                # portal round trip gives the shell its turn.
                self.hook.eval(f"await new Promise(r => setTimeout(r, 0));"
                               f"await fetch('/echo/after?{name.replace(' ', '-')}'); return null")
                self.assertEqual(self.hook.uri(), LINKS_PAGE)
                self.assertTrue(self.page_is_marked(mark), "the page was replaced")

        with self.subTest("an outside link goes to the browser and is the only thing opened"):
            self.click_element(window, "#outside")
            opened = self.browser.wait_for(1)
            self.assertEqual(opened, ["https://outside.example/welcome?from=links"])
            self.assertEqual(self.hook.uri(), LINKS_PAGE)
            self.assertTrue(self.page_is_marked(mark), "the window left the page")

        expected = self.browser.opened()
        for selector, url in TO_BROWSER:
            with self.subTest(to_browser=url):
                self.hook.eval(f"document.querySelector({json.dumps(selector)}).click(); return null")
                expected = expected + [url]
                self.assertEqual(self.browser.wait_for(len(expected)), expected)
                self.assertEqual(self.hook.uri(), LINKS_PAGE)
                self.assertTrue(self.page_is_marked(mark), "the window left the page")
        # Refused top-level loads are stopped before their request leaves.
        self.assertEqual(self.portal.requests(host="evil.test"), [])
        self.assertEqual(self.portal.requests(host="tamvero.test.evil.test"), [])
        self.screenshot("after-outside-links")

        for selector, url, host in IN_WINDOW:
            with self.subTest(in_window=url):
                self.navigate(LINKS_PAGE)
                self.hook.eval(f"document.querySelector({json.dumps(selector)}).click(); return null")
                self.wait_for_page(url)
                self.portal.wait_for_request(host=host, path=url.split(":8443", 1)[1])

        self.assertEqual(self.browser.opened(), expected, "an in-window link was also handed out")

    def test_refused_top_level_loads_never_reach_the_outside_host(self):
        self.portal.control({"routes": {"/meta-refresh": {
            "status": 200, "content_type": "text/html; charset=utf-8",
            "body": f'<meta http-equiv="refresh" content="0;url={OUTSIDE}/echo/kind-meta"><p>yenileniyor</p>'}}})
        self.start_shell_on_dashboard()
        counts = {}
        expected = []
        for number, (kind, page, script, target) in enumerate(NAVIGATION_KINDS):
            with self.subTest(kind=kind):
                # A fresh address each time: the same one would count as loaded before it reloads.
                self.navigate(f"{page}?kind={number}")
                self.hook.eval(f"{script}; return null")
                expected.append(target)
                self.assertEqual(self.browser.wait_for(len(expected)), expected)
                # The page that started it stays, or (meta refresh) the portal page that asked.
                self.assertTrue(self.hook.uri().startswith(PORTAL_ORIGIN), self.hook.uri())
                counts[kind] = len(self.portal.requests(host="evil.test"))
        # A last portal round trip: a request that left late would be logged by now.
        self.hook.eval("await fetch('/echo/after-kinds'); return null")
        print("\n  requests at the outside host by kind: " + json.dumps(counts), end="")
        self.assertEqual(self.portal.requests(host="evil.test"), [])
        self.assertEqual(self.browser.opened(), expected, "an address was handed over twice")

    def test_the_local_http_form_is_never_fetched(self):
        listener = LoopbackListener(80)
        self.addCleanup(listener.stop)
        self.start_shell_on_dashboard()
        self.navigate(LINKS_PAGE)
        mark = self.mark_page()
        self.hook.eval(f"""
            location.assign({json.dumps(LOCAL_HTTP + "/offline.html")});
            const frame = document.createElement('iframe');
            frame.src = {json.dumps(LOCAL_HTTP + "/frame")};
            document.body.appendChild(frame);
            try {{ await fetch({json.dumps(LOCAL_HTTP + "/fetch")}); }} catch (error) {{}}
            return null""")
        self.hook.eval("await fetch('/echo/after-local-http'); return null")
        self.assertEqual(self.hook.uri(), LINKS_PAGE)
        self.assertTrue(self.page_is_marked(mark), "the page was replaced")
        self.assertEqual(listener.connections(), 0, "something of the window reached port 80")
        self.assertEqual(self.browser.opened(), [])
        # The listener did listen: a connection of our own is counted.
        socket.create_connection(("shell.localhost", 80), timeout=5).close()
        wait_until(lambda: listener.connections() == 1, what="the listener to count a test connection")

    def test_new_window_requests_from_frames_and_the_context_menu(self):
        window = self.start_shell_on_dashboard()
        shell = self.shell
        self.navigate(PORTAL_ORIGIN + "/pages/new-window-frames.html")
        # navigate() waits for the page's load event, which waits for every frame.
        # Real clicks: the engine refuses a new window that no user gesture asked for.
        expected = []
        for frame, target in FRAME_NEW_WINDOWS:
            with self.subTest(frame=frame):
                self.click_element(window, f"#{frame}")
                if target:
                    expected.append(target)
                    self.assertEqual(self.browser.wait_for(len(expected)), expected)
                self.hook.eval("await fetch('/echo/after-frame-click'); return null")
                self.assertEqual(self.hook.uri(), PORTAL_ORIGIN + "/pages/new-window-frames.html")
        with self.subTest("an admitted address from a frame's blank link loads in the main window"):
            self.click_element(window, "#same-blank")
            self.wait_for_page(PORTAL_ORIGIN + "/pages/other.html?via=frame-blank")
        self.assertEqual(self.browser.opened(), expected, "the mail address or the portal page went out")
        self.assertEqual(self.portal.requests(host="evil.test"), [])
        self.assertEqual(len(self.x.windows_of(shell.pid)), 1)

        with self.subTest("the context menu of a link has no new-window item"):
            self.navigate(LINKS_PAGE)
            self.x.click(*self.element_centre(window, "#in-path"), button=3)
            actions = wait_until(lambda: self.hook.call("ContextMenu", None, "(as)")[0],
                                 what="a context menu to be shown")
            self.x.press_key(XK.XK_Escape)
            print("\n  context menu of a link: " + ", ".join(actions), end="")
            self.assertIn("open-link", actions)
            for refused in ("open-link-in-new-window", "open-image-in-new-window", "open-frame-in-new-window"):
                self.assertNotIn(refused, actions)
            # Downloads pass the download hook and the navigation policy, so the item stays.
            self.assertIn("download-link-to-disk", actions)
            # The test build enables the inspector; the shipped build leaves it out.
            self.assertIn("inspect-element", actions)
            self.assertNotEqual(actions[0], "no-action")


OUTSIDE = "https://evil.test:8443"
LOCAL_HTTP = "http://shell.localhost"

# Frames of new-window-frames.html that ask for a new window, and what the browser must get.
FRAME_NEW_WINDOWS = [
    ("payment-named", OUTSIDE + "/echo/frame-named"),
    ("payment-form", OUTSIDE + "/echo/frame-form"),
    ("challenge-mail", None),
]

# How a portal page moves its top-level document to an outside host, and the address that
# the browser must be handed: (kind, page, script run in the page, target).
NAVIGATION_KINDS = [
    ("link", LINKS_PAGE, "document.getElementById('outside-reachable').click()",
     OUTSIDE + "/echo/reachable-outside"),
    ("form POST", LINKS_PAGE, "document.getElementById('outside-post').submit()", OUTSIDE + "/echo/kind-post"),
    ("redirect", LINKS_PAGE,
     f"location.assign('/r/0?to=' + encodeURIComponent({json.dumps(OUTSIDE + '/echo/kind-redirect')}))",
     OUTSIDE + "/echo/kind-redirect"),
    ("location.href", LINKS_PAGE, f"location.href = {json.dumps(OUTSIDE + '/echo/kind-href')}",
     OUTSIDE + "/echo/kind-href"),
    ("meta refresh", LINKS_PAGE, "location.assign('/meta-refresh')", OUTSIDE + "/echo/kind-meta"),
    ("top.location from a frame", PORTAL_ORIGIN + "/pages/frame.html",
     f"document.getElementById('frame').contentWindow.eval('top.location = ' + {json.dumps(json.dumps(OUTSIDE + '/echo/kind-top'))})",
     OUTSIDE + "/echo/kind-top"),
]


class LoopbackListener:
    """Counts the connections made to a TCP port of loopback (both families)."""

    def __init__(self, port):
        self._count = 0
        self._lock = threading.Lock()
        self._sockets = []
        for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            listener = socket.socket(family, socket.SOCK_STREAM)
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind((address, port))
            listener.listen(16)
            self._sockets.append(listener)
            threading.Thread(target=self._accept, args=(listener,), daemon=True).start()

    def _accept(self, listener):
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            with self._lock:
                self._count += 1
            connection.close()

    def connections(self):
        with self._lock:
            return self._count

    def stop(self):
        for listener in self._sockets:
            listener.close()


if __name__ == "__main__":
    unittest.main()
