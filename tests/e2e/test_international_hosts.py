"""International host names: the shell's URL parser against the web view's own, in the running
window. The parser follows the URL Standard (UTS #46 of Unicode 15.1 and later); the engine,
WebKitGTK 2.50 on ICU 72, lags it on a few names. Each disagreement is listed here, and none may
let the shell hand the engine an address that the engine then loads on another host."""

import json
import os
import subprocess
import unittest

from harness import BUILD_DIR, ShellTestCase

TOOL = os.path.join(BUILD_DIR, "tamvero-tool")

# Addresses whose host both parsers must read the same way.
AGREED = [
    "https://faß.de/", "https://☕.example/", "https://ÄÖÜ.tamvero.test/", "https://bücher.example/",
    "https://日本語。ＪＰ/", "https://ab--ü.example/", "https://ü-.example/", "https://xn--tda.example/",
    "https://XN--TDA.example/", "https://xn--ls8h.example/", "https://ä.xn--tda/",
    "https://a\u200cb.example/", "https://\u05d0a.example/", "https://ä.xn--zz/", "https://ä.xn--/",
    "https://ä.xn--xn---tda/", "https://xn--ü.example/", "https://app.tamvero.com%00%C3%A4.evil.example/",
    "https://ä\u1806.example/",
]

# The web view's disagreements with the standard: address -> (the shell's host, the engine's host),
# None where that side refuses the address.
DISAGREEMENTS = {
    # ICU 72's table maps U+1E9E to "ss"; the standard keeps the sharp s.
    "https://ẞ.example/": ("xn--zca.example", "ss.example"),
    "https://ẞ.tamvero.test/": ("xn--zca.tamvero.test", "ss.tamvero.test"),
    # Disallowed in ICU 72's table, mapped or ignored in the standard's.
    "https://Ӏ.example/": ("xn--s5a.example", None),
    "https://look\u180eout.net/": ("lookout.net", None),
    "https://Ⴀ.example/": ("xn--rkj.example", None),
    # The engine checks "xn--" labels of ASCII hosts too; the standard only lowercases them.
    "https://xn--a.example/": ("xn--a.example", None),
    "https://a.xn--zz/": ("a.xn--zz", None),
    "https://xn--.example/": ("xn--.example", None),
    "https://xn--u-ccb.example/": ("xn--u-ccb.example", None),
}

ENGINE_HOSTS = """
    return {inputs}.map(input => {{ try {{ return new URL(input).host; }} catch (e) {{ return null; }} }})"""


def shell_parse(addresses):
    """The shell's own reading of each address (tamvero-tool policy): its href and host, or None."""
    lines = "".join(json.dumps(a) + "\n" for a in addresses)
    out = subprocess.run([TOOL, "policy"], input=lines, capture_output=True, text=True, check=True).stdout
    verdicts = [json.loads(line) for line in out.splitlines()]
    return [v["href"] for v in verdicts], [v["allowed"] for v in verdicts]


def host_of(href):
    return None if href is None else href.split("/")[2]


class InternationalHostsTest(ShellTestCase):

    def engine_hosts(self, addresses):
        return self.hook.eval(ENGINE_HOSTS.format(inputs=json.dumps(addresses)))

    def test_the_shell_and_the_web_view_read_hosts_alike_except_where_listed(self):
        self.start_shell_on_dashboard()
        addresses = AGREED + list(DISAGREEMENTS)
        hrefs, allowed = shell_parse(addresses)
        ours = [host_of(h) for h in hrefs]
        engine = self.engine_hosts(addresses)
        for address, mine, theirs in zip(addresses, ours, engine):
            with self.subTest(address=address):
                expected = DISAGREEMENTS.get(address, (mine, mine))
                self.assertEqual((mine, theirs), expected)
                if address in DISAGREEMENTS:
                    print(f"\n  {address!a}: shell {mine}, web view {theirs}", end="")

        # The shell hands the engine its own serialisation (ASCII hosts only); the engine reads
        # it as the same host or refuses it, never as another host.
        parsed = [h for h in hrefs if h is not None]
        for href, theirs in zip(parsed, self.engine_hosts(parsed)):
            with self.subTest(href=href):
                self.assertIn(theirs, (host_of(href), None))

        # Where both read an address, the policy's verdict does not depend on whose reading it
        # judges (the navigation hook judges the engine's).
        pairs = [(address, verdict, href.replace(host_of(href), theirs, 1))
                 for address, href, theirs, verdict in zip(addresses, hrefs, engine, allowed)
                 if href is not None and theirs is not None]
        _, engine_verdicts = shell_parse([engine_href for _, _, engine_href in pairs])
        for (address, verdict, _), engine_verdict in zip(pairs, engine_verdicts):
            with self.subTest(verdict_of=address):
                self.assertEqual(engine_verdict, verdict)

        # A loaded address outside the shell's world is refused and handed to the browser as
        # the engine wrote it.
        self.hook.eval("location.assign('https://ẞ.example/idn'); return null")
        self.assertEqual(self.browser.wait_for(1), ["https://ss.example/idn"])


if __name__ == "__main__":
    unittest.main()
