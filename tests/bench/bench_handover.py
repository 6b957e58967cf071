"""Hand-over benchmark (prints figures; not a test): the time from the exec of a second launch
carrying a deep link to the running shell's navigation request for the link's target.

The second launch is timed from just before its fork and exec (CLOCK_MONOTONIC, as the shell's
test hook stamps its navigation requests), so the figure holds the dynamic loading of the
executable, the session-bus look-up, the hand-over and the running shell's handling of it.
It needs the demo/test build and runs in the end-to-end sandbox, from tests/e2e:

  cd tests/e2e && ./sandbox ../../build/demo-pki/root.pem -- \\
      /usr/bin/python3 ../bench/bench_handover.py [ROUNDS]
"""

import os
import statistics
import subprocess
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import BINARY, DASHBOARD_URL, PORTAL_ORIGIN, ShellTestCase, wait_until  # noqa: E402

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 30


class HandOver(ShellTestCase):

    def runTest(self):
        self.start_shell()
        self.wait_for_hook()
        self.wait_for_page(DASHBOARD_URL, timeout=60)
        env = self.environment()
        hand_over_ms, exit_ms = [], []
        for n in range(ROUNDS):
            target = f"{PORTAL_ORIGIN}/pages/other.html?round={n}"
            link = "tamvero://open?url=" + urllib.parse.quote(target, safe="")
            start = time.monotonic_ns()
            launched = subprocess.Popen([BINARY, link], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            status = launched.wait(30)
            ended = time.monotonic_ns()
            self.assertEqual(status, 0)
            requests = wait_until(lambda: [t for url, t in self.hook.call("Navigations", None, "(a(sx))")[0]
                                           if url == target], what="the navigation request")
            hand_over_ms.append((requests[0] * 1000 - start) / 1e6)
            exit_ms.append((ended - start) / 1e6)
            self.wait_for_page(target)

        def line(name, values):
            values = sorted(values)
            return (f"{name}: median {statistics.median(values):.1f} ms, min {values[0]:.1f} ms, "
                    f"90th percentile {values[int(len(values) * 0.9) - 1]:.1f} ms, max {values[-1]:.1f} ms")
        print(f"\n{ROUNDS} second launches with a deep link")
        print(line("exec to the running shell's navigation request", hand_over_ms))
        print(line("exec to the second launch's exit", exit_ms))


if __name__ == "__main__":
    result = unittest.TextTestRunner(verbosity=0).run(HandOver())
    sys.exit(0 if result.wasSuccessful() else 1)
