"""A download from an outside host is refused like a navigation there and its address handed to
the system browser, within the same limit as a page's other hand-overs: a few without the user's
gesture in a short time, the rest dropped with one log line; what the user clicks always goes.
The downloads start in a frame: a download link of the top-level document is judged as a
top-level load (test_fail_closed), a frame's becomes a download."""

import json
import unittest

from harness import PORTAL_ORIGIN, ShellTestCase
from test_fail_closed import DROPPED
from test_navigation import OUTSIDE


def in_frame(script):
    """Runs script in the frame of frame.html."""
    return f"document.getElementById('frame').contentWindow.eval({json.dumps(script)}); return null"


class DownloadHandOverTest(ShellTestCase):

    def test_a_page_hands_over_a_few_downloads_on_its_own_and_every_one_the_user_clicks(self):
        window = self.start_shell_on_dashboard()
        self.navigate(PORTAL_ORIGIN + "/pages/frame.html")
        targets = [OUTSIDE + f"/download/attachment?name=loop-{n}.pdf" for n in range(8)]
        # From a frame, whose download links start downloads rather than top-level loads. Past a
        # second after the test's own script, the page's timers carry no user gesture.
        loop = f"""
            setTimeout(async () => {{
                for (const target of {json.dumps(targets)}) {{
                    const a = document.createElement('a');
                    a.href = target; a.download = '';
                    document.body.append(a); a.click(); a.remove();
                    await new Promise(r => setTimeout(r, 500));
                }}
                await fetch('/echo/download-loop-done');
            }}, 1500)"""
        self.hook.eval(in_frame(loop))
        self.portal.wait_for_request(path="/echo/download-loop-done")
        self.hook.eval("await fetch('/echo/after-download-loop'); return null")
        opened = self.browser.opened()
        print(f"\n  handed over from a loop of {len(targets)} downloads: {len(opened)}", end="")
        # The first three that became downloads (the engine may drop one whose navigation the
        # next click replaced before it turned into a download).
        self.assertEqual(len(opened), 3, opened)
        self.assertEqual(opened, sorted(opened, key=targets.index))
        self.assertEqual(self.shell.stderr().splitlines().count(DROPPED), 1, self.shell.stderr())

        clicked = [(f"click-{n}", OUTSIDE + f"/download/attachment?name=click-{n}.pdf") for n in range(4)]
        self.hook.eval(in_frame(f"""
            for (const [id, target] of {json.dumps(clicked)}) {{
                const a = document.createElement('a');
                a.id = id; a.href = target; a.download = ''; a.textContent = id;
                a.style = 'display:inline-block;font-size:20px;margin-right:8px';
                document.body.prepend(a);
            }}"""))
        for n, (link, target) in enumerate(clicked):
            self.click_element(window, f"#{link}", frame="#frame")
            self.assertEqual(self.browser.wait_for(3 + n + 1), opened + [t for _, t in clicked[:n + 1]])
        self.assertEqual(self.shell.stderr().splitlines().count(DROPPED), 1, self.shell.stderr())


if __name__ == "__main__":
    unittest.main()
