"""Only the top-level document's redirects reach the system browser. A frame of a portal page
that redirects to an outside host loads it in place (or, where the navigation rules could not
be put in place, not at all), and its address is never handed over, not even while the
top-level document's own redirect to an outside host is refused at the same moment."""

import json
import os
import subprocess
import unittest

from harness import DASHBOARD_URL, PORTAL_ORIGIN, START_TIMEOUT, ShellTestCase, wait_until
from test_fail_closed import RULES_MISSING, mount
from test_navigation import OUTSIDE

FRAMED = PORTAL_ORIGIN + "/framed-redirects"
FRAME_TARGET = OUTSIDE + "/echo/frame-redirect"
INSECURE_FRAME_TARGET = "http://evil.test:8443/echo/frame-insecure-redirect"

# A portal page whose two frames go through a portal redirect to an outside host for as long as
# the page is shown, during a top-level load too (the page stays until the new document's answer
# arrives): one to https, again shortly after each of its loads (or half a second after the last
# try, when a load never ends), one to plain http five times a second.
FRAMED_PAGE = f"""<!doctype html>
<html lang="tr"><head><meta charset="utf-8"><title>Yönlendiren çerçeveler</title></head>
<body>
<iframe id="secure" width="300" height="80"></iframe>
<iframe id="insecure" width="300" height="80"></iframe>
<script>
let hop = 0, last = 0;
function redirect(frame, target) {{
  hop += 1;
  frame.src = '/r/0?to=' + encodeURIComponent(target + '-' + hop);
}}
const secure = document.getElementById('secure');
function redirect_secure() {{
  last = Date.now();
  redirect(secure, {json.dumps(FRAME_TARGET)});
}}
secure.onload = () => setTimeout(redirect_secure, 50);
setInterval(() => {{ if (Date.now() - last > 500) redirect_secure(); }}, 100);
setInterval(() => redirect(document.getElementById('insecure'), {json.dumps(INSECURE_FRAME_TARGET)}), 200);
</script>
</body></html>"""

# The top-level document's redirects: the portal answers late, so that the frames redirect
# while the top-level load waits for its answer. (path, redirect target)
TOP_REDIRECTS = [
    ("/slow-redirect", OUTSIDE + "/echo/top-redirect"),
    ("/slow-insecure-redirect", "http://evil.test:8443/echo/top-insecure-redirect"),
]


def routes():
    answers = {"/framed-redirects": {"status": 200, "content_type": "text/html; charset=utf-8",
                                     "body": FRAMED_PAGE}}
    for path, target in TOP_REDIRECTS:
        answers[path] = {"status": 302, "headers": {"Location": target}, "delay": 1.5}
    return {"routes": answers}


class FramedPageChecks:
    """What both tests look for on the framed page."""

    def frame_redirects_seen(self, count):
        """Waits until the frames have gone through the portal's redirect `count` more times."""
        prefix = "/r/0?to=" + FRAME_TARGET.replace(":", "%3A").replace("/", "%2F")
        before = len(self.portal.requests(prefix=prefix))
        wait_until(lambda: len(self.portal.requests(prefix=prefix)) >= before + count,
                   what=f"{count} more redirects of the page's frame")

    def round_trip(self, name):
        """A request of the page's own that reaches the portal: one that left earlier has been
        logged by then. (A cancelled top-level load may take a request made at that moment
        with it; the page asks again.)"""
        wait_until(lambda: self.hook.eval(f"try {{ await fetch('/echo/{name}'); return true }}"
                                          f" catch (error) {{ return false }}"),
                   what=f"the page's request /echo/{name}")

    def check_top_level_redirects(self, expected):
        """Each top-level redirect of TOP_REDIRECTS is handed to the browser, and only it, while
        the frames go on redirecting; the window stays on the framed page."""
        for path, target in TOP_REDIRECTS:
            with self.subTest(top_level_redirect=target):
                self.hook.eval(f"location.assign({json.dumps(path)}); return null")
                expected.append(target)
                self.assertEqual(self.browser.wait_for(len(expected)), expected)
                self.assertEqual(self.hook.uri(), FRAMED)
        self.frame_redirects_seen(3)
        self.round_trip("after-top-level-redirects")
        self.assertEqual(self.browser.opened(), expected, "a frame's address was handed over")
        for _, target in TOP_REDIRECTS:
            self.assertEqual(self.portal.requests(path=target.split(":8443", 1)[1]), [])


class FrameRedirectTest(FramedPageChecks, ShellTestCase):

    def test_a_frames_redirect_is_never_handed_over(self):
        self.portal.control(routes())
        self.start_shell_on_dashboard()
        self.navigate(FRAMED)
        with self.subTest("while the top-level document stays"):
            self.frame_redirects_seen(5)
            # A frame shows an outside page in place, but never an insecure one in a secure page.
            self.portal.wait_for_request(host="evil.test", prefix="/echo/frame-redirect-")
            self.round_trip("after-frame-redirects")
            self.assertEqual(self.browser.opened(), [])
            self.assertEqual(self.portal.requests(prefix="/echo/frame-insecure-redirect"), [])
        self.check_top_level_redirects([])
        print(f"\n  frame redirects during the test: "
              f"{len(self.portal.requests(host='evil.test', prefix='/echo/frame-redirect-'))}, "
              f"handed over: {self.browser.opened()}", end="")


class FrameRedirectWithoutRulesTest(FramedPageChecks, ShellTestCase):
    """Without the navigation rules the window cancels every refused address at the hook, a
    frame's too; a frame's refused redirect is cancelled there, and still not handed over."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("needs root in the test's mount namespace to mount read-only folders; "
                          "run the end-to-end tests as root (the CI container does)")

    def mount_read_only(self, folder):
        os.makedirs(folder, exist_ok=True)
        mount("-t", "tmpfs", "-o", "ro", "tmpfs", folder)
        self.addCleanup(subprocess.run, ["umount", "-l", folder], check=False, timeout=30)

    def test_a_frames_redirect_is_cancelled_and_not_handed_over(self):
        self.mount_read_only(self.dirs["XDG_CACHE_HOME"])
        temporary = os.path.join(self.folder, "tmp")
        self.mount_read_only(temporary)
        env = self.environment()
        env["TMPDIR"] = temporary
        self.portal.control(routes())
        self.start_shell(env=env)
        self.wait_for_hook()
        self.wait_for_page(DASHBOARD_URL, timeout=START_TIMEOUT)
        self.assertIn(RULES_MISSING, self.shell.stderr())
        self.navigate(FRAMED)
        with self.subTest("while the top-level document stays"):
            self.frame_redirects_seen(5)
            self.round_trip("after-frame-redirects")
            self.assertEqual(self.browser.opened(), [])
            self.assertEqual(self.portal.requests(host="evil.test"), [])
        self.check_top_level_redirects([])
        self.assertEqual(self.portal.requests(host="evil.test"), [])


if __name__ == "__main__":
    unittest.main()
