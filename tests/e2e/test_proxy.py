"""The network as the desktop sets it: the desktop's proxy settings (GNOME's, stored by a keyfile
settings backend in the test's own XDG folders, as the GNOME desktop stores them in dconf)
carry the probe, the web view's pages and the updater's manifest request; the settings'
exceptions are honoured; an unreachable proxy gives the offline page; proxy environment
variables alone still work. And the network coming back while the offline page is shown
brings the dashboard without a click."""

import os
import subprocess
import time
import unittest

from harness import (DASHBOARD_URL, BusClient, PYTHON, START_TIMEOUT, ShellTestCase, read_json_lines, read_line_from,
                     stop_process, wait_until)

OFFLINE_URL = "shell://localhost/offline.html"
PORTAL = "portal.tamvero.test:8443"
UPDATES = "updates.tamvero.test:8443"
PROXY_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "recording_proxy.py")
# No proxy listens here: a port nothing in the test's network namespace serves.
CLOSED_PORT = 9
# GLib's PAC runner (glib-networking-services), and libproxy's JavaScript plugin for it.
PAC_RUNNER = "/usr/libexec/glib-pacrunner"


class RecordingProxy:
    """recording_proxy.py in a process of its own; requests() is what it was asked."""

    def __init__(self, folder):
        self.log_path = os.path.join(folder, "proxy-requests.jsonl")
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen([PYTHON, PROXY_SCRIPT, "--log", self.log_path], stdout=write_end,
                                        start_new_session=True)
        os.close(write_end)
        try:
            line = read_line_from(read_end, START_TIMEOUT, "the proxy's ready line")
        finally:
            os.close(read_end)
        self.port = int(line.split()[1])

    def requests(self):
        return read_json_lines(self.log_path) if os.path.exists(self.log_path) else []

    def connects(self, target):
        return [r for r in self.requests() if r["method"] == "CONNECT" and r["target"] == target]

    def stop(self):
        stop_process(self.process)


def gnome_proxy_settings(port, ignore_hosts=("localhost", "127.0.0.0/8", "::1")):
    """The keyfile of GLib's keyfile settings backend: org.gnome.system.proxy in manual mode."""
    hosts = ", ".join(f"'{h}'" for h in ignore_hosts)
    return (f"[system/proxy]\nmode='manual'\nignore-hosts=[{hosts}]\n\n"
            f"[system/proxy/http]\nhost='127.0.0.1'\nport={port}\n\n"
            f"[system/proxy/https]\nhost='127.0.0.1'\nport={port}\n")


class StartMixin:

    def start_and_wait(self, env, page):
        self.start_shell(env=env)
        self.wait_for_hook()
        self.wait_for_page(page, timeout=START_TIMEOUT)


class ProxyTest(StartMixin, ShellTestCase):

    def setUp(self):
        super().setUp()
        self.proxy = RecordingProxy(self.folder)
        self.addCleanup(self.proxy.stop)

    def desktop_environment(self, keyfile):
        """The shell on a GNOME desktop whose proxy settings are `keyfile`."""
        folder = os.path.join(self.dirs["XDG_CONFIG_HOME"], "glib-2.0", "settings")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "keyfile"), "w", encoding="utf-8") as f:
            f.write(keyfile)
        env = self.environment()
        env["GSETTINGS_BACKEND"] = "keyfile"
        # GLib's GNOME proxy resolver serves GNOME sessions only.
        env["XDG_CURRENT_DESKTOP"] = "GNOME"
        return env

    def wait_for_manifest_connect(self):
        wait_until(lambda: self.proxy.connects(UPDATES), what="the updater's request at the proxy")

    @staticmethod
    def from_shell(request):
        """Whether a tunnel is the shell's own (libcurl's CONNECT carries Proxy-Connection, the web
        view's does not)."""
        return "Proxy-Connection" in request["headers"]

    def tunnels(self, target, shell):
        return [r for r in self.proxy.connects(target) if self.from_shell(r) == shell]

    def report(self, case):
        """Prints the proxy's requests of this case, counted by kind, target and client."""
        counts = {}
        for r in self.proxy.requests():
            key = f"{r['method']} {r['target']} ({'shell' if self.from_shell(r) else 'web view'})"
            counts[key] = counts.get(key, 0) + 1
        print(f"\n  {case}: proxy saw {counts or 'nothing'}", end="")

    def assert_shell_and_web_view_through_proxy(self, manifest_through_proxy):
        # One probe at the portal, and it came through the proxy: one tunnel of the shell's.
        self.assertEqual(len(self.portal.requests(path="/up")), 1)
        self.assertEqual(len(self.tunnels(PORTAL, shell=True)), 1)
        self.assertTrue(self.tunnels(PORTAL, shell=False), "the web view did not use the proxy")
        self.assertEqual(len(self.tunnels(UPDATES, shell=True)), 1 if manifest_through_proxy else 0)
        self.assertEqual(self.tunnels(UPDATES, shell=False), [])
        self.assertNotIn("proxy:", self.shell.stderr())

    def test_desktop_settings_carry_probe_pages_and_manifest(self):
        self.start_and_wait(self.desktop_environment(gnome_proxy_settings(self.proxy.port)), DASHBOARD_URL)
        self.wait_for_manifest_connect()
        self.report("GNOME manual proxy")
        self.assert_shell_and_web_view_through_proxy(manifest_through_proxy=True)

    def test_ignore_hosts_go_direct(self):
        settings = gnome_proxy_settings(self.proxy.port, ("localhost", "127.0.0.0/8", "::1", "portal.tamvero.test"))
        self.start_and_wait(self.desktop_environment(settings), DASHBOARD_URL)
        self.wait_for_manifest_connect()
        self.report("GNOME manual proxy, portal.tamvero.test ignored")
        # The probe and the pages went straight to the portal; the updater's host is not excepted.
        self.assertEqual(len(self.portal.requests(path="/up")), 1)
        self.assertEqual(self.proxy.connects(PORTAL), [])
        self.assertEqual(len(self.tunnels(UPDATES, shell=True)), 1)

    def test_unreachable_proxy_gives_the_offline_page(self):
        self.start_and_wait(self.desktop_environment(gnome_proxy_settings(CLOSED_PORT)), OFFLINE_URL)
        self.report("GNOME manual proxy, nothing listening")
        # The probe could not pass the proxy, so the portal never heard of it.
        self.assertEqual(self.portal.requests(path="/up"), [])
        self.assertEqual(self.portal.requests(prefix="/desktop/"), [])
        self.assertNotIn("proxy:", self.shell.stderr())

    def test_pac_file(self):
        # GNOME's automatic mode: GLib hands the PAC file to glib-pacrunner on the session bus,
        # which the desktop would start on demand; the test's bus starts nothing, so start it.
        pac = os.path.join(self.folder, "proxy.pac")
        with open(pac, "w", encoding="utf-8") as f:
            f.write('function FindProxyForURL(url, host) {\n'
                    '  if (host == "updates.tamvero.test") return "DIRECT";\n'
                    f'  return "PROXY 127.0.0.1:{self.proxy.port}; DIRECT";\n'
                    '}\n')
        env = self.desktop_environment(f"[system/proxy]\nmode='auto'\nautoconfig-url='file://{pac}'\n")
        runner = subprocess.Popen([PAC_RUNNER], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        self.addCleanup(stop_process, runner)
        bus = BusClient(self.bus.address)
        self.addCleanup(bus.close)
        wait_until(lambda: bus.name_owner("org.gtk.GLib.PACRunner"), what="glib-pacrunner on the bus")
        self.start_and_wait(env, DASHBOARD_URL)
        # The PAC file sends the updater straight to its host, and everything else to the proxy.
        self.portal.wait_for_request(path="/desktop/latest.json")
        self.report("GNOME automatic proxy (PAC file)")
        self.assert_shell_and_web_view_through_proxy(manifest_through_proxy=False)

    def test_environment_variables_alone(self):
        # No desktop proxy settings: GLib reads the proxy environment variables.
        env = self.environment()
        env["https_proxy"] = f"http://127.0.0.1:{self.proxy.port}"
        self.start_and_wait(env, DASHBOARD_URL)
        self.wait_for_manifest_connect()
        self.report("https_proxy only")
        self.assert_shell_and_web_view_through_proxy(manifest_through_proxy=True)


class NetworkReturnsTest(StartMixin, ShellTestCase):

    def ip(self, *args):
        return subprocess.run(["ip", *args], capture_output=True, text=True)

    def test_offline_page_turns_into_the_dashboard_when_the_network_returns(self):
        # The sandbox's network namespace has loopback and no default route: GLib's network
        # monitor calls that no network. The portal does not answer either.
        self.assertNotIn("default", self.ip("route", "show").stdout)
        self.portal.control({"up": {"status": 503}})
        self.start_and_wait(None, OFFLINE_URL)
        probes = len(self.portal.requests(path="/up"))

        # The portal is back, but nothing tells the shell: it stays. (An absence has no event to
        # wait for; a second is long enough for a probe to reach the portal.)
        self.portal.control({"up": {"status": 200}})
        time.sleep(1)
        self.assertEqual(self.hook.uri(), OFFLINE_URL)
        self.assertEqual(len(self.portal.requests(path="/up")), probes)

        added = self.ip("route", "add", "default", "dev", "lo")
        if added.returncode != 0:
            self.skipTest(f"cannot change the test's own network namespace: {added.stderr.strip()}")
        self.addCleanup(self.ip, "route", "del", "default", "dev", "lo")
        began = time.monotonic()

        def on_dashboard():
            self.check_running()
            return (self.hook.uri() == DASHBOARD_URL and
                    self.hook.eval("return [location.href, document.readyState]", timeout=2) == [DASHBOARD_URL,
                                                                                              "complete"])
        wait_until(on_dashboard, what="the dashboard without a click")
        print(f"\n  network back: dashboard after {time.monotonic() - began:.1f} s; probes before {probes}, "
              f"after {len(self.portal.requests(path='/up'))}", end="")
        # One more change of the network, now that the dashboard is shown: nothing happens. The
        # wait outlasts the 5 s in which a second report would have been answered late.
        self.ip("addr", "add", "10.255.254.1/32", "dev", "lo")
        self.addCleanup(self.ip, "addr", "del", "10.255.254.1/32", "dev", "lo")
        time.sleep(6)
        self.assertEqual(len(self.portal.requests(path="/up")), probes + 1)
        self.assertEqual(self.hook.uri(), DASHBOARD_URL)


if __name__ == "__main__":
    unittest.main()
