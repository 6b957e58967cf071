"""Benchmark, not a test: the shell's memory while a 200 MB download streams into the chosen
folder, and the download's throughput against `curl` fetching the same file from the same demo
portal in the same run. Prints figures; asserts nothing about them.

Runs inside the end-to-end sandbox (host names, demo root), from the build tree:

  tests/e2e/sandbox build/demo-pki/root.pem -- env TAMVERO_E2E_BUILD_DIR=$PWD/build \\
      /usr/bin/python3 tests/bench/bench_download.py [SIZE_MB]
"""

import hashlib
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import harness  # noqa: E402
from harness import DASHBOARD_URL, PKI_DIR, PORTAL_ORIGIN, FileManager, NotificationServer  # noqa: E402

SAMPLE_INTERVAL = 0.02


def rss_kib(pid):
    """Resident memory of a process in KiB, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def children_named(pid, fragment):
    """Direct children of pid whose command name contains fragment (WebKit's helper processes)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == pid and fragment in name:
            found.append(int(entry))
    return found


def expected_digest(name, size):
    digest = hashlib.sha256()
    for chunk in harness._demo_portal_module().download_chunks(name, 0, size):
        digest.update(chunk)
    return digest.hexdigest()


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


class DownloadBench(harness.ShellTestCase):
    size = 200 << 20

    def runTest(self):  # noqa: N802 - unittest's name
        pass

    def measure(self):
        NotificationServer(self.bus.address, self.folder)
        FileManager(self.bus.address, self.folder)
        target = os.path.join(self.dirs["HOME"], "İndirmeler")
        os.makedirs(target)
        os.makedirs(self.config_dir)
        with open(os.path.join(self.config_dir, "settings.json"), "w", encoding="utf-8") as f:
            f.write(json.dumps({"download_dir": target}, ensure_ascii=False))
        shell = self.start_shell()
        self.wait_for_hook()
        self.wait_for_page(DASHBOARD_URL, timeout=harness.START_TIMEOUT)
        time.sleep(2)  # let the start settle before the baseline (a measurement, not a test wait)
        network = children_named(shell.pid, "Network")
        baseline = rss_kib(shell.pid)
        network_baseline = rss_kib(network[0]) if network else None

        name = "buyuk.bin"
        url = f"{PORTAL_ORIGIN}/download/octet/{name}?size={self.size}"
        path = os.path.join(target, name)
        started = time.monotonic()
        self.hook.eval(f"location.assign({json.dumps(url)}); return null")
        peak, network_peak = baseline, network_baseline
        deadline = started + 600
        while time.monotonic() < deadline:
            peak = max(peak, rss_kib(shell.pid) or 0)
            if network:
                network_peak = max(network_peak or 0, rss_kib(network[0]) or 0)
            if os.path.exists(path) and os.path.getsize(path) == self.size and not os.path.exists(path + ".wkdownload"):
                break
            time.sleep(SAMPLE_INTERVAL)
        shell_seconds = time.monotonic() - started

        curl_file = os.path.join(self.folder, "curl.bin")
        started = time.monotonic()
        subprocess.run(["curl", "--silent", "--show-error", "--fail", "--cacert", os.path.join(PKI_DIR, "root.pem"),
                        "-o", curl_file, url], check=True)
        curl_seconds = time.monotonic() - started

        expected = expected_digest(name, self.size)
        megabytes = self.size / (1 << 20)
        print(f"download size: {megabytes:.0f} MiB; file intact: shell {file_digest(path) == expected}, "
              f"curl {file_digest(curl_file) == expected}")
        print(f"shell (UI process) RSS: before {baseline / 1024:.1f} MiB, peak while streaming "
              f"{peak / 1024:.1f} MiB, growth {(peak - baseline) / 1024:.1f} MiB")
        if network:
            print(f"WebKit network process RSS: before {network_baseline / 1024:.1f} MiB, peak "
                  f"{network_peak / 1024:.1f} MiB, growth {(network_peak - network_baseline) / 1024:.1f} MiB")
        print(f"throughput: shell {megabytes / shell_seconds:.1f} MiB/s ({shell_seconds:.2f} s, click to file in "
              f"place), curl {megabytes / curl_seconds:.1f} MiB/s ({curl_seconds:.2f} s); shell/curl "
              f"{curl_seconds / shell_seconds:.2f}")


def main():
    bench = DownloadBench()
    if len(sys.argv) > 1:
        bench.size = int(sys.argv[1]) << 20
    bench.setUp()
    try:
        bench.measure()
    finally:
        bench.doCleanups()


if __name__ == "__main__":
    main()
