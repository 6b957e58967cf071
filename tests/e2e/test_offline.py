"""The start-up decision and the offline page: which answers of the portal's health address open
the dashboard and which the offline page, and the page's texts, look and retry button."""

import os
import time
import unittest

from Xlib import XK

from harness import (DASHBOARD_URL, ON_WAYLAND, START_TIMEOUT, Portal, ShellTestCase, invoke_outcome, live_processes,
                     screen_pixel, wait_for_paint, wait_until, web_processes)

OFFLINE_URL = "shell://localhost/offline.html"
TRYING = "Deneniyor…"
STILL_DOWN = "Hâlâ ulaşılamıyor. Biraz sonra tekrar deneyin."

# How the health address answers at start, and the page the window opens on. A 503 and a closed
# port are started by the offline page tests below.
START_CASES = [
    ("200", {"status": 200}, DASHBOARD_URL),
    ("204", {"status": 204}, DASHBOARD_URL),
    ("10 redirects", {"status": 200, "redirects": 10}, DASHBOARD_URL),
    ("answer after 3 s", {"status": 200, "delay": 3}, DASHBOARD_URL),
    ("11 redirects", {"status": 200, "redirects": 11}, OFFLINE_URL),
    ("answer after 6 s", {"status": 200, "delay": 6}, OFFLINE_URL),
    ("connection dropped unanswered", {"mode": "reset"}, OFFLINE_URL),
]

# Records every text the status line takes, in order, from the moment it is installed; one
# entry per change, even when several changes come before the observer runs.
WATCH_STATUS = """
    if (window.__statusObserver) window.__statusObserver.disconnect();
    const texts = window.__statusTexts = [];
    window.__statusObserver = new MutationObserver(records => {
      for (const record of records) {
        for (const node of record.addedNodes) texts.push(node.textContent);
      }
    });
    window.__statusObserver.observe(document.getElementById('durum'), {childList: true});
    return null"""


# The look of the light page, as the engine computed it (1 rem is 16 px).
LOOK = """
    const style = (selector, ...names) => {
      const s = getComputedStyle(document.querySelector(selector));
      return Object.fromEntries(names.map(n => [n, s[n]]));
    };
    return {
      body: style('body', 'marginTop', 'marginLeft', 'fontSize', 'lineHeight', 'fontFamily'),
      main: style('main', 'maxWidth', 'paddingLeft', 'paddingRight'),
      mainTopPercent: Math.round(document.querySelector('main').getBoundingClientRect().top / innerHeight * 100),
      h1: style('h1', 'fontSize', 'marginBottom'),
      p: style('p', 'color', 'marginBottom'),
      button: style('#retry', 'borderTopWidth', 'borderTopStyle', 'borderTopColor', 'backgroundColor', 'color',
                    'borderTopLeftRadius', 'paddingTop', 'paddingLeft', 'fontWeight', 'cursor'),
      status: style('#durum', 'display', 'marginTop', 'color'),
    }"""
LIGHT_LOOK = {
    "body": {"marginTop": "0px", "marginLeft": "0px", "fontSize": "16px", "lineHeight": "24px",
             "fontFamily": '-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif'},
    "main": {"maxWidth": "512px", "paddingLeft": "24px", "paddingRight": "24px"},
    "mainTopPercent": 18,
    "h1": {"fontSize": "24px", "marginBottom": "8px"},
    "p": {"color": "rgb(91, 107, 98)", "marginBottom": "24px"},
    "button": {"borderTopWidth": "1px", "borderTopStyle": "solid", "borderTopColor": "rgb(215, 222, 217)",
               "backgroundColor": "rgb(15, 122, 74)", "color": "rgb(255, 255, 255)", "borderTopLeftRadius": "8px",
               "paddingTop": "12px", "paddingLeft": "20px", "fontWeight": "600", "cursor": "pointer"},
    "status": {"display": "block", "marginTop": "16px", "color": "rgb(91, 107, 98)"},
}


def launched_by(parent, pid, parents):
    """The child of parent that pid descends from (pid itself when parent started it); parents
    maps each process to its parent."""
    while parents.get(pid, parent) != parent:
        pid = parents[pid]
    return pid


def started_at(pid):
    """When process pid started, on time.time()'s clock (the kernel counts clock ticks from boot)."""
    with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
        ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    age = time.clock_gettime(time.CLOCK_BOOTTIME) - ticks / os.sysconf("SC_CLK_TCK")
    return time.time() - age


def open_channels(pid, leaving_out=()):
    """The sockets and pipes that process pid holds, by the kernel's name for each ("socket:[N]",
    the same in every process that holds it), but those on the descriptors left out."""
    channels = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        if int(fd) in leaving_out:
            continue
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue  # closed meanwhile
        if target.startswith(("socket:", "pipe:")):
            channels.add(target)
    return channels


class StartDecisionTest(ShellTestCase):

    def test_health_answers_decide_the_first_page(self):
        for name, up, expected in START_CASES:
            with self.subTest(up=name):
                self.portal.control({"reset": True, "up": up})
                probes_before = len(self.portal.requests(prefix="/up"))
                began = time.monotonic()
                pages_before = len(self.portal.requests(path="/dashboard"))
                shell = self.start_shell()
                # A case that fails leaves no shell behind: the next case's shell would hand its
                # start over to it and end.
                try:
                    answered_at = None
                    if "delay" in up:
                        # The portal holds its answer from the probe's arrival.
                        probe = wait_until(lambda: self.portal.requests(prefix="/up")[probes_before:], START_TIMEOUT,
                                           "the shell's health probe")[0]
                        answered_at = probe["time"] + up["delay"]
                        # The window, its first page asked for as soon as it is made, appears only
                        # once the verdict is known: nothing is shown or asked for while the probe runs.
                        if answered_at - time.time() > 0.5:
                            self.assertEqual(self.x.windows_of(shell.pid), [])
                            self.assertEqual(len(self.portal.requests(path="/dashboard")), pages_before)
                            # The probe's own process holds none of the shell's connections (the
                            # display, the bus, the engine's): only its output, the pipe the shell
                            # reads, and the shell's standard error.
                            probes = [p for p, name, parent, _ in live_processes()
                                      if parent == shell.pid and name == "tamvero-net"]
                            self.assertEqual(len(probes), 1)
                            self.assertEqual(open_channels(probes[0], leaving_out=(1, 2)) & open_channels(shell.pid),
                                             set())
                    self.wait_for_hook()
                    self.wait_for_page(expected, timeout=START_TIMEOUT)
                    if answered_at is not None:
                        # The page process is started while the health address keeps the shell
                        # waiting, before any page is asked for, and it is the one that shows the
                        # first page. When it was started is read afterwards from the kernel: on a
                        # loaded machine the engine's launch of it can take longer than the wait.
                        pages = self.portal.requests(path="/dashboard")[pages_before:]
                        processes = web_processes(shell.pid)
                        self.assertTrue(processes)
                        parents = {p: up for p, _, up, _ in live_processes()}
                        for process in processes:
                            launched = started_at(launched_by(shell.pid, process, parents))
                            self.assertLess(launched, answered_at, "a page process started after the answer")
                            if pages:
                                self.assertLess(launched, pages[0]["time"], "a page process started after the page")
                    print(f"\n  start with /up {name}: {expected} after {time.monotonic() - began:.1f} s", end="")

                    probes = self.portal.requests(prefix="/up")[probes_before:]
                    self.assertTrue(probes, "the shell never asked the health address")
                    # The probe sends no user agent of its own (the web view would send the shell's).
                    self.assertEqual({p["user_agent"] for p in probes}, {None})
                    hops = up.get("redirects", 0)
                    # One probe per start: the plain address once, then each redirect hop once.
                    self.assertEqual([p["path"] for p in probes],
                                     ["/up"] + [f"/up?hop={n}" for n in range(1, min(hops, 10) + 1)])
                finally:
                    shell.stop()


class OfflinePageTest(ShellTestCase):

    def offline_page_texts(self):
        return self.hook.eval("""
            const button = document.getElementById('retry');
            const status = document.getElementById('durum');
            return {
              url: location.href, lang: document.documentElement.lang, charset: document.characterSet,
              title: document.title,
              main: [...document.querySelector('main').children].map(e => [e.localName, e.id]),
              heading: document.querySelector('main h1').textContent,
              paragraph: document.querySelector('main p').textContent,
              button: [button.type, button.textContent, button.disabled],
              status: [status.localName, status.textContent, status.getAttribute('aria-live')],
            }""")

    def click_retry_and_watch(self, window):
        """Clicks the button as a user would and returns the status texts it went through, once
        the attempt has ended."""
        self.hook.eval(WATCH_STATUS)
        self.press_retry(window)
        return wait_until(lambda: (texts := self.hook.eval("return window.__statusTexts")) and
                          texts[-1] == STILL_DOWN and texts, what="the retry attempt to end")

    def test_texts_refusals_and_retry_while_down_then_up(self):
        self.portal.control({"up": {"status": 503}})
        shell = self.start_shell()
        self.wait_for_hook()
        self.wait_for_page(OFFLINE_URL, timeout=START_TIMEOUT)
        window = self.x.wait_for_window(shell.pid)

        self.assertEqual(self.offline_page_texts(), {
            "url": OFFLINE_URL, "lang": "tr", "charset": "UTF-8", "title": "Tamvero · Bağlantı yok",
            "main": [["h1", ""], ["p", ""], ["button", "retry"], ["small", "durum"]],
            "heading": "Bağlantı yok",
            "paragraph": "Tamvero'a ulaşılamıyor. Ağ bağlantınızı kontrol edip tekrar deneyin; "
                         "verileriniz sunucuda güvende.",
            "button": ["button", "Tekrar dene", False],
            "status": ["small", "", "polite"],
        })
        self.assertFalse(self.hook.eval("return matchMedia('(prefers-color-scheme: dark)').matches"))
        self.assertEqual(self.body_colours(), ["rgb(248, 250, 249)", "rgb(15, 26, 21)"])
        self.assertEqual(self.hook.eval(LOOK), LIGHT_LOOK)
        self.save_page_picture(window, "offline-light", (0x0f, 0x7a, 0x4a))

        with self.subTest("from the keyboard the button shows its focus ring"):
            if ON_WAYLAND:
                self.skipTest("X11 only: the Tab key is pressed through XTEST")
            x, y, width, height = self.x.geometry(window)
            self.x.move_pointer(x + width // 2, y + height // 2)
            self.x.press_key(XK.XK_Tab)
            wait_until(lambda: self.hook.eval("return document.activeElement.id") == "retry",
                       what="the button to take the keyboard focus")
            self.assertEqual(self.hook.eval("""
                const s = getComputedStyle(document.getElementById('retry'));
                return [s.outlineStyle, s.outlineWidth, s.outlineColor, s.outlineOffset]"""),
                ["solid", "3px", "rgb(15, 122, 74)", "2px"])

        with self.subTest("the offline page may call retry only"):
            self.assertEqual(invoke_outcome(self.hook, "set_badge", {"count": 1}),
                             "rejected: command set_badge not allowed on this page")
            self.assertEqual(invoke_outcome(self.hook, "Retry"), "rejected: command Retry not found")

        with self.subTest("while the portal is down the status says so, and the window stays"):
            probes = len(self.portal.requests(path="/up"))
            self.assertEqual(self.click_retry_and_watch(window), [TRYING, STILL_DOWN])
            self.assertEqual(len(self.portal.requests(path="/up")), probes + 1)
            # Straight through the bridge, the failure text the page does not show.
            self.assertEqual(invoke_outcome(self.hook, "retry"), "rejected: ulaşılamıyor")
            self.assertEqual(self.hook.uri(), OFFLINE_URL)

        with self.subTest("two quick clicks are two attempts, each answered"):
            probes = len(self.portal.requests(path="/up"))
            self.hook.eval(WATCH_STATUS)
            self.hook.eval("const b = document.getElementById('retry'); b.click(); b.click(); return null")
            self.assertEqual(wait_until(lambda: (texts := self.hook.eval("return window.__statusTexts")) and
                                        texts.count(STILL_DOWN) == 2 and texts, what="both attempts to end"),
                             [TRYING, TRYING, STILL_DOWN, STILL_DOWN])
            self.assertEqual(len(self.portal.requests(path="/up")), probes + 2)

        with self.subTest("once the portal is up a click moves the window to the dashboard"):
            self.portal.control({"up": {"status": 200}})
            self.hook.eval(WATCH_STATUS)
            self.press_retry(window)
            self.wait_for_page_in_new_process(DASHBOARD_URL)

    def test_dark_page_with_the_portal_not_listening(self):
        # Nothing listens on the portal's port for this start.
        self.portal.stop()
        # GTK's own setting, read from settings.ini when no settings daemon runs; the web view
        # follows it for prefers-color-scheme.
        gtk_settings = os.path.join(self.dirs["XDG_CONFIG_HOME"], "gtk-3.0")
        os.makedirs(gtk_settings, exist_ok=True)
        with open(os.path.join(gtk_settings, "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-application-prefer-dark-theme=true\n")
        shell = self.start_shell()
        self.wait_for_hook()
        self.wait_for_page(OFFLINE_URL, timeout=START_TIMEOUT)
        window = self.x.wait_for_window(shell.pid)

        self.assertTrue(self.hook.eval("return matchMedia('(prefers-color-scheme: dark)').matches"))
        self.assertEqual(self.body_colours(), ["rgb(13, 20, 17)", "rgb(238, 243, 240)"])
        self.save_page_picture(window, "offline-dark", (0x45, 0xd4, 0x8f))
        self.assertEqual(self.click_retry_and_watch(window), [TRYING, STILL_DOWN])

        self.portal = Portal(self.folder)
        self.addCleanup(self.portal.stop)
        self.press_retry(window)
        self.wait_for_page_in_new_process(DASHBOARD_URL)

    def press_retry(self, window):
        """A real click on the button; on Wayland, where no input can be injected, the page's
        own click on it (the same handler and bridge call)."""
        if ON_WAYLAND:
            self.hook.eval("document.getElementById('retry').click(); return null")
        else:
            self.click_element(window, "#retry")

    def wait_for_page_in_new_process(self, url):
        """wait_for_page for a move from the offline page to the portal. The two are different
        sites, so the engine loads the portal in a new web process, and a script sent to the
        window during the switch can land in the old process, which never answers: ask again,
        each time with a short limit."""
        def loaded():
            self.check_running()
            return (self.hook.uri() == url and
                    self.hook.eval("return [location.href, document.readyState]", timeout=2) == [url, "complete"])
        wait_until(loaded, what=f"the main window to show {url}")

    def body_colours(self):
        return self.hook.eval("const s = getComputedStyle(document.body); return [s.backgroundColor, s.color]")

    def save_page_picture(self, window, name, primary):
        """Keeps a picture of the screen once the page is on it. The window shows the page some
        frames after it has loaded (until then a picture holds only the window's background), so
        wait until the button's primary colour is on the screen."""
        if ON_WAYLAND:
            wait_for_paint(self.x, window)
            return self.screenshot(name)
        x, y, _, height = self.x.geometry(window)
        rect = self.hook.eval("""
            const r = document.getElementById('retry').getBoundingClientRect();
            return {x: r.left + 6, y: r.top + r.height / 2, h: window.innerHeight, ratio: devicePixelRatio}""")
        top = y + height - round(rect["h"] * rect["ratio"])
        point = (x + round(rect["x"] * rect["ratio"]), top + round(rect["y"] * rect["ratio"]))
        wait_until(lambda: screen_pixel(self.x, *point) == primary, what=f"the button's colour {primary} on screen")
        return self.screenshot(name)


if __name__ == "__main__":
    unittest.main()
