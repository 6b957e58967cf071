"""`make run`'s start script (tools/demo_portal/run_demo.sh) tells the truth about the demo
portal: it says where the portal and the logs are, and a portal that cannot start ends the run
with the portal's error and a non-zero status, before any shell is started. A stand-in shell
that only reports that it ran takes the real one's place."""

import os
import shutil
import socket
import subprocess
import tempfile
import unittest

from harness import BUILD_DIR, SOURCE_DIR

RUN_DEMO = os.path.join(SOURCE_DIR, "tools", "demo_portal", "run_demo.sh")


class MakeRunTest(unittest.TestCase):

    def setUp(self):
        self.build = tempfile.mkdtemp(prefix="tamvero-make-run-")
        self.addCleanup(shutil.rmtree, self.build, True)
        os.symlink(os.path.join(BUILD_DIR, "demo-pki"), os.path.join(self.build, "demo-pki"))
        with open(os.path.join(self.build, "tamvero"), "w") as f:
            f.write("#!/bin/sh\necho 'stand-in shell ran'\nexit 7\n")
        os.chmod(os.path.join(self.build, "tamvero"), 0o755)

    def run_demo(self):
        env = dict(os.environ, DISPLAY=":99")
        return subprocess.run([RUN_DEMO, self.build], env=env, capture_output=True, text=True, timeout=120)

    def test_a_started_portal_is_announced_and_the_shell_status_passed_on(self):
        result = self.run_demo()
        print(f"\n  make run said:\n{result.stdout}", end="")
        self.assertEqual(result.returncode, 7, result.stderr)
        self.assertIn("https://portal.tamvero.test:8443", result.stdout)
        self.assertIn(os.path.join(self.build, "demo-portal.log"), result.stdout)
        self.assertIn("stand-in shell ran", result.stdout)

    def test_a_busy_port_ends_the_run_with_the_portals_error(self):
        busy = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(busy.close)
        busy.bind(("127.0.0.1", 8443))
        busy.listen(1)
        result = self.run_demo()
        print(f"\n  make run said:\n{result.stderr}", end="")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("Address already in use", result.stderr)
        self.assertIn("did not start", result.stderr)
        self.assertNotIn("stand-in shell ran", result.stdout)


if __name__ == "__main__":
    unittest.main()
