"""One shell per user: a second launch hands its arguments to the running shell and ends,
opening no window of its own."""

import unittest
import urllib.parse

from harness import DASHBOARD_URL, PORTAL_ORIGIN, ShellTestCase


class SingleInstanceTest(ShellTestCase):

    def launch_again(self, *args):
        """Starts another shell process; the first stays the one the helpers watch."""
        first = self.shell
        launched = self.start_shell(args=args)
        self.shell = first
        return launched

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


if __name__ == "__main__":
    unittest.main()
