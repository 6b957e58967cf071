"""A download folder on another file system than the cache: the finished file cannot be renamed
into it and is copied, on a worker, so the window stays free while a large file is copied."""

import os
import subprocess
import unittest

from harness import DASHBOARD_URL, PORTAL_ORIGIN, wait_until
from test_downloads import DownloadTestCase, attachment_url
from test_fail_closed import mount


class AcrossFileSystemsTest(DownloadTestCase):

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("needs root in the test's mount namespace to mount the download folder; "
                          "run the end-to-end tests as root (the CI container does)")
        self.target = os.path.join(self.dirs["HOME"], "Başka disk")
        os.makedirs(self.target)
        mount("-t", "tmpfs", "-o", "size=64m", "tmpfs", self.target)
        self.addCleanup(subprocess.run, ["umount", "-l", self.target], check=False, timeout=30)
        self.store_folder(self.target)

    def test_the_window_answers_while_a_download_is_copied_in(self):
        # Test builds hold the copy half-way until this file exists.
        gate = os.path.join(self.folder, "release-copy")
        env = self.environment()
        env["TAMVERO_TEST_COPY_GATE"] = gate
        self.start_shell(env=env)
        self.wait_for_hook()
        self.wait_for_page(DASHBOARD_URL, timeout=60)
        size = 8 << 20
        path = os.path.join(self.target, "arşiv.zip")
        self.download(attachment_url("arşiv.zip", size=size))

        def copy_under_way():
            self.check_running()
            return os.path.exists(path) and 0 < os.path.getsize(path) < size
        wait_until(copy_under_way, what="the copy into the other file system to be under way")
        # The window goes on answering and moving while the copy waits.
        self.navigate(PORTAL_ORIGIN + "/pages/other.html")
        self.assertTrue(copy_under_way(), "the copy did not wait")
        self.assertEqual(self.announced(), [])

        open(gate, "w").close()
        self.notifications.wait_for(1)
        self.assertEqual(self.announced(), [("İndirildi", "arşiv.zip")])
        self.assert_file(path, "arşiv.zip", size)
        self.assertEqual(os.listdir(self.target), ["arşiv.zip"])
        self.assertEqual(self.file_manager.shown(), [path])
        staging = os.path.join(self.dirs["XDG_CACHE_HOME"], "com.tamvero.desktop", "downloads")
        wait_until(lambda: os.listdir(staging) == [], what="the staging folder to be removed")


if __name__ == "__main__":
    unittest.main()
