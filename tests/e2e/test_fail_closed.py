"""Guarantees that must hold when something around the shell works against it: pages run in
the engine's sandbox (or the shell says they do not), refused addresses are never requested
even when the navigation rules cannot be stored, a deep link never reaches the local http
form, refused links send no ping, and a page cannot flood the browser with addresses."""

import json
import os
import subprocess
import time
import unittest

from harness import (DASHBOARD_URL, PORTAL_ORIGIN, START_TIMEOUT, ShellTestCase, wait_until,
                     web_processes)
from test_navigation import LINKS_PAGE, LOCAL_HTTP, OUTSIDE, LoopbackListener

UNSANDBOXED = "pencere: korumalı alan kurulamadı, sayfalar korumasız çalışıyor: "
RULES_IN_TEMPORARY = "pencere: gezinme kuralları önbelleğe yazılamadı, geçici dizinde derlendi: "
RULES_MISSING = "pencere: gezinme kuralları kurulamadı: "
DROPPED = "pencere: kullanıcı istemeden tarayıcıya gönderilen adresler bırakılıyor"


def mount(*args):
    subprocess.run(["mount", *args], check=True, capture_output=True, timeout=30)


class SandboxTest(ShellTestCase):

    def test_a_page_process_cannot_see_the_home_folder(self):
        secret = os.path.join(self.dirs["HOME"], "secret.txt")
        with open(secret, "w") as f:
            f.write("not for pages\n")
        self.start_shell_on_dashboard()
        processes = wait_until(lambda: web_processes(self.shell.pid), what="a page process")
        for pid in processes:
            with self.subTest(page_process=pid):
                # The process's own view of the file system: its root, as the kernel shows it.
                root = f"/proc/{pid}/root"
                self.assertTrue(os.path.isdir(root + "/usr/lib"), "not looking into the process's root")
                self.assertFalse(os.path.exists(root + secret), f"{secret} is visible to the page process")
                self.assertFalse(os.path.exists(root + self.dirs["XDG_CONFIG_HOME"]))
        self.assertNotIn(UNSANDBOXED, self.shell.stderr())

    def test_where_the_sandbox_cannot_be_set_up_pages_still_show_and_the_log_says_so(self):
        if os.geteuid() != 0:
            self.skipTest("needs root in the test's mount namespace to replace /usr/bin/bwrap; "
                          "run the end-to-end tests as root (the CI container does)")
        # bubblewrap fails as it does where user namespaces are forbidden: it exits at once.
        script = 'mount --bind /usr/bin/false /usr/bin/bwrap && exec "$@"'
        self.start_shell(binary="unshare",
                         args=["--mount", "--propagation", "private", "sh", "-c", script, "sh",
                               os.environ.get("TAMVERO_E2E_BINARY", "")])
        self.wait_for_hook()
        self.wait_for_page(DASHBOARD_URL, timeout=START_TIMEOUT)
        self.assertEqual(self.hook.eval("return document.body.children.length > 0"), True)
        lines = [line for line in self.shell.stderr().splitlines() if line.startswith(UNSANDBOXED)]
        self.assertEqual(len(lines), 1, self.shell.stderr())
        print("\n  " + lines[0], end="")


class RulesFailClosedTest(ShellTestCase):
    """The compiled navigation rules live in the cache folder; when it refuses them, a refused
    top-level address must still never be requested."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("needs root in the test's mount namespace to mount a full or read-only "
                          "folder; run the end-to-end tests as root (the CI container does)")

    def mount_over(self, folder, options):
        os.makedirs(folder, exist_ok=True)
        mount("-t", "tmpfs", "-o", options, "tmpfs", folder)
        self.addCleanup(subprocess.run, ["umount", "-l", folder], check=False, timeout=30)

    def full_cache(self):
        # The rules' own folder of the cache: a full cache fails the engine's other caches in
        # ways of their own, which are not what this test is about.
        cache = os.path.join(self.dirs["XDG_CACHE_HOME"], "com.tamvero.desktop", "content-rules")
        self.mount_over(cache, "size=8k,mode=0755")
        filler = os.open(os.path.join(cache, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while True:
                os.write(filler, b"\0" * 1024)
        except OSError:
            pass
        finally:
            os.close(filler)

    def read_only_cache(self):
        self.mount_over(self.dirs["XDG_CACHE_HOME"], "ro")

    def check_refused_address_is_never_requested(self, env, expected_line):
        self.start_shell(env=env)
        self.wait_for_hook()
        self.wait_for_page(DASHBOARD_URL, timeout=START_TIMEOUT)
        self.navigate(LINKS_PAGE)
        target = OUTSIDE + f"/echo/rules-{time.monotonic_ns()}"
        self.hook.eval(f"location.assign({json.dumps(target)}); return null")
        self.assertEqual(self.browser.wait_for(1), [target])
        self.hook.eval("await fetch('/echo/after-refused'); return null")
        self.assertEqual(self.hook.uri(), LINKS_PAGE)
        self.assertEqual(self.portal.requests(host="evil.test"), [])
        lines = [line for line in self.shell.stderr().splitlines() if line.startswith("pencere: gezinme")]
        self.assertEqual(len(lines), 1, self.shell.stderr())
        self.assertTrue(lines[0].startswith(expected_line), lines[0])
        print("\n  " + lines[0], end="")

    def test_a_full_cache_folder(self):
        self.full_cache()
        before = set(os.listdir("/tmp"))
        self.check_refused_address_is_never_requested(self.environment(), RULES_IN_TEMPORARY)
        # The private folder goes once the rules are loaded from it.
        left = [n for n in set(os.listdir("/tmp")) - before if n.startswith("tamvero-content-rules-")]
        self.assertEqual(left, [])

    def test_a_read_only_cache_folder(self):
        self.read_only_cache()
        self.check_refused_address_is_never_requested(self.environment(), RULES_IN_TEMPORARY)

    def test_a_read_only_cache_and_temporary_folder(self):
        self.read_only_cache()
        temporary = os.path.join(self.folder, "tmp")
        self.mount_over(temporary, "ro")
        env = self.environment()
        env["TMPDIR"] = temporary
        self.check_refused_address_is_never_requested(env, RULES_MISSING)


class OutsideHostsHearNothingTest(ShellTestCase):

    def test_a_deep_link_to_the_local_http_form_opens_nothing(self):
        listener = LoopbackListener(80)
        self.addCleanup(listener.stop)
        window = self.start_shell_on_dashboard()
        before = self.hook.call("Navigations", None, "(a(sx))")[0]
        link = "tamvero://open?url=" + LOCAL_HTTP.replace(":", "%3A").replace("/", "%2F") + "%2Foffline.html"
        first = self.shell
        again = self.start_shell(args=[link])
        self.shell = first
        self.assertEqual(again.wait_exit(), 0, again.stderr())
        self.hook.eval("await fetch('/echo/after-deep-link'); return null")
        self.assertEqual(self.hook.call("Navigations", None, "(a(sx))")[0], before)
        self.assertEqual(listener.connections(), 0, "the deep link reached port 80")
        self.assertEqual(self.browser.opened(), [])
        self.x.close(window)

    def test_a_refused_link_sends_no_ping(self):
        window = self.start_shell_on_dashboard()
        self.navigate(LINKS_PAGE)
        target = OUTSIDE + "/echo/pinged-link"
        self.hook.eval(f"""
            const a = document.createElement('a');
            a.id = 'pinging'; a.href = {json.dumps(target)}; a.textContent = 'ping';
            a.setAttribute('ping', {json.dumps(PORTAL_ORIGIN + '/__beacon/ping')} + ' ' +
                                   {json.dumps(OUTSIDE + '/__beacon/ping')});
            a.style = 'display:block;font-size:40px';
            document.body.prepend(a);
            return null""")
        self.click_element(window, "#pinging")
        self.assertEqual(self.browser.wait_for(1), [target])
        self.hook.eval("await fetch('/echo/after-ping'); return null")
        self.assertEqual(self.portal.requests(prefix="/__beacon/ping"), [])

    def test_a_page_hands_over_a_few_addresses_on_its_own_and_every_one_the_user_clicks(self):
        window = self.start_shell_on_dashboard()
        self.navigate(LINKS_PAGE)
        targets = [OUTSIDE + f"/echo/loop-{n}" for n in range(10)]
        # The page goes to the next address once the test has seen the last one settled (it
        # sets window.loopStep): an address the page replaces before the engine has started to
        # load it is never a load, and nothing hands it over. Past a second after the test's
        # own script, the page's timers carry no user gesture.
        self.hook.eval(f"""
            window.loopStep = 0;
            setTimeout(async () => {{
                for (const [n, target] of {json.dumps(targets)}.entries()) {{
                    location.assign(target);
                    while (window.loopStep <= n) await new Promise(r => setTimeout(r, 50));
                }}
                await fetch('/echo/loop-done');
            }}, 1500);
            return null""")
        for n in range(len(targets)):
            if n < 3:
                self.browser.wait_for(n + 1)
            elif n == 3:
                wait_until(lambda: DROPPED in self.shell.stderr(), what="the hand-overs to be dropped")
            self.hook.eval(f"window.loopStep = {n + 1}; return null")
        self.portal.wait_for_request(path="/echo/loop-done")
        self.hook.eval("await fetch('/echo/after-loop'); return null")
        self.assertEqual(self.browser.opened(), targets[:3])
        self.assertEqual(self.shell.stderr().splitlines().count(DROPPED), 1, self.shell.stderr())

        clicked = [OUTSIDE + f"/echo/click-{n}" for n in range(5)]
        self.hook.eval(f"""
            for (const [n, target] of {json.dumps(clicked)}.entries()) {{
                const a = document.createElement('a');
                a.id = 'click-' + n; a.href = target; a.textContent = 'link ' + n;
                a.style = 'display:block;font-size:30px';
                document.body.prepend(a);
            }}
            return null""")
        for n in range(len(clicked)):
            self.click_element(window, f"#click-{n}")
            self.assertEqual(self.browser.wait_for(3 + n + 1), targets[:3] + clicked[:n + 1])
        self.assertEqual(self.portal.requests(host="evil.test"), [])


if __name__ == "__main__":
    unittest.main()
