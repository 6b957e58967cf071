"""The program users start is a launcher: it hands a launch to the running shell, or loads the
shell when none runs. Two launches that both find no shell both load it; the shell's own
registration lets one win, and the other hands its link over, so neither link is lost."""

import unittest
import urllib.parse

from harness import PORTAL_ORIGIN, START_TIMEOUT, ShellTestCase, wait_until


def open_link(target):
    return "tamvero://open?url=" + urllib.parse.quote(target, safe="")


class SimultaneousLaunchTest(ShellTestCase):

    def navigations(self):
        return [url for url, _ in self.hook.call("Navigations", None, "(a(sx))")[0]]

    def test_two_launches_at_once_open_both_links_in_one_window(self):
        targets = [PORTAL_ORIGIN + f"/pages/other.html?launch={n}" for n in (1, 2)]
        # Started back to back: each launcher finds no shell long before either has loaded
        # the shell and registered.
        launches = [self.start_shell(args=(open_link(target),)) for target in targets]
        self.shell = None  # which of the two stays is not known yet
        self.wait_for_hook()
        # The launch that lost the registration hands its link over and ends.
        ended = wait_until(lambda: [shell for shell in launches if not shell.running()], START_TIMEOUT,
                           "one of the two launches to end")
        self.assertEqual(len(ended), 1)
        loser = ended[0]
        winner = launches[1 - launches.index(loser)]
        self.assertEqual(loser.wait_exit(), 0, loser.stderr())
        self.assertTrue(winner.running(), winner.stderr())
        self.shell = winner
        wait_until(lambda: set(targets) <= set(self.navigations()), START_TIMEOUT, "both links to be opened")
        self.assertEqual(self.x.windows_of(loser.pid), [])
        self.assertEqual(len(self.x.windows_of(winner.pid)), 1)


if __name__ == "__main__":
    unittest.main()
