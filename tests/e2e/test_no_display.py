"""A start without any display fails at once with the shell's fatal line. Runs outside the
sandbox: it needs no portal, no names and no bus, as on a CI machine with no desktop."""

import shutil
import subprocess
import tempfile
import unittest

from harness import BINARY, base_environment, make_private_dirs

FATAL_LINE = "Tamvero kabuğu başlatılamadı"


class NoDisplayTest(unittest.TestCase):

    def test_start_without_display_prints_fatal_line_and_fails(self):
        folder = tempfile.mkdtemp(prefix="tamvero-e2e-")
        self.addCleanup(shutil.rmtree, folder, True)
        env = base_environment(make_private_dirs(folder))
        # No DISPLAY, no WAYLAND_DISPLAY and no session bus: nothing of the caller's desktop.
        self.assertFalse({"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"} & env.keys())
        result = subprocess.run([BINARY], env=env, cwd=folder, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=60, check=False)
        stderr = result.stderr.decode("utf-8", errors="replace")
        self.assertGreater(result.returncode, 0, f"expected a failure exit status; stderr:\n{stderr}")
        self.assertTrue(any(line.startswith(FATAL_LINE) for line in stderr.splitlines()),
                        f"no line starts with the fatal message; stderr:\n{stderr}")


if __name__ == "__main__":
    unittest.main()
