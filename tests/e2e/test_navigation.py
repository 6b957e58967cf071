"""The navigation policy on the real window: what stays in it, what goes to the default browser
and what is simply cancelled, followed from a portal page."""

import json
import unittest

from harness import PORTAL_ORIGIN, ShellTestCase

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
        self.assertEqual(self.portal.requests(prefix="/echo/evil"), [])
        self.screenshot("after-outside-links")

        for selector, url, host in IN_WINDOW:
            with self.subTest(in_window=url):
                self.navigate(LINKS_PAGE)
                self.hook.eval(f"document.querySelector({json.dumps(selector)}).click(); return null")
                self.wait_for_page(url)
                self.portal.wait_for_request(host=host, path=url.split(":8443", 1)[1])

        self.assertEqual(self.browser.opened(), expected, "an in-window link was also handed out")


if __name__ == "__main__":
    unittest.main()
