"""The window as a lasting session: a login cookie set by the portal is still sent after a
restart, kept in the application's own data folder, and the start-up probe never sends it."""

import os
import unittest

from harness import DASHBOARD_URL, PORTAL_ORIGIN, ShellTestCase

LOGIN_URL = PORTAL_ORIGIN + "/login"
SESSION_COOKIE = "tamvero_oturum=demo-1234"


class LastingSessionTest(ShellTestCase):

    def test_login_survives_a_restart(self):
        self.portal.control({"routes": {"/login": {
            "status": 200, "content_type": "text/html; charset=utf-8", "body": "<p id=ok>giriş</p>",
            "headers": {"Set-Cookie": SESSION_COOKIE + "; Max-Age=86400; Path=/; Secure; HttpOnly; SameSite=Lax"}}}})
        window = self.start_shell_on_dashboard()
        self.navigate(LOGIN_URL)
        self.navigate(DASHBOARD_URL)
        before = len(self.portal.requests(path="/dashboard"))
        self.assertEqual(self.portal.requests(path="/dashboard")[-1]["cookie"], SESSION_COOKIE)

        # Closed as a user closes it; the next start is a new process with the same home.
        self.x.close(window)
        self.assertEqual(self.shell.wait_exit(), 0)
        self.start_shell_on_dashboard()
        after_restart = self.portal.requests(path="/dashboard")[before:]
        self.assertTrue(after_restart, "the dashboard was not loaded again")
        self.assertEqual(after_restart[0]["cookie"], SESSION_COOKIE, "the login was lost at the restart")

        with self.subTest("the profile lives in the application's data and cache folders"):
            data = os.path.join(self.dirs["XDG_DATA_HOME"], "com.tamvero.desktop")
            cache = os.path.join(self.dirs["XDG_CACHE_HOME"], "com.tamvero.desktop")
            self.assertTrue(os.path.isfile(os.path.join(data, "cookies.sqlite")), os.listdir(data))
            self.assertTrue(os.path.isdir(cache))

        with self.subTest("the start-up probe sends no cookie"):
            probes = self.portal.requests(path="/up")
            self.assertEqual(len(probes), 2)
            self.assertEqual([p["cookie"] for p in probes], [None, None])


if __name__ == "__main__":
    unittest.main()
