"""tamvero-tool on the command line: what each command prints, the files the save commands write
byte for byte, and the exit statuses.

Paths and the build's domains come from the environment that tests/tool/CMakeLists.txt sets:
  TAMVERO_TOOL             the tamvero-tool binary
  TAMVERO_URL_TESTDATA     the URL conformance cases (urltestdata.json)
  TAMVERO_SERVICE_DOMAINS  service domain and maker domain, comma-separated
  TAMVERO_IN_WINDOW_HOSTS  the two outside hosts kept in the window, comma-separated
"""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

TOOL = os.environ.get("TAMVERO_TOOL", "build/tamvero-tool")
URL_TESTDATA = os.environ.get("TAMVERO_URL_TESTDATA", "../data/url/urltestdata.json")
SERVICE, MAKER = os.environ.get("TAMVERO_SERVICE_DOMAINS", "tamvero.test,lunabri.test").split(",")
CHALLENGE_HOST = os.environ.get("TAMVERO_IN_WINDOW_HOSTS", "challenges.cloudflare.com,www.paytr.com").split(",")[0]


def run_tool(*args, stdin=None):
    """Runs tamvero-tool; returns (status, stdout, stderr) as text. Arguments may be bytes."""
    result = subprocess.run([TOOL, *args], input=stdin, capture_output=True, timeout=60)
    return result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8")


def compact(value):
    """One line of compact JSON with UTF-8 text left as it is, as the tool prints it."""
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def verdict(input, href, allowed, navigation, deep_link=None):
    return {"input": input, "href": href, "allowed": allowed, "navigation": navigation, "deep_link": deep_link}


# (input address, the line policy prints for it).
POLICY_CASES = [
    verdict(f"https://portal.{SERVICE}:8443/dashboard", f"https://portal.{SERVICE}:8443/dashboard", True, "window"),
    verdict("https://outside.example/a?b#c", "https://outside.example/a?b#c", False, "browser"),
    verdict(f"http://{SERVICE}/", f"http://{SERVICE}/", False, "browser"),
    verdict(f"https://evil{SERVICE}/", f"https://evil{SERVICE}/", False, "browser"),
    verdict(f"https://{SERVICE}./", f"https://{SERVICE}./", False, "browser"),
    # The parser lowers scheme and host and reads backslashes as slashes.
    verdict(f"HTTPS:\\\\APP.{SERVICE.upper()}\\x", f"https://app.{SERVICE}/x", True, "window"),
    # Tabs and line feeds vanish anywhere in an address, so they cannot split a host.
    verdict(f"https://app.{SERVICE}\t.evil.example/\n", f"https://app.{SERVICE}.evil.example/", False, "browser"),
    verdict(f"https://shop.app.{MAKER}:8443/p", f"https://shop.app.{MAKER}:8443/p", True, "window"),
    verdict(f"https://{CHALLENGE_HOST}/c", f"https://{CHALLENGE_HOST}/c", False, "window"),
    verdict(f"https://sub.{CHALLENGE_HOST}/c", f"https://sub.{CHALLENGE_HOST}/c", False, "browser"),
    verdict("shell://localhost/offline.html", "shell://localhost/offline.html", True, "window"),
    verdict("shell://localhost:8080/", "shell://localhost:8080/", False, "cancel"),
    verdict("mailto:x", "mailto:x", False, "cancel"),
    verdict("not a url", None, False, None),
    verdict("https://exa mple.test/", None, False, None),
    # Deep links: the first "url" pair decides, form-decoded, and must pass the allow test.
    verdict(f"tamvero://open?x=1&url=https%3A%2F%2Fshop.{MAKER}%2Fp%3Fa%3D1+2&url=https://evil.example/",
            f"tamvero://open?x=1&url=https%3A%2F%2Fshop.{MAKER}%2Fp%3Fa%3D1+2&url=https://evil.example/",
            False, "cancel", f"https://shop.{MAKER}/p?a=1%202"),
    verdict("tamvero://open?url=https://evil.example/&url=https://portal.x/",
            "tamvero://open?url=https://evil.example/&url=https://portal.x/", False, "cancel"),
    verdict(f"tamvero://OPEN?url=https://{SERVICE}/", f"tamvero://OPEN?url=https://{SERVICE}/", False, "cancel"),
]


class ToolTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tamvero-tool-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_url_tests(self):
        status, out, err = run_tool("url-tests", URL_TESTDATA)
        self.assertEqual(out.splitlines()[-1], "891 passed, 0 failed", out)
        self.assertEqual(status, 0, err)

        wrong = "http://example.com/a/../b"
        cases = self.write("cases.json", json.dumps([
            "comments are skipped",
            {"input": "HTTP://EXAMPLE.com:80/x", "base": None, "href": "http://example.com/x"},
            {"input": "b", "base": "http://example.com/a/", "href": "http://example.com/a/b"},
            {"input": wrong, "base": None, "href": "http://example.com/a/b", "pathname": "/a/b"},
            {"input": "http://[::1", "base": None, "failure": True},
        ]))
        status, out, _ = run_tool("url-tests", cases)
        self.assertEqual(out.splitlines()[-1], "3 passed, 1 failed", out)
        self.assertIn(wrong, out)
        self.assertNotIn("EXAMPLE", out)
        self.assertNotEqual(status, 0)

        status, _, err = run_tool("url-tests", os.path.join(self.folder, "missing.json"))
        self.assertNotEqual(status, 0)
        self.assertTrue(err)

    def test_policy(self):
        lines = "".join(json.dumps(case["input"]) + "\n" for case in POLICY_CASES)
        status, out, err = run_tool("policy", stdin=lines.encode())
        self.assertEqual(status, 0, err)
        self.assertEqual(out.splitlines(), [compact(case) for case in POLICY_CASES])

        # A line that is not a JSON string is reported and skipped; the rest is still answered.
        status, out, err = run_tool("policy", stdin=b'"mailto:x"\nmailto:x\n"tel:1"\n')
        self.assertEqual(out.splitlines(), [compact(verdict("mailto:x", "mailto:x", False, "cancel")),
                                            compact(verdict("tel:1", "tel:1", False, "cancel"))])
        self.assertIn("line 2", err)
        self.assertEqual(status, 1)

    def test_readers(self):
        # (command, file content or None for no file, the line it prints).
        cases = [
            ("settings", None, "unreadable"),
            ("settings", '{"download_dir": "/home/ayşe/İndirilenler"}', '{"download_dir":"/home/ayşe/İndirilenler"}'),
            ("settings", '{"download_dir": "C:\\\\Users\\\\a"}', '{"download_dir":"C:\\\\Users\\\\a"}'),
            ("settings", ' \t\r\n{"other": [1, {"download_dir": 2}]}\n', "{}"),
            ("settings", '{"download_dir": null}', "{}"),
            ("settings", "[]", "{}"),
            ("settings", '["/a"]', '{"download_dir":"/a"}'),
            ("settings", '["/a", "/b"]', "unreadable"),
            ("settings", '{"download_dir": "/a", "download_dir": "/b"}', "unreadable"),
            ("settings", '\ufeff{}', "unreadable"),
            ("settings", "{} x", "unreadable"),
            ("settings", "", "unreadable"),
            ("settings", '{"download_dir": 5}', "unreadable"),
            ("settings", '"/a"', "unreadable"),
            ("state", None, "unreadable"),
            ("state", '{"last_seen_version": "0.1.4"}', '{"last_seen_version":"0.1.4"}'),
            ("state", '{"pending_notes": "a\\nb\\u0001", "x": null, "pending_version": "0.1.5",'
                      ' "last_seen_version": ""}',
             '{"last_seen_version":"","pending_version":"0.1.5","pending_notes":"a\\nb\\u0001"}'),
            ("state", '{"last_seen_version": "1", "pending_version": null}', '{"last_seen_version":"1"}'),
            ("state", '["0.1.3", null, "n"]', '{"last_seen_version":"0.1.3","pending_notes":"n"}'),
            ("state", "[]", "unreadable"),
            ("state", '["1", null, null, null]', "unreadable"),
            ("state", '{"pending_version": "0.1.4"}', "unreadable"),
            ("state", '{"last_seen_version": null}', "unreadable"),
            ("state", '{"last_seen_version": "1", "pending_notes": 2}', "unreadable"),
            ("state", '{"last_seen_version": "1", "pending_version": "2", "pending_version": "2"}', "unreadable"),
            ("state", '{"last_seen_version": "1"}}', "unreadable"),
        ]
        for command, content, line in cases:
            with self.subTest(command=command, content=content):
                path = os.path.join(self.folder, "absent.json")
                if content is not None:
                    path = self.write("file.json", content)
                status, out, err = run_tool(command, path)
                self.assertEqual((status, out, err), (0, line + "\n", ""))

    def test_writers(self):
        notes = "Hızlı indirme\nDaha az bellek"
        # (command, arguments after DIR, the file it writes, its exact bytes).
        cases = [
            ("settings-save", [], "settings.json", b"{}"),
            ("settings-save", ["C:\\Users\\Ayşe\\İndirilenler"], "settings.json",
             '{\n  "download_dir": "C:\\\\Users\\\\Ayşe\\\\İndirilenler"\n}'.encode()),
            ("settings-save", ['/a "b"\t\x01\x7f'], "settings.json",
             b'{\n  "download_dir": "/a \\"b\\"\\t\\u0001\x7f"\n}'),
            ("state-save", ["0.1.4"], "update-state.json", b'{\n  "last_seen_version": "0.1.4"\n}'),
            ("state-save", ["", "0.1.5"], "update-state.json",
             b'{\n  "last_seen_version": "",\n  "pending_version": "0.1.5"\n}'),
            ("state-save", ["0.1.4", "0.1.5", notes], "update-state.json",
             ('{\n  "last_seen_version": "0.1.4",\n  "pending_version": "0.1.5",\n'
              '  "pending_notes": "Hızlı indirme\\nDaha az bellek"\n}').encode()),
        ]
        for number, (command, args, name, expected) in enumerate(cases):
            with self.subTest(command=command, args=args):
                # A folder that does not exist yet, two levels deep, for half of the cases; an
                # old file with other members for the rest, which the save replaces whole.
                folder = os.path.join(self.folder, f"case-{number}", "config", "app")
                if number % 2:
                    self.write(os.path.join(folder, name), '{"stale": true, "download_dir": "/old"}')
                status, out, err = run_tool(command, folder, *args)
                self.assertEqual((status, out, err), (0, "", ""))
                self.assertEqual(self.read(os.path.join(folder, name)), expected)
                self.assertEqual(os.listdir(folder), [name], "a temporary file was left behind")

        # What the writer wrote, the reader reads back as the same record.
        folder = os.path.join(self.folder, "case-5", "config", "app")
        _, out, _ = run_tool("state", os.path.join(folder, "update-state.json"))
        self.assertEqual(json.loads(out), {"last_seen_version": "0.1.4", "pending_version": "0.1.5",
                                           "pending_notes": notes})

    def test_writer_errors(self):
        blocker = self.write("blocker", "a regular file")
        for command, args in [("settings-save", ["/a"]), ("state-save", ["0.1.4"])]:
            with self.subTest(f"{command} below a regular file"):
                status, out, err = run_tool(command, os.path.join(blocker, "config"), *args)
                self.assertNotEqual(status, 0)
                self.assertEqual(out, "")
                self.assertTrue(err.strip(), "no error text on standard error")
                self.assertEqual(self.read(blocker), b"a regular file")

        with self.subTest("a folder that is not valid UTF-8 leaves the old file"):
            folder = os.path.join(self.folder, "config")
            old = self.write(os.path.join("config", "settings.json"), '{\n  "download_dir": "/old"\n}')
            status, out, err = run_tool("settings-save", folder, b"/home/\xff\xfe")
            self.assertEqual((out, err), ("", "path contains invalid UTF-8 characters\n"))
            self.assertNotEqual(status, 0)
            self.assertEqual(self.read(old), b'{\n  "download_dir": "/old"\n}')


if __name__ == "__main__":
    unittest.main()
