"""Ending the shell: closing the window while a retry's probe still waits for the portal ends the
process at once and cleanly, and the window's geometry is kept through the store."""

import json
import os
import time
import unittest

from harness import START_TIMEOUT, ShellTestCase, without_seatless_complaints

OFFLINE_URL = "shell://localhost/offline.html"


class CloseDuringRetryTest(ShellTestCase):

    def test_closing_the_window_during_a_retry_ends_the_process_without_waiting_for_the_probe(self):
        self.portal.control({"up": {"status": 503}})
        shell = self.start_shell()
        self.wait_for_hook()
        self.wait_for_page(OFFLINE_URL, timeout=START_TIMEOUT)
        window = self.x.wait_for_window(shell.pid)

        # The next probe waits four seconds for its answer; the window closes meanwhile.
        self.portal.control({"up": {"status": 200, "delay": 4}})
        probes = len(self.portal.requests(path="/up"))
        self.hook.eval("window.__TAMVERO__.invoke('retry').catch(() => {}); return null")
        self.portal.wait_for_request(path="/up", after=probes)
        began = time.monotonic()
        self.x.close(window)
        status = shell.wait_exit(timeout=10)
        elapsed = time.monotonic() - began
        print(f"\n  closed during a retry: the process ended {elapsed * 1000:.0f} ms later", end="")
        self.assertEqual(status, 0, shell.stderr())
        # The probe's answer is due up to four seconds after the close: an exit that waited for it
        # would take that long. What the exit takes on a loaded machine is the benchmark's to show.
        self.assertLess(elapsed, 3.0)
        for sign in ("CRITICAL", "Segmentation", "Aborted", "core dumped"):
            self.assertNotIn(sign, without_seatless_complaints(shell.stderr()))

        # The close saved the window's geometry through the store's writer: the whole record,
        # no temporary file left beside it.
        with open(os.path.join(self.config_dir, "window-state.json"), encoding="utf-8") as f:
            state = json.load(f)
        self.assertEqual(set(state), {"main"})
        self.assertGreater(state["main"]["width"], 0)
        self.assertEqual([n for n in os.listdir(self.config_dir) if n.endswith(".tmp")], [])


if __name__ == "__main__":
    unittest.main()
