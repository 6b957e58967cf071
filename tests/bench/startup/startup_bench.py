"""Start-up benchmark: the shell against the floor, a bare WebKitGTK window of the same size
(floor_window.c), both loading the demo portal's dashboard over HTTPS. Run by `make bench`
inside tests/e2e/sandbox, which gives the demo host names and trusts the demo root.

For each program, after one warm-up run each, the runs alternate (shell, floor, shell, ...) and
each one measures, from the moment the process is started:
  request  the portal receives GET /dashboard
  load     the dashboard's load event (the page sends a beacon; the portal runs --load-beacon)
and, a second after the load, the proportional set size (PSS) of the program's whole process
tree (its web and network processes included) and of its main process alone. It prints the
median and range of each and the ratio shell / floor. Figures, not assertions: nothing here fails on a slow machine.
The floor runs a second time in each turn with its page processes sandboxed as the shell's are
("floor+sandbox"): the shell's ratio to it tells how much of the gap to the floor is the sandbox's.

After the runs it prints where the main process's memory goes, shell beside floor, from the last
run of each: PSS by mapping (the heap and anonymous memory, the thread stacks, each library), and
the number of threads. For the shell it also gives exec -> the main window's creation (its test
hook's record), so that the start splits into before the window and after it. Then it times the hand-over of a deep link by a second launch to the
running shell (tests/bench/bench_handover.py, exec to the shell's navigation request).

It ends with the figures beside the targets and beside the figures before: those of
TAMVERO_BENCH_BEFORE when it names another build's `tamvero` (an older commit's, built with the
same demo-pki and demo-release folders), which then runs in the same turns, else the recorded
ones (BEFORE).

Environment: TAMVERO_BENCH_SHELL, TAMVERO_BENCH_FLOOR (the two programs), TAMVERO_BENCH_BUILD_DIR
(for demo-pki), TAMVERO_BENCH_RUNS (runs each, default 9, at least 7), TAMVERO_BENCH_UP_DELAY
(seconds the portal's health address waits before it answers, default 0: a portal across the
internet rather than on this machine; only the shell asks that address).
"""

import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
os.environ.setdefault("TAMVERO_E2E_BUILD_DIR", os.environ.get("TAMVERO_BENCH_BUILD_DIR", ""))

import harness  # noqa: E402

DASHBOARD = harness.DASHBOARD_URL
SANDBOXED_FLOOR = "floor+sandbox"
SETTLE = 1.0          # seconds between the load event and the memory reading
RUN_TIMEOUT = 30.0


def process_tree(root):
    """The pid and every descendant of it."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(name))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


# An anonymous read-write mapping of the default stack size less its guard page is a thread's
# stack (glibc maps them so); the other anonymous memory is the heap's: malloc's arenas, GLib's and the
# engine's allocators.
THREAD_STACK_KIB = 8192
HANDOVER_ROUNDS = 20
# The figures before the requests' process was started without a copy of the shell and the
# update check ran at a lower priority (commit f1786d1, `make bench` with 25 runs each, in the same
# turns as the change's, load 1.9 falling to 1.1): the differences to the floors.
BEFORE = {"load": 1.17, "load-sandboxed": 1.13, "tree": -5.5, "main": 1.0, "hand-over": "12.0 ms"}
TARGETS = {"load": "<= 1.00x within noise", "tree": "<= +3 MiB", "main": "<= +5 MiB", "hand-over": "<= 50 ms"}


def pss_by_mapping(pid):
    """{group: PSS in KiB} of one process: each file mapped (by name), the heap and anonymous
    memory, the thread stacks; and its number of threads."""
    groups, name, size = {}, None, 0
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                fields = line.split()
                if "-" in fields[0] and len(fields) >= 5 and not fields[0].endswith(":"):
                    start, end = (int(x, 16) for x in fields[0].split("-"))
                    size = (end - start) // 1024
                    path = fields[5] if len(fields) > 5 else ""
                    if path.startswith("/"):
                        name = os.path.basename(path)
                    elif path in ("", "[heap]"):
                        rw = fields[1].startswith("rw")
                        name = "(thread stacks)" if rw and THREAD_STACK_KIB - 4 <= size <= THREAD_STACK_KIB and not path else "(heap, anonymous)"
                    else:
                        name = path
                elif fields[0] == "Pss:" and name is not None:
                    groups[name] = groups.get(name, 0) + int(fields[1])
        with open(f"/proc/{pid}/status") as f:
            threads = next(int(line.split()[1]) for line in f if line.startswith("Threads:"))
    except (OSError, StopIteration):
        return {}, 0
    return groups, threads


class Bench:
    def __init__(self, folder, programs):
        self.folder = folder
        self.programs = programs
        self.xvfb = harness.Xvfb(os.path.join(folder, "xvfb.log"))
        self.bus = harness.SessionBus(folder)
        self.portal = harness.Portal(folder, ("--load-beacon", "--up-delay",
                                              os.environ.get("TAMVERO_BENCH_UP_DELAY", "0")))
        # One set of home folders per program, kept across its runs: warm starts, as a user has.
        self.dirs = {name: harness.make_private_dirs(os.path.join(folder, name)) for name in programs}
        self.last_mappings = {}

    def stop(self):
        self.portal.stop()
        self.bus.stop()
        self.xvfb.stop()

    def requests_after(self, path, since):
        return [r for r in self.portal.requests(path=path) if r["time"] >= since]

    def run_once(self, name):
        env = harness.base_environment(self.dirs[name])
        env["DISPLAY"] = self.xvfb.display
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        command = self.programs[name]
        started, started_monotonic = time.time(), time.monotonic()
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            deadline = time.monotonic() + RUN_TIMEOUT
            while not self.requests_after("/__beacon/load", started):
                if time.monotonic() > deadline or process.poll() is not None:
                    raise RuntimeError(f"{name}: no load beacon (exit status {process.poll()})")
                time.sleep(0.01)
            request = self.requests_after("/dashboard", started)[0]["time"] - started
            load = self.requests_after("/__beacon/load", started)[0]["time"] - started
            time.sleep(SETTLE)
            memory = pss_kib(process_tree(process.pid))
            own = pss_kib([process.pid])
            self.last_mappings[name] = pss_by_mapping(process.pid)
            window = self.window_created(started_monotonic) if name != "floor" else float("nan")
        finally:
            harness.stop_process(process)
        return request * 1000, load * 1000, memory / 1024, own / 1024, window

    def window_created(self, started_monotonic):
        """Milliseconds from exec to the main window's creation, from the test hook's navigation
        record (its times are the monotonic clock's); NaN without the hook."""
        try:
            hook = harness.ShellHook(self.bus.address)
            try:
                requests = hook.call("Navigations", None, "(a(sx))")[0]
            finally:
                hook.close()
            return requests[0][1] / 1000 - started_monotonic * 1000
        except Exception:  # a build without the test hook
            return float("nan")


def summary(values, unit, digits=0):
    med = statistics.median(values)
    return f"{med:.{digits}f} {unit} ({min(values):.{digits}f}-{max(values):.{digits}f})"


def main():
    runs = max(7, int(os.environ.get("TAMVERO_BENCH_RUNS", "9")))
    shell = os.environ["TAMVERO_BENCH_SHELL"]
    floor = os.environ["TAMVERO_BENCH_FLOOR"]
    programs = {"shell": [shell], "floor": [floor, DASHBOARD], SANDBOXED_FLOOR: [floor, "--sandbox", DASHBOARD]}
    if os.environ.get("TAMVERO_BENCH_BEFORE"):
        programs = {"before": [os.environ["TAMVERO_BENCH_BEFORE"]], **programs}
    folder = tempfile.mkdtemp(prefix="tamvero-bench-")
    load_before = os.getloadavg()
    bench = Bench(folder, programs)
    results = {name: [] for name in programs}
    try:
        for name in programs:  # warm-up, not counted
            bench.run_once(name)
        for i in range(runs):
            order = list(programs) if i % 2 == 0 else list(reversed(programs))
            for name in order:
                results[name].append(bench.run_once(name))
    finally:
        bench.stop()
        shutil.rmtree(folder, ignore_errors=True)
    load_after = os.getloadavg()
    mappings = bench.last_mappings

    print(f"start-up: {runs} runs each after one warm-up, alternating; {os.cpu_count()} CPUs, "
          f"load average {load_before[0]:.2f} before, {load_after[0]:.2f} after")
    print(f"{'':14} {'exec -> main window':>24} {'exec -> dashboard request':>28} {'exec -> load event':>28}"
          f" {'PSS of the process tree':>28} {'of the main process':>28}")
    medians = {}
    for name, rows in results.items():
        request, load, memory, own, window = zip(*rows)
        medians[name] = [statistics.median(column) for column in (request, load, memory, own)]
        shown = summary(window, "ms") if not name.startswith("floor") else "-"
        print(f"{name:14} {shown:>24} {summary(request, 'ms'):>28} {summary(load, 'ms'):>28}"
              f" {summary(memory, 'MiB', 1):>28} {summary(own, 'MiB', 1):>28}")
    for floor_name in ("floor", SANDBOXED_FLOOR):
        f = medians[floor_name]
        for name in [n for n in programs if not n.startswith("floor")]:
            s = medians[name]
            print(f"{name + '/' + floor_name:22} {'':>16} {s[0] / f[0]:>27.2f}x {s[1] / f[1]:>27.2f}x"
                  f" {s[2] - f[2]:>+24.1f} MiB {s[3] - f[3]:>+24.1f} MiB")
    print_mappings(mappings)
    handover = hand_over()
    print(f"hand-over: {handover}")
    print_against_targets(medians, handover)
    print(json.dumps({"runs": runs, "load_average": [load_before[0], load_after[0]], "results": results}))


def print_against_targets(medians, handover):
    """Now beside before and the targets: the load-event ratio and the PSS differences to the floor,
    and for the record the load-event ratio to the sandboxed floor (no target of its own)."""
    f, s, sf = medians["floor"], medians["shell"], medians[SANDBOXED_FLOOR]
    now = {"load": f"{s[1] / f[1]:.2f}x", "load-sandboxed": f"{s[1] / sf[1]:.2f}x", "tree": f"{s[2] - f[2]:+.1f} MiB",
           "main": f"{s[3] - f[3]:+.1f} MiB",
           "hand-over": (lambda m: m.group(1) + " ms" if m else "failed")(re.match(r"median ([\d.]+) ms", handover))}
    if "before" in medians:
        b = medians["before"]
        before = {"load": f"{b[1] / f[1]:.2f}x", "load-sandboxed": f"{b[1] / sf[1]:.2f}x",
                  "tree": f"{b[2] - f[2]:+.1f} MiB", "main": f"{b[3] - f[3]:+.1f} MiB", "hand-over": "-"}
        source = "this run"
    else:
        before = {"load": f"{BEFORE['load']:.2f}x", "load-sandboxed": f"{BEFORE['load-sandboxed']:.2f}x",
                  "tree": f"{BEFORE['tree']:+.1f} MiB", "main": f"{BEFORE['main']:+.1f} MiB",
                  "hand-over": BEFORE["hand-over"]}
        source = "recorded, f1786d1"
    names = {"load": "exec -> load event / floor", "load-sandboxed": "exec -> load event / floor+sandbox",
             "tree": "PSS of the tree - floor", "main": "PSS of the main process - floor", "hand-over": "hand-over median"}
    print(f"{'':36} {'before (' + source + ')':>24} {'now':>12} {'target':>22}")
    for key, name in names.items():
        print(f"{name:36} {before[key]:>24} {now[key]:>12} {TARGETS.get(key, '-'):>22}")


def print_mappings(mappings, rows=14):
    """The main process's PSS by mapping, shell beside floor, largest differences first."""
    (shell, shell_threads), (floor, floor_threads) = mappings["shell"], mappings["floor"]
    print(f"main process PSS by mapping (last run; threads: shell {shell_threads}, floor {floor_threads})")
    names = sorted(set(shell) | set(floor), key=lambda n: -abs(shell.get(n, 0) - floor.get(n, 0)))
    for n in names[:rows]:
        a, b = shell.get(n, 0) / 1024, floor.get(n, 0) / 1024
        print(f"  {n[:40]:40} {a:7.1f} MiB {b:7.1f} MiB {a - b:+7.1f} MiB")
    rest = sum(shell.get(n, 0) - floor.get(n, 0) for n in names[rows:]) / 1024
    print(f"  {'(the rest)':40} {'':23} {rest:+7.1f} MiB")


def hand_over():
    """The hand-over benchmark's median line, run in this same sandbox."""
    script = os.path.join(os.path.dirname(HERE), "bench_handover.py")
    done = subprocess.run([sys.executable, script, str(HANDOVER_ROUNDS)], cwd=os.path.join(SOURCE_DIR, "tests", "e2e"),
                          env=dict(os.environ, TAMVERO_E2E_BINARY=os.path.abspath(os.environ["TAMVERO_BENCH_SHELL"])),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    lines = done.stdout.decode(errors="replace").splitlines()
    found = [line for line in lines if line.startswith("exec to the running shell's navigation request")]
    return found[0].split(": ", 1)[1] if found else "failed:\n" + "\n".join(lines[-20:])


if __name__ == "__main__":
    main()
