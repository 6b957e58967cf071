"""The main window: first start on the dashboard, its identity and sizes, the same-window script,
window state across a restart, and closing."""

import json
import os
import unittest

from gi.repository import GLib

from harness import (ON_WAYLAND, PORTAL_ORIGIN, USER_AGENT, ShellTestCase, wait_for_paint, wait_until,
                     x11_only)

LINKS_PAGE = PORTAL_ORIGIN + "/pages/links.html"
# The engine's file for the navigation rules as earlier builds named them.
EARLIER_RULES = "ContentRuleList-navigation"


def start_on_dashboard_checking_user_agent(case):
    """Starts the shell on the dashboard, waits until the page is on screen, and checks the
    user agent the portal and the page saw. Returns the main window and the shell."""
    window = case.start_shell_on_dashboard()
    wait_for_paint(case.x, window)
    case.screenshot("dashboard")
    with case.subTest("the portal saw the exact user agent"):
        dashboard = case.portal.requests(path="/dashboard", host="portal.tamvero.test")
        case.assertTrue(dashboard, "the dashboard was never requested")
        case.assertEqual(dashboard[0]["user_agent"], USER_AGENT)
        case.assertEqual(case.hook.eval("return navigator.userAgent"), USER_AGENT)
    return window, case.shell


class MainWindowTest(ShellTestCase):

    @x11_only("clicks through XTEST and moves the window, which no Wayland client can")
    def test_first_start_same_window_script_and_restart(self):
        rules_dir = os.path.join(self.dirs["XDG_CACHE_HOME"], "com.tamvero.desktop", "content-rules")
        os.makedirs(rules_dir)
        with open(os.path.join(rules_dir, EARLIER_RULES), "wb") as f:
            f.write(b"rules compiled by an earlier build")
        # One shell for all checks of a first start; they leave the window on a known page.
        window, shell = start_on_dashboard_checking_user_agent(self)

        with self.subTest("title and first-run sizes"):
            self.assertEqual(self.x.title(window), "Tamvero")
            self.assertEqual(self.x.geometry(window)[2:], (1280, 800))
            self.assertEqual(self.x.min_size(window), (960, 600))

        with self.subTest("window.open() and window.open('') return null and do nothing"):
            mark = self.mark_page()
            loads = len(self.portal.requests(path="/dashboard"))
            self.assertEqual(self.hook.eval("return [window.open(), window.open('')]"), [None, None])
            # A round trip through the portal after the calls: a navigation they started would
            # reach the portal before the navigation that follows below.
            self.hook.eval("await fetch('/echo/after-empty-open'); return null")
            self.assertTrue(self.page_is_marked(mark))

        with self.subTest("window.open(url, name, features) returns null and navigates the window"):
            target = PORTAL_ORIGIN + "/pages/other.html?via=window-open"
            self.assertIsNone(self.hook.eval(
                f"return window.open({json.dumps(target)}, 'tamvero-extra', 'width=400,height=300')"))
            self.wait_for_page(target)
            self.portal.wait_for_request(path="/pages/other.html?via=window-open")
            # Nothing reloaded the dashboard in between: the empty calls above did nothing.
            self.assertEqual(len(self.portal.requests(path="/dashboard")), loads)

        with self.subTest("a click on an image inside a target=_blank link navigates the window"):
            self.navigate(LINKS_PAGE)
            self.screenshot("links-page")
            self.click_element(window, "#blank-image")
            self.wait_for_page(PORTAL_ORIGIN + "/pages/other.html?via=blank-image")

        with self.subTest("never a second window, nothing handed to the browser"):
            self.assertEqual(len(self.x.windows_of(shell.pid)), 1)
            self.assertEqual(self.browser.opened(), [])

        with self.subTest("a frame's blank link opens no window; its outside address goes to the browser"):
            self.navigate(PORTAL_ORIGIN + "/pages/frame.html")
            # A real click: the engine blocks a new window that no user gesture asked for, which
            # would make a synthetic click prove nothing.
            self.click_element(window, "#frame-blank", frame="#frame")
            self.assertEqual(self.browser.wait_for(1), ["https://outside.example/from-frame"])
            # A later navigation of the main window: a window the click had opened is mapped by then.
            self.navigate(LINKS_PAGE)
            self.assertEqual(len(self.x.windows_of(shell.pid)), 1)

        # Move and resize the window as a user would, then close it with the close button.
        moved = (120, 90, 1100, 700)
        self.x.move_resize(window, *moved)
        wait_until(lambda: self.x.geometry(window) == moved, what="the window to take its new geometry")
        wait_until(lambda: self.hook.eval("return window.innerWidth") == 1100,
                   what="the page to see the new width")
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0, shell.stderr())
        state_file = os.path.join(self.config_dir, "window-state.json")
        self.assertTrue(os.path.isfile(state_file), "no window state was written on close")
        # The navigation rules were compiled once, and the engine keeps them for the next start;
        # the set an earlier build left went once this build's set was in place.
        compiled = wait_until(lambda: (names := os.listdir(rules_dir)) == [n for n in names if n != EARLIER_RULES]
                              and len(names) == 1 and names, what="one compiled set of rules")
        compiled_name = compiled[0]
        compiled_stat = os.stat(os.path.join(rules_dir, compiled_name))

        # The next start puts the window back where and as large as it was.
        window = self.start_shell_on_dashboard()
        shell = self.shell
        self.screenshot("restarted")
        with open(state_file, encoding="utf-8") as f:
            saved = f.read()
        self.assertEqual(self.x.geometry(window), moved, f"window-state.json: {saved}")

        with self.subTest("the kept rules are read back, not compiled again, and they hold"):
            self.assertEqual(os.listdir(rules_dir), [compiled_name])
            again = os.stat(os.path.join(rules_dir, compiled_name))
            self.assertEqual((again.st_ino, again.st_mtime_ns), (compiled_stat.st_ino, compiled_stat.st_mtime_ns))
            self.hook.eval("location.assign('https://evil.test:8443/echo/after-restart'); return null")
            self.assertEqual(self.browser.wait_for(2)[-1], "https://evil.test:8443/echo/after-restart")
            self.assertEqual(self.portal.requests(host="evil.test"), [])
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0, shell.stderr())


@unittest.skipUnless(ON_WAYLAND, "the Wayland run's counterpart of the test above")
class WaylandWindowStateTest(ShellTestCase):
    """Wayland gives a window no position: the shell keeps its size and maximised state there,
    and leaves the position an X11 session saved for the next X11 session."""

    def info(self):
        return self.x.info()

    def size(self):
        info = self.info()
        return (info["width"], info["height"])

    def wait_for_size(self, size):
        try:
            wait_until(lambda: self.size() == size, what=f"the window at {size}")
        except AssertionError:
            self.assertEqual(self.size(), size)

    def saved(self):
        with open(os.path.join(self.config_dir, "window-state.json"), encoding="utf-8") as f:
            return json.load(f)["main"]

    def test_first_start_size_and_maximised_state_across_restarts(self):
        os.makedirs(self.config_dir)
        with open(os.path.join(self.config_dir, "window-state.json"), "w", encoding="utf-8") as f:
            json.dump({"main": {"width": 1000, "height": 700, "x": 120, "y": 90, "maximized": False,
                                "fullscreen": False}}, f)
        window, shell = start_on_dashboard_checking_user_agent(self)

        with self.subTest("one window, titled Tamvero on the compositor, at the size the X11 session saved"):
            self.assertEqual([w.title for w in self.x.windows_of(shell.pid)], ["Tamvero"])
            print(f"\n  application id on the compositor: {window.app_id}", end="")
            self.assertEqual(self.x.geometry(window)[2:], (1000, 700))

        with self.subTest("window.open(url) navigates the window itself"):
            target = PORTAL_ORIGIN + "/pages/other.html?via=window-open"
            self.assertIsNone(self.hook.eval(f"return window.open({json.dumps(target)}, 'x', 'width=400')"))
            self.wait_for_page(target)
            self.assertEqual(len(self.x.windows_of(shell.pid)), 1)

        with self.subTest("the minimum size holds"):
            self.x.resize(800, 500)
            self.wait_for_size((960, 600))

        self.x.resize(1100, 720)
        self.wait_for_size((1100, 720))
        self.hook.call("SetMaximized", GLib.Variant("(b)", (True,)))
        wait_until(lambda: self.info()["maximized"], what="the compositor to maximise the window")
        self.assertNotEqual(self.x.geometry(window)[2:], (1100, 720))
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0, shell.stderr())
        with self.subTest("kept: the normal size and the maximised state; the X11 position untouched"):
            self.assertEqual(self.saved(), {"width": 1100, "height": 720, "x": 120, "y": 90, "maximized": True,
                                            "fullscreen": False})

        window = self.start_shell_on_dashboard()
        shell = self.shell
        with self.subTest("the next start is maximised, and un-maximising gives the kept size back"):
            wait_until(lambda: self.info()["maximized"], what="the window to start maximised")
            self.hook.call("SetMaximized", GLib.Variant("(b)", (False,)))
            self.wait_for_size((1100, 720))
        self.x.close(window)
        self.assertEqual(shell.wait_exit(), 0, shell.stderr())
        self.assertEqual(self.saved(), {"width": 1100, "height": 720, "x": 120, "y": 90, "maximized": False,
                                        "fullscreen": False})


if __name__ == "__main__":
    unittest.main()
