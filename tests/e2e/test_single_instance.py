"""One shell per user: a second launch hands its arguments, and the activation token its launcher
gave it, to the running shell and ends, opening no window of its own; the running shell presents
its window with that token."""

import unittest
import urllib.parse

from gi.repository import GLib
from Xlib import X, Xatom

from harness import (DASHBOARD_URL, HOOK_NAME, PORTAL_ORIGIN, BusClient, ShellTestCase, wait_until,
                     x11_only)

APP_PATH = "/com/tamvero/desktop"


class SingleInstanceCase(ShellTestCase):

    def launch_again(self, *args, env=None):
        """Starts another shell process; the first stays the one the helpers watch."""
        first = self.shell
        launched = self.start_shell(env=env, args=args)
        self.shell = first
        return launched

    def presented(self):
        """The activation token of every time the shell brought its window forward ("" for none)."""
        return self.hook.call("Presented", None, "(as)")[0]


class SingleInstanceTest(SingleInstanceCase):

    def test_second_launch_hands_over_and_ends(self):
        first = self.start_shell()
        self.wait_for_hook()
        self.wait_for_page(DASHBOARD_URL)
        window = self.x.wait_for_window(first.pid)

        with self.subTest("a plain second launch ends at once without a window"):
            second = self.launch_again()
            self.assertEqual(second.wait_exit(), 0, second.stderr())
            self.assertEqual(second.stderr(), "")
            self.assertEqual(self.x.windows_of(second.pid), [])
            self.assertTrue(first.running())
            self.assertEqual(self.hook.uri(), DASHBOARD_URL)

        with self.subTest("a second launch with a deep link opens its target in the first window"):
            target = PORTAL_ORIGIN + "/pages/other.html?via=second-launch"
            link = "tamvero://open?url=" + urllib.parse.quote(target, safe="")
            third = self.launch_again(link)
            self.assertEqual(third.wait_exit(), 0, third.stderr())
            self.wait_for_page(target)
            self.assertEqual(self.x.windows_of(third.pid), [])

        with self.subTest("a deep link to a site outside the service opens nothing"):
            outside = "tamvero://open?url=" + urllib.parse.quote("https://outside.example/", safe="")
            fourth = self.launch_again(outside)
            self.assertEqual(fourth.wait_exit(), 0, fourth.stderr())
            # The round trip through the hook comes after the hand-over was handled.
            self.assertEqual(self.hook.uri(), target)
            self.assertEqual(self.browser.opened(), [])

        self.assertEqual(len(self.x.windows_of(first.pid)), 1)
        self.x.close(window)
        self.assertEqual(first.wait_exit(), 0, first.stderr())


class ActivationTest(SingleInstanceCase):
    """A launcher gives the program it starts a token that lets its window take the focus; a
    second launch hands it to the running shell, which presents its window with it."""

    def test_second_launches_and_activations_present_with_their_token(self):
        first = self.start_shell()
        self.wait_for_hook()
        self.wait_for_page(DASHBOARD_URL)
        self.x.wait_for_window(first.pid)
        link = "tamvero://open?url=" + urllib.parse.quote(PORTAL_ORIGIN + "/pages/other.html?via=token", safe="")
        cases = [
            ("a bare launch without a token", {}, (), ""),
            ("the Wayland token", {"XDG_ACTIVATION_TOKEN": "xdg-token-1"}, (), "xdg-token-1"),
            ("the X11 startup id", {"DESKTOP_STARTUP_ID": "launcher-1_TIME1234"}, (), "launcher-1_TIME1234"),
            ("both: the Wayland token wins", {"XDG_ACTIVATION_TOKEN": "xdg-token-2",
                                              "DESKTOP_STARTUP_ID": "launcher-2_TIME99"}, (), "xdg-token-2"),
            ("with a deep link", {"XDG_ACTIVATION_TOKEN": "xdg-token-3"}, (link,), "xdg-token-3"),
        ]
        for name, variables, args, token in cases:
            with self.subTest(name):
                before = len(self.presented())
                launched = self.launch_again(*args, env=dict(self.environment(), **variables))
                self.assertEqual(launched.wait_exit(), 0, launched.stderr())
                presented = wait_until(lambda: self.presented()[before:], what="the window to be presented")
                # A deep link is opened by the link's handler and the hand-over alike: each
                # presents the window, with the same token.
                self.assertEqual(set(presented), {token})

        bus = BusClient(self.bus.address)
        self.addCleanup(bus.close)
        for interface in ("org.freedesktop.Application", "org.gtk.Application"):
            with self.subTest(f"{interface}.Activate shows the window with the caller's token"):
                before = len(self.presented())
                token = f"activate-{interface}"
                bus.call(HOOK_NAME, APP_PATH, interface, "Activate",
                         GLib.Variant("(a{sv})", ({"activation-token": GLib.Variant("s", token)},)))
                self.assertEqual(wait_until(lambda: self.presented()[before:], what="the window to be presented"),
                                 [token])
        self.assertTrue(first.running())
        self.assertEqual(self.hook.uri(), PORTAL_ORIGIN + "/pages/other.html?via=token")


@x11_only("the active window is an X11 window manager's record (_NET_ACTIVE_WINDOW)")
class ActiveWindowTest(SingleInstanceCase):
    """Under a real window manager (openbox) the startup id's time lets the window take the
    focus from a window the user went to after it."""

    def active_window(self):
        value = self.x.root.get_full_property(self.x.atom("_NET_ACTIVE_WINDOW"), Xatom.WINDOW)
        return value.value[0] if value and len(value.value) else None

    def managed_window(self, pid):
        """The window of the process that the window manager manages (_NET_CLIENT_LIST); the
        manager's frame around it is what sits on the root window."""
        def client():
            clients = self.x.root.get_full_property(self.x.atom("_NET_CLIENT_LIST"), Xatom.WINDOW)
            for window_id in clients.value if clients else []:
                window = self.x.display.create_resource_object("window", window_id)
                value = window.get_full_property(self.x.atom("_NET_WM_PID"), Xatom.CARDINAL)
                if value and len(value.value) and value.value[0] == pid:
                    return window
            return None
        return wait_until(client, what=f"a managed window of process {pid}")

    def server_time(self):
        """The X server's time now: the time stamp of a property change on a window of ours."""
        window = self.x.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
        window.change_property(self.x.atom("TAMVERO_TEST_TIME"), Xatom.STRING, 8, b"now")
        self.x.display.sync()
        while True:
            event = self.x.display.next_event()
            if event.type == X.PropertyNotify and event.window.id == window.id:
                window.destroy()
                return event.time

    def other_window(self):
        """A window of another program, mapped and made active as a click on it would."""
        window = self.x.root.create_window(10, 10, 300, 200, 0, X.CopyFromParent,
                                           event_mask=X.StructureNotifyMask)
        window.set_wm_name("other program")
        window.map()
        self.x.display.sync()
        wait_until(lambda: window.get_attributes().map_state == X.IsViewable, what="the other window")
        request = protocol_request(self.x, window, self.server_time())
        self.x.root.send_event(request, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.x.display.sync()
        wait_until(lambda: self.active_window() == window.id, what="the other window to be active")
        return window

    def test_a_second_launch_with_a_startup_id_activates_the_window(self):
        self.start_window_manager()
        first = self.start_shell()
        self.wait_for_hook()
        self.wait_for_page(DASHBOARD_URL)
        window = self.managed_window(first.pid)
        self.other_window()
        startup_id = f"tamvero-test-{first.pid}_TIME{self.server_time()}"
        launched = self.launch_again(env=dict(self.environment(), DESKTOP_STARTUP_ID=startup_id))
        self.assertEqual(launched.wait_exit(), 0, launched.stderr())
        wait_until(lambda: self.active_window() == window.id, what="the shell's window to become the active window")
        self.assertEqual(self.presented()[-1], startup_id)
        self.screenshot("active")


def protocol_request(screen, window, timestamp):
    """A pager's _NET_ACTIVE_WINDOW request for window (source 2: always honoured)."""
    from Xlib import protocol
    return protocol.event.ClientMessage(window=window, client_type=screen.atom("_NET_ACTIVE_WINDOW"),
                                        data=(32, [2, timestamp, 0, 0, 0]))


if __name__ == "__main__":
    unittest.main()
