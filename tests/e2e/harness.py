"""End-to-end harness: runs the real shell under Xvfb with a private session bus against the
demo portal, and watches what it does.

Each test gets its own folder with HOME and the XDG folders, its own X server, session bus and
portal, and a recorder registered as the desktop's default browser. The tests run inside
tests/e2e/sandbox (ctest does that), where the demo host names resolve to loopback and the demo
root is trusted; nothing here touches the machine's own files.

Paths come from the environment that tests/e2e/CMakeLists.txt sets:
  TAMVERO_E2E_BINARY     the shell
  TAMVERO_E2E_BUILD_DIR  the demo/test build tree (its demo-pki folder holds the certificates)
  TAMVERO_E2E_SOURCE_DIR the source tree (the demo portal lives in tools/demo_portal)
  TAMVERO_E2E_ARTIFACTS  where screenshots, logs and standard error of each test are kept
  TAMVERO_E2E_VERSION    the build's version (project() in CMakeLists.txt)
  TAMVERO_E2E_DISPLAY    "wayland" runs the shell under weston's headless compositor with GDK's
                         Wayland backend instead of Xvfb (the Wayland set of ctest)

Under Wayland no client may read another's windows, so the harness asks the compositor (weston's
debug protocol: its scene graph names each window's process, title and application id) and the
shell's test hook (the size and the state flags the compositor configured) instead.
"""

import importlib.util
import json
import os
import re
import select
import shutil
import signal
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from Xlib import X, Xatom, display as xdisplay, protocol  # noqa: E402
from Xlib.ext import xtest  # noqa: E402
from Xlib.error import XError  # noqa: E402

SOURCE_DIR = os.environ.get("TAMVERO_E2E_SOURCE_DIR",
                            os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BUILD_DIR = os.environ.get("TAMVERO_E2E_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
BINARY = os.environ.get("TAMVERO_E2E_BINARY", os.path.join(BUILD_DIR, "tamvero"))
ARTIFACTS = os.environ.get("TAMVERO_E2E_ARTIFACTS", os.path.join(BUILD_DIR, "e2e-artifacts"))
PKI_DIR = os.path.join(BUILD_DIR, "demo-pki")
PORTAL_SCRIPT = os.path.join(SOURCE_DIR, "tools", "demo_portal", "portal.py")
PYTHON = "/usr/bin/python3"

# The display system of this run: "x11" (Xvfb) or "wayland" (headless weston).
DISPLAY_SYSTEM = os.environ.get("TAMVERO_E2E_DISPLAY", "x11")
ON_WAYLAND = DISPLAY_SYSTEM == "wayland"


def x11_only(reason):
    """Skips a test, or a class of them, in the Wayland run, saying why it needs X11."""
    return unittest.skipIf(ON_WAYLAND, f"X11 only: {reason}")


def project_version():
    """The version the shell was built with: from ctest, or else from project() in CMakeLists.txt."""
    if os.environ.get("TAMVERO_E2E_VERSION"):
        return os.environ["TAMVERO_E2E_VERSION"]
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(tamvero VERSION (\S+)", f.read()).group(1)


VERSION = project_version()

PORTAL_ORIGIN = "https://portal.tamvero.test:8443"
DASHBOARD_URL = PORTAL_ORIGIN + "/dashboard"
PORTAL_PORT = 8443
USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              f"Chrome/126.0.0.0 Safari/537.36 Edg/126.0.0.0 LunabriShell/tamvero/desktop/{VERSION}")

HOOK_NAME = "com.tamvero.desktop"
HOOK_PATH = "/com/tamvero/desktop/Test"
HOOK_INTERFACE = "com.tamvero.desktop.Test"

# Deadlines. Generous because CI shares two cores between the shell, its web processes and Xvfb;
# a passing run never waits them out.
START_TIMEOUT = 60
STEP_TIMEOUT = 20


def _demo_portal_module():
    spec = importlib.util.spec_from_file_location("demo_portal", PORTAL_SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def download_bytes(name, size, start=0):
    """The bytes the demo portal sends for a /download/ file of this name and size."""
    return b"".join(_demo_portal_module().download_chunks(name, start, size))


class Timeout(AssertionError):
    pass


class GaveUp(AssertionError):
    """Raised by a wait_until predicate when waiting longer cannot help (the shell has exited)."""


def wait_until(predicate, timeout=STEP_TIMEOUT, what="condition", interval=0.05):
    """Polls predicate until it returns a true value, and returns that value. An exception from
    the predicate counts as "not yet"; the last one is named if the deadline passes."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except GaveUp:
            raise
        except Exception as error:  # noqa: BLE001 - any other failure means "not yet"
            last_error = error
        if time.monotonic() >= deadline:
            detail = f"; last error: {last_error!r}" if last_error else ""
            raise Timeout(f"timed out after {timeout} s waiting for {what}{detail}")
        time.sleep(interval)


def read_line_from(fd, timeout, what):
    """Reads one line from a pipe, with a deadline."""
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            raise Timeout(f"timed out after {timeout} s waiting for {what}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            chunk = os.read(fd, 4096)
            if not chunk:
                raise AssertionError(f"{what}: the process closed its output early: {data!r}")
            data += chunk
    return data.split(b"\n", 1)[0].decode()


def stop_process(process, timeout=10):
    """Ends a process we started (and its process group when it leads one)."""
    if process is None or process.poll() is not None:
        return
    try:
        if os.getpgid(process.pid) == process.pid:
            os.killpg(process.pid, signal.SIGTERM)
        else:
            process.terminate()
    except ProcessLookupError:
        return
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.kill()
        process.wait(timeout)


class Xvfb:
    """A private X server. The sandbox gives each test run its own X socket folder; the display
    number is picked above the range desktops use and clear of any lock file, so that the
    server never takes over the lock of a real display."""

    FIRST_DISPLAY = 90

    def __init__(self, log_path):
        self.log = open(log_path, "wb")
        for number in range(self.FIRST_DISPLAY, self.FIRST_DISPLAY + 200):
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            if self._start(number):
                self.display = f":{number}"
                return
        raise AssertionError("no free X display number")

    def _start(self, number):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        os.close(write_end)
        try:
            read_line_from(read_end, START_TIMEOUT, "Xvfb to start")
            return True
        except AssertionError:
            # It lost a race for the number to another server; try the next one.
            stop_process(self.process)
            return False
        finally:
            os.close(read_end)

    def stop(self):
        stop_process(self.process)
        self.log.close()


class Weston:
    """A private headless Wayland compositor: weston's headless backend (drawing with pixman, so
    that screenshots show the windows) and its desktop shell, on a socket in the test's own
    runtime folder. --debug opens its debug protocol, through which the harness reads the scene
    graph (the windows on screen and who owns them) and takes screenshots."""

    SOCKET = "wayland-tamvero"
    WIDTH, HEIGHT = 1920, 1080

    def __init__(self, runtime_dir, log_path):
        self.runtime_dir = runtime_dir
        self.socket = self.SOCKET
        self.log = open(log_path, "wb")
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": runtime_dir,
                    "HOME": os.path.dirname(runtime_dir), "LANG": "C.UTF-8"}
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={self.socket}", "--idle-time=0",
             f"--width={self.WIDTH}", f"--height={self.HEIGHT}", "--use-pixman", "--debug"],
            env=self.env, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.client_env = dict(self.env, WAYLAND_DISPLAY=self.socket)

        def ready():
            if self.process.poll() is not None:
                raise GaveUp(f"weston ended with status {self.process.returncode}; see {log_path}")
            return "Output" in self.scene_graph()
        wait_until(ready, START_TIMEOUT, "weston to start")

    def scene_graph(self):
        """weston's description of what it shows, as text."""
        result = subprocess.run(["weston-debug", "scene-graph"], env=self.client_env, capture_output=True,
                                timeout=STEP_TIMEOUT, check=False)
        return result.stdout.decode("utf-8", "replace")

    def screenshot(self, path):
        """The whole output as a PNG file at path (weston-screenshooter writes into its folder)."""
        folder = tempfile.mkdtemp(prefix="shot-", dir=self.runtime_dir)
        try:
            subprocess.run(["weston-screenshooter"], env=self.client_env, cwd=folder, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30, check=False)
            for name in os.listdir(folder):
                shutil.move(os.path.join(folder, name), path)
                break
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def stop(self):
        stop_process(self.process)
        self.log.close()


# One view of weston's scene graph: a top-level window.
_VIEW = re.compile(r"View \d+ \(role xdg_toplevel, PID (\d+), surface ID (\d+), top-level window '(.*)' of "
                   r"(.*), 0x[0-9a-f]+\):\n\s*position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)")


# The black backdrop weston's desktop shell puts behind a full-screen window, by its title and
# application id.
_BACKDROP = re.compile(r"black background surface for top-level window '(.*)' of (.*), 0x[0-9a-f]+\)")


# weston's headless backend has no seat (no keyboard or pointer at all), which no desktop lacks;
# GTK and the engine then complain on standard error each time they look for the keyboard.
SEATLESS_COMPLAINT = "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed"


# A sandboxed page process on Wayland reads the desktop's settings through the desktop portal,
# which the test desktop does not run unless a test starts its fake.
PORTALLESS_COMPLAINT = "Failed to read portal settings: "


def without_seatless_complaints(stderr):
    """A shell's standard error without the messages the seatless, portal-less test desktop
    causes (GLib sets each apart with an empty line before it)."""
    stderr = re.sub(r"\n?\([^()\n]+:\d+\): Gdk-CRITICAL \*\*: [\d:.]+: " + re.escape(SEATLESS_COMPLAINT) + r"\n",
                    "", stderr)
    return re.sub(r"\n?\([^()\n]+:\d+\): Gdk-WARNING \*\*: [\d:.]+: " + re.escape(PORTALLESS_COMPLAINT) + r"[^\n]*\n",
                  "", stderr)


class WaylandWindow:
    """A top-level window as weston shows it: its owner, surface, title, application id and
    where it is on the output (shadows included)."""

    def __init__(self, match):
        self.pid = int(match.group(1))
        self.id = int(match.group(2))
        self.title = match.group(3)
        self.app_id = match.group(4)
        x1, y1, x2, y2 = (int(match.group(n)) for n in range(5, 9))
        self.extent = (x1, y1, x2 - x1, y2 - y1)

    def __eq__(self, other):
        return isinstance(other, WaylandWindow) and other.id == self.id

    def __hash__(self):
        return self.id

    def __repr__(self):
        return f"WaylandWindow(pid={self.pid}, id={self.id}, title={self.title!r})"


class WaylandScreen:
    """The XScreen of a Wayland run. Windows are found in weston's scene graph; the main
    window's size and state come from the shell's test hook (what the compositor configured),
    and closing or resizing it goes through the hook too, as no other client can ask for it.
    Input cannot be injected (weston 10's headless backend has no virtual input), so the tests
    that click or type are X11 only."""

    def __init__(self, weston, hook):
        self.weston = weston
        self.hook = hook

    def windows_of(self, pid):
        """Top-level windows of the process that the compositor shows (a minimised one is not)."""
        return [WaylandWindow(m) for m in _VIEW.finditer(self.weston.scene_graph()) if int(m.group(1)) == pid]

    def wait_for_window(self, pid, timeout=START_TIMEOUT):
        def biggest():
            windows = self.windows_of(pid)
            return max(windows, key=lambda w: w.extent[2] * w.extent[3]) if windows else None
        return wait_until(biggest, timeout, f"a window of process {pid} on the compositor")

    def current(self, window):
        """The window as the compositor shows it now, or None."""
        return next((w for w in self.windows_of(window.pid) if w.id == window.id), None)

    def title(self, window):
        now = self.current(window)
        return now.title if now else window.title

    def wm_class(self, window):
        return (window.app_id,)

    def info(self):
        """The main window's size and state flags, from the test hook."""
        return self.hook.call("WindowInfo", None, "(a{sv})")[0]

    def shows_fullscreen(self, window):
        """Whether weston shows the window full screen: its view covers the output, with the
        black backdrop weston puts behind a full-screen window. Weston changes both when the shell
        has drawn the new state; the hook's flag changes earlier, when the shell takes the
        compositor's configure. A request made between the two is lost (weston 10 compares it
        with the state last drawn, finds nothing to change and sends no configure), so a test
        toggles again only once this has changed."""
        graph = self.weston.scene_graph()
        now = next((WaylandWindow(m) for m in _VIEW.finditer(graph)
                    if int(m.group(1)) == window.pid and int(m.group(2)) == window.id), None)
        return (now is not None and now.extent == (0, 0, Weston.WIDTH, Weston.HEIGHT)
                and (now.title, now.app_id) in {m.groups() for m in _BACKDROP.finditer(graph)})

    def geometry(self, window):
        """(None, None, width, height): Wayland tells no client where a window is."""
        info = self.info()
        return (None, None, info["width"], info["height"])

    def min_size(self, window):
        raise AssertionError("Wayland has no window hints to read the minimum size from")

    def resize(self, width, height):
        self.hook.call("Resize", GLib.Variant("(ii)", (width, height)))

    def move_resize(self, window, x, y, width, height):
        raise AssertionError("no client can move a window on Wayland")

    def close(self, window):
        self.hook.call("Close")

    def click(self, x, y, button=1):
        raise AssertionError("no input injection on Wayland; mark the test x11_only")

    move_pointer = press_key = click

    def close_connection(self):
        pass


class Openbox:
    """A real X11 window manager, for the tests that need one to say which window is active
    (_NET_ACTIVE_WINDOW) and to weigh a focus request's time against the user's last input."""

    def __init__(self, display, log_path):
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(
            ["openbox", "--sm-disable", "--config-file", "/dev/null"],
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display, "HOME": tempfile.gettempdir()},
            stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        screen = XScreen(display)
        try:
            wait_until(lambda: screen.root.get_full_property(screen.atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW),
                       START_TIMEOUT, "openbox to manage the screen")
        finally:
            screen.close_connection()

    def stop(self):
        stop_process(self.process)
        self.log.close()


class SessionBus:
    """A private session bus with no service activation: nothing starts on it unless a test or
    the shell starts it."""

    def __init__(self, folder):
        self.socket = os.path.join(folder, "bus")
        config = os.path.join(folder, "bus.conf")
        with open(config, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path={self.socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        read_end, write_end = os.pipe()
        self.log = open(os.path.join(folder, "dbus.log"), "wb")
        self.process = subprocess.Popen(
            ["dbus-daemon", f"--config-file={config}", "--nofork", f"--print-address={write_end}"],
            pass_fds=(write_end,), stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        os.close(write_end)
        try:
            self.address = read_line_from(read_end, START_TIMEOUT, "the session bus address").strip()
        finally:
            os.close(read_end)

    def stop(self):
        stop_process(self.process)
        self.log.close()


class Portal:
    """The demo portal on port 8443 of loopback, with its request log."""

    def __init__(self, folder, extra_args=()):
        self.log_path = os.path.join(folder, "portal-requests.jsonl")
        self.output = open(os.path.join(folder, "portal.out"), "wb")
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            [PYTHON, PORTAL_SCRIPT, "--pki", PKI_DIR, "--port", str(PORTAL_PORT),
             "--bind", "127.0.0.1", "--bind", "::1", "--log", self.log_path, *extra_args],
            stdout=write_end, stderr=self.output, start_new_session=True)
        os.close(write_end)
        try:
            line = read_line_from(read_end, START_TIMEOUT, "the demo portal's ready line")
        finally:
            os.close(read_end)
        if "ready" not in line:
            raise AssertionError(f"demo portal: {line}")
        self.tls = ssl.create_default_context(cafile=os.path.join(PKI_DIR, "root.pem"))

    def control(self, change):
        """Changes the portal's behaviour (see tools/demo_portal/portal.py) and returns it."""
        request = urllib.request.Request(PORTAL_ORIGIN + "/__control", data=json.dumps(change).encode(),
                                         method="POST", headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=self.tls, timeout=10) as response:
            return json.loads(response.read())

    def requests(self, path=None, host=None, prefix=None):
        """The requests so far, oldest first, optionally only those for one path (query included),
        path prefix or host. Control requests are left out."""
        try:
            with open(self.log_path, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        entries = [json.loads(line) for line in lines if line.strip()]
        return [e for e in entries
                if not e["path"].startswith("/__control")
                and (path is None or e["path"] == path)
                and (prefix is None or e["path"].startswith(prefix))
                and (host is None or e["host"] == host)]

    def wait_for_request(self, path=None, host=None, prefix=None, timeout=STEP_TIMEOUT, after=0):
        """Waits until a request matching the filters arrives beyond the first `after` of them."""
        return wait_until(lambda: self.requests(path, host, prefix)[after:],
                          timeout, f"a request for {host or ''}{path or prefix or ''}")[0]

    def stop(self):
        stop_process(self.process)
        self.output.close()


class BrowserRecorder:
    """Stands in for the desktop's default browser: a .desktop entry registered through the
    test's own XDG folders as the handler of http, https, mailto and tel. Its program only
    appends the address it was given to a file, so a test sees exactly what the shell handed
    to the desktop, and no real browser or mail program can start."""

    SCHEMES = ("http", "https", "mailto", "tel")
    # Folders too: where no file manager answers on the bus, a download's folder is opened
    # with the desktop's default handler, and lands here as a file:// address.
    MIME_TYPES = ("inode/directory",)
    DESKTOP_ID = "tamvero-test-browser.desktop"

    def __init__(self, folder, data_home, config_home):
        self.record = os.path.join(folder, "opened-urls.txt")
        program = os.path.join(folder, "record-url")
        with open(program, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.record}'\n")
        os.chmod(program, 0o755)
        applications = os.path.join(data_home, "applications")
        os.makedirs(applications, exist_ok=True)
        handled = [f"x-scheme-handler/{s}" for s in self.SCHEMES] + list(self.MIME_TYPES)
        mime_types = "".join(f"{m};" for m in handled)
        with open(os.path.join(applications, self.DESKTOP_ID), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                    f"Exec={program} %u\nMimeType={mime_types}\nNoDisplay=true\nTerminal=false\n")
        associations = "".join(f"{m}={self.DESKTOP_ID};\n" for m in handled)
        with open(os.path.join(config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + associations + "\n[Added Associations]\n" + associations)

    def opened(self):
        """Every address handed to the default browser so far, oldest first."""
        try:
            with open(self.record, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_for(self, count, timeout=STEP_TIMEOUT):
        return wait_until(lambda: len(self.opened()) >= count and self.opened(), timeout,
                          f"{count} address(es) handed to the default browser")


class HookError(Exception):
    """The shell's test hook answered with an error (for Eval: the page's JavaScript error)."""


class BusClient:
    """Plain method calls on the test's bus from the test's thread."""

    def __init__(self, bus_address):
        self.connection = Gio.DBusConnection.new_for_address_sync(
            bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def call(self, name, path, interface, method, args=None, reply=None, timeout=STEP_TIMEOUT):
        result = self.connection.call_sync(name, path, interface, method, args,
                                           GLib.VariantType(reply) if reply else None,
                                           Gio.DBusCallFlags.NONE, int(timeout * 1000), None)
        return result.unpack() if result is not None else None

    def get_property(self, name, path, interface, prop):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (interface, prop)), "(v)")[0]

    def name_owner(self, name):
        try:
            return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetNameOwner", GLib.Variant("(s)", (name,)), "(s)")[0]
        except GLib.Error:
            return None

    def close(self):
        self.connection.close_sync(None)


class ShellHook(BusClient):
    """Client of the shell's test hook on the private session bus (test builds only)."""

    # Called when a call fails because nobody answers any more; a test case sets it to report
    # how the shell ended, which the bare D-Bus error does not tell.
    on_lost = None

    def call(self, method, args=None, reply="()", timeout=STEP_TIMEOUT):
        try:
            result = self.connection.call_sync(HOOK_NAME, HOOK_PATH, HOOK_INTERFACE, method, args,
                                               GLib.VariantType(reply), Gio.DBusCallFlags.NONE,
                                               int(timeout * 1000), None)
        except GLib.Error as error:
            # A remote error arrives as "GDBus.Error:NAME: text"; the text is what the shell said.
            message = error.message
            if message.startswith("GDBus.Error:") and ": " in message:
                message = message.split(": ", 1)[1]
            if self.on_lost is not None and error.matches(Gio.dbus_error_quark(), Gio.DBusError.NO_REPLY) \
                    and "disconnected" in message:
                self.on_lost(message)
            raise HookError(message) from None
        return result.unpack()

    def name_has_owner(self):
        reply = self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "NameHasOwner",
                                          GLib.Variant("(s)", (HOOK_NAME,)), GLib.VariantType("(b)"),
                                          Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def eval(self, source, timeout=STEP_TIMEOUT):
        """Runs source as the body of an async function in the main window's page and returns
        its awaited result, decoded from JSON."""
        return json.loads(self.call("Eval", GLib.Variant("(s)", (source,)), "(s)", timeout)[0])

    def uri(self):
        return self.call("Uri", None, "(s)")[0]

    def dialogs(self):
        return self.call("Dialogs", None, "(a(ss))")[0]


class XScreen:
    """Looks at and acts on the X server's windows through python-xlib."""

    def __init__(self, display_name):
        self.display = xdisplay.Display(display_name)
        self.root = self.display.screen().root
        self.atom = self.display.intern_atom

    def _property(self, window, name, kind):
        reply = window.get_full_property(self.atom(name), kind)
        return reply.value if reply else None

    def _toplevels(self):
        return self.root.query_tree().children

    def windows_of(self, pid):
        """Mapped top-level windows whose _NET_WM_PID is pid."""
        found = []
        for window in self._toplevels():
            try:
                if window.get_attributes().map_state != X.IsViewable:
                    continue
                value = self._property(window, "_NET_WM_PID", Xatom.CARDINAL)
            except XError:
                continue
            if value is not None and len(value) and int(value[0]) == pid:
                found.append(window)
        return found

    def wait_for_window(self, pid, timeout=START_TIMEOUT):
        """The largest mapped top-level window of the process (the main window), once it appears."""
        def biggest():
            windows = self.windows_of(pid)
            if not windows:
                return None
            return max(windows, key=lambda w: w.get_geometry().width * w.get_geometry().height)
        return wait_until(biggest, timeout, f"a mapped window of process {pid}")

    def title(self, window):
        value = self._property(window, "_NET_WM_NAME", self.atom("UTF8_STRING"))
        if value is not None:
            return value.decode("utf-8") if isinstance(value, bytes) else value
        name = window.get_wm_name()
        return name.decode("utf-8") if isinstance(name, bytes) else name

    def wm_class(self, window):
        return window.get_wm_class()

    def geometry(self, window):
        """(x, y, width, height) of the window, x and y on the root window."""
        g = window.get_geometry()
        origin = self.root.translate_coords(window, 0, 0)
        return (origin.x, origin.y, g.width, g.height)

    def min_size(self, window):
        """The minimum size from WM_NORMAL_HINTS, or None when the hints set none."""
        hints = window.get_wm_normal_hints()
        if hints is None or not hints.flags & 0x10:  # PMinSize
            return None
        return (hints.min_width, hints.min_height)

    def move_resize(self, window, x, y, width, height):
        window.configure(x=x, y=y, width=width, height=height)
        self.display.sync()

    def close(self, window):
        """Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW)."""
        event = protocol.event.ClientMessage(
            window=window, client_type=self.atom("WM_PROTOCOLS"),
            data=(32, [self.atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=0)
        self.display.sync()

    def click(self, x, y, button=1):
        """A real pointer click at root coordinates, through the XTEST extension."""
        xtest.fake_input(self.display, X.MotionNotify, x=x, y=y)
        self.display.sync()
        xtest.fake_input(self.display, X.ButtonPress, button)
        self.display.sync()
        xtest.fake_input(self.display, X.ButtonRelease, button)
        self.display.sync()

    def move_pointer(self, x, y):
        xtest.fake_input(self.display, X.MotionNotify, x=x, y=y)
        self.display.sync()

    def press_key(self, keysym):
        """A real key press and release, through the XTEST extension."""
        keycode = self.display.keysym_to_keycode(keysym)
        xtest.fake_input(self.display, X.KeyPress, keycode)
        self.display.sync()
        xtest.fake_input(self.display, X.KeyRelease, keycode)
        self.display.sync()

    def close_connection(self):
        self.display.close()


class Shell:
    """One run of the shell binary with the test's environment."""

    def __init__(self, env, folder, run_number, args=(), binary=BINARY):
        self.stderr_path = os.path.join(folder, f"shell-{run_number}.stderr")
        self.stdout_path = os.path.join(folder, f"shell-{run_number}.stdout")
        self._stderr = open(self.stderr_path, "wb")
        self._stdout = open(self.stdout_path, "wb")
        self.process = subprocess.Popen([binary, *args], env=env, cwd=folder, stdin=subprocess.DEVNULL,
                                        stdout=self._stdout, stderr=self._stderr, start_new_session=True)
        self.pid = self.process.pid

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_exit(self, timeout=STEP_TIMEOUT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Timeout(f"the shell did not exit within {timeout} s") from None

    def running(self):
        return self.process.poll() is None

    def stop(self):
        stop_process(self.process)
        self._stderr.close()
        self._stdout.close()


def live_processes():
    """(pid, name, parent pid, command line) of every process that has not ended."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = [part.decode(errors="replace") for part in f.read().split(b"\0")[:-1]]
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state, parent = stat[stat.rindex(")") + 2:].split()[:2]
        if state != "Z":
            yield int(entry), name, int(parent), cmdline


def web_processes(pid):
    """The ids of the engine's page processes that process pid has started, in order, however
    deep below it (the sandbox puts bubblewrap between them)."""
    processes = list(live_processes())
    parents = {p: parent for p, _, parent, _ in processes}
    def descends(p):
        while p in parents:
            p = parents[p]
            if p == pid:
                return True
        return False
    return sorted(p for p, name, _, _ in processes if name.startswith("WebKitWebProces") and descends(p))


def make_private_dirs(root):
    """HOME and the XDG folders of one test, inside root."""
    dirs = {
        "HOME": os.path.join(root, "home"),
        "XDG_CONFIG_HOME": os.path.join(root, "home", ".config"),
        "XDG_DATA_HOME": os.path.join(root, "home", ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(root, "home", ".cache"),
        "XDG_STATE_HOME": os.path.join(root, "home", ".local", "state"),
        "XDG_RUNTIME_DIR": os.path.join(root, "runtime"),
    }
    for path in dirs.values():
        os.makedirs(path, exist_ok=True)
    os.chmod(dirs["XDG_RUNTIME_DIR"], 0o700)
    return dirs


def base_environment(dirs):
    """A clean environment for the shell: only what the test chose, nothing from the caller's
    desktop session (no WAYLAND_DISPLAY, no real session bus, no desktop name)."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
        "LANG": "C.UTF-8",
        "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
        "XDG_CONFIG_DIRS": "/etc/xdg",
        "NO_AT_BRIDGE": "1",
        "GDK_BACKEND": "x11",
        # Keep GLib's settings and file access local to the process: no dconf or gvfs daemons,
        # which the private bus could not start anyway.
        "GSETTINGS_BACKEND": "memory",
        "GIO_USE_VFS": "local",
        # The test desktop has no accessibility bus; without this, the sandboxed page
        # processes would each report that they cannot reach it through the sandbox's proxy.
        "WEBKIT_A11Y_BUS_ADDRESS": "",
    }
    env.update(dirs)
    # The engine's process sandbox needs user namespaces that a CI container may not grant;
    # the flag is only passed on when the caller asked for it.
    if os.environ.get("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"):
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    # Debug settings for the shell when a failure is hunted, e.g. "G_DBUS_DEBUG=message": GDBus
    # then prints every message it sends and receives on the shell's standard output, which is
    # kept with the test's artefacts.
    for setting in os.environ.get("TAMVERO_E2E_SHELL_ENV", "").split():
        name, _, value = setting.partition("=")
        env[name] = value
    return env


class ShellTestCase(unittest.TestCase):
    """A test with its own folders, X server, session bus, demo portal and browser recorder.
    start_shell() runs the shell in them; the helpers below observe it."""

    portal_args = ()

    def setUp(self):
        if not os.path.exists(BINARY):
            self.fail(f"no shell binary at {BINARY}")
        self.folder = tempfile.mkdtemp(prefix="tamvero-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        run_name = self.id().replace("__main__.", "")
        self.artifacts = os.path.join(ARTIFACTS, f"wayland-{run_name}" if ON_WAYLAND else run_name)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts, exist_ok=True)
        self.addCleanup(self._keep_artifacts)
        self.dirs = make_private_dirs(self.folder)
        self.config_dir = os.path.join(self.dirs["XDG_CONFIG_HOME"], "com.tamvero.desktop")

        # On Wayland there is no X server: xvfb stays None and weston takes its place.
        self.xvfb = self.weston = None
        if ON_WAYLAND:
            self.weston = Weston(self.dirs["XDG_RUNTIME_DIR"], os.path.join(self.folder, "weston.log"))
            self.addCleanup(self.weston.stop)
        else:
            self.xvfb = Xvfb(os.path.join(self.folder, "xvfb.log"))
            self.addCleanup(self.xvfb.stop)
        self.bus = SessionBus(self.folder)
        self.addCleanup(self.bus.stop)
        self.portal = Portal(self.folder, self.portal_args)
        self.addCleanup(self.portal.stop)
        self.browser = BrowserRecorder(self.folder, self.dirs["XDG_DATA_HOME"], self.dirs["XDG_CONFIG_HOME"])
        self.hook = ShellHook(self.bus.address)
        self.hook.on_lost = self._hook_lost
        self.addCleanup(self.hook.close)
        self.x = WaylandScreen(self.weston, self.hook) if ON_WAYLAND else XScreen(self.xvfb.display)
        self.addCleanup(self.x.close_connection)
        self.shell = None
        self._runs = 0
        self._last_click = None

    def environment(self):
        env = base_environment(self.dirs)
        if ON_WAYLAND:
            env["WAYLAND_DISPLAY"] = self.weston.socket
            env["GDK_BACKEND"] = "wayland"
        else:
            env["DISPLAY"] = self.xvfb.display
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        return env

    def start_shell(self, env=None, args=(), binary=BINARY):
        """Starts the shell (the build's, or the installed program binary); stops it at the end of
        the test if it is still running."""
        self._runs += 1
        shell = Shell(env or self.environment(), self.folder, self._runs, args, binary)
        self.addCleanup(self._stop_shell, shell)
        self.shell = shell
        return shell

    def _stop_shell(self, shell):
        if shell.running():
            self.screenshot(f"end-of-run-{self._runs}")
        shell.stop()

    def start_shell_on_dashboard(self):
        """Starts the shell and waits until its window shows the loaded dashboard. Returns the
        main window."""
        shell = self.start_shell()
        self.wait_for_hook()
        self.wait_for_page(DASHBOARD_URL, timeout=START_TIMEOUT)
        return self.x.wait_for_window(shell.pid)

    def check_running(self):
        """Fails at once, with the shell's standard error, when the shell is no longer running."""
        if self.shell is not None and not self.shell.running():
            raise GaveUp(f"the shell exited with status {self.shell.process.returncode}; its standard "
                         f"error:\n{self.shell.stderr()}")

    def _hook_lost(self, message):
        """The hook stopped answering: when the shell has ended (or ends within a few seconds),
        the failure says how, with its standard error."""
        if self.shell is None:
            return
        try:
            self.shell.process.wait(5)
        except subprocess.TimeoutExpired:
            return
        raise GaveUp(f"the test hook failed ({message}): the shell exited with status "
                     f"{self.shell.process.returncode}; its standard error:\n{self.shell.stderr()}")

    def wait_for_hook(self, timeout=START_TIMEOUT):
        def hook_ready():
            self.check_running()
            return self.hook.uri() is not None
        wait_until(hook_ready, timeout, "the shell's test hook on the session bus")

    def page_state(self):
        return self.hook.eval("return [location.href, document.readyState]")

    def wait_for_page(self, url, timeout=STEP_TIMEOUT):
        """Waits until the main window's page is url (the shell's Uri and the page's own
        location) and has finished loading."""
        def loaded():
            self.check_running()
            return self.hook.uri() == url and self.page_state() == [url, "complete"]
        try:
            wait_until(loaded, timeout, f"the main window to show {url}")
        except Timeout as timeout_error:
            if self._last_click is None:
                raise
            raise Timeout(f"{timeout_error}; {self.clicks_seen()}") from None

    def navigate(self, url):
        """Moves the main window to url through the page itself (as a portal link would) and
        waits until it has loaded. The page it leaves may have the same address (a reload):
        until the new document replaces it, that one would pass for the loaded page, and a
        click aimed at it would land in the middle of the navigation."""
        self.mark_page()
        self.hook.eval(f"location.assign({json.dumps(url)}); return null")

        def loaded_anew():
            self.check_running()
            state = self.hook.eval("return [location.href, document.readyState, window.__tamveroTestMark || null]")
            return self.hook.uri() == url and state == [url, "complete", None]
        wait_until(loaded_anew, what=f"the main window to show {url} in a new document")

    def mark_page(self):
        """Leaves a mark in the current page's JavaScript state. The mark outlives anything but
        a navigation, so page_is_marked() later tells whether the page stayed."""
        token = f"mark-{time.monotonic_ns()}"
        self.hook.eval(f"window.__tamveroTestMark = {json.dumps(token)}; return null")
        return token

    def page_is_marked(self, token):
        return self.hook.eval("return window.__tamveroTestMark || null") == token

    def element_centre(self, window, selector, frame=None):
        """Root coordinates of the centre of the element matched by selector in the main window's
        page, or in the same-origin frame matched by the selector frame. The web view fills the
        window below any menu bar, so its top is the window's bottom less the page's viewport
        height."""
        rect = self.hook.eval(f"""
            let doc = document, dx = 0, dy = 0;
            if ({json.dumps(frame)} !== null) {{
                const f = document.querySelector({json.dumps(frame)});
                if (!f) throw new Error('no frame ' + {json.dumps(frame)});
                f.scrollIntoView({{block: 'center'}});
                const fr = f.getBoundingClientRect();
                doc = f.contentDocument;
                dx = fr.left + f.clientLeft;
                dy = fr.top + f.clientTop;
            }}
            const e = doc.querySelector({json.dumps(selector)});
            if (!e) throw new Error('no element ' + {json.dumps(selector)});
            if (doc === document) e.scrollIntoView({{block: 'center'}});
            const r = e.getBoundingClientRect();
            return {{x: dx + r.left + r.width / 2, y: dy + r.top + r.height / 2, h: window.innerHeight,
                     ratio: window.devicePixelRatio}}""")
        x, y, _, height = self.x.geometry(window)
        top = y + height - round(rect["h"] * rect["ratio"])
        return (x + round(rect["x"] * rect["ratio"]), top + round(rect["y"] * rect["ratio"]))

    # Records in the page each pointer event it gets (type, page coordinates, target), so that
    # a click that led nowhere can be told from one the page never got.
    WATCH_INPUT = """
        if (!window.__tamveroInput) {
          window.__tamveroInput = [];
          for (const type of ['mousedown', 'mouseup', 'click'])
            addEventListener(type, e => window.__tamveroInput.push(
              `${type} ${e.clientX},${e.clientY} ${e.target.id || e.target.tagName}`), true);
        }
        return null"""

    def click_element(self, window, selector, frame=None):
        """A real click on the element's centre. It returns once the display has the click, not
        once the page has it. Every script the hook runs in the page ends by consuming the page's
        user activation (WebKitGTK's script evaluation does so), so after a click whose handler
        needs that activation (a notification permission request) wait for its outside effect
        before reading the page: a read between the press and the release takes it away."""
        self.hook.eval(self.WATCH_INPUT)
        point = self.element_centre(window, selector, frame)
        self._last_click = f"{selector} at {point} in the window at {self.x.geometry(window)}"
        self.x.click(*point)

    def clicks_seen(self):
        """The last click_element's target and place, and the pointer events the page in the
        main window has got since (when it is still the same document)."""
        try:
            seen = self.hook.eval("return window.__tamveroInput || null")
        except HookError as error:
            seen = f"unknown ({error})"
        return f"clicked {self._last_click}; the page got {seen}"

    def screenshot(self, name):
        """Saves the whole screen as a test artefact; a failure to do so never fails the test."""
        path = os.path.join(self.artifacts, f"{name}.png")
        if ON_WAYLAND:
            try:
                self.weston.screenshot(path)
            except (OSError, subprocess.TimeoutExpired):
                pass
            return path
        try:
            subprocess.run(["import", "-display", self.xvfb.display, "-window", "root", path],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30, check=False)
        except (OSError, subprocess.TimeoutExpired):
            pass
        return path

    def start_window_manager(self):
        """Starts openbox on the test's X server (X11 runs only)."""
        manager = Openbox(self.xvfb.display, os.path.join(self.folder, "openbox.log"))
        self.addCleanup(manager.stop)
        return manager

    def _keep_artifacts(self):
        for name in os.listdir(self.folder):
            if name.endswith((".stderr", ".stdout", ".jsonl", ".log", ".txt", ".out")):
                shutil.copy(os.path.join(self.folder, name), self.artifacts)
        state = os.path.join(self.config_dir, "window-state.json")
        if os.path.exists(state):
            shutil.copy(state, self.artifacts)


class BusPeer:
    """A second connection to the test's session bus, served by its own GLib main loop on a
    thread, so that signal handlers and exported objects run while the test waits in plain
    Python. Subclasses set themselves up in _setup, which runs on that thread."""

    def __init__(self, bus_address):
        self._address = bus_address
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._lock = threading.Lock()
        self._ready = threading.Event()
        self._failure = None
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(START_TIMEOUT):
            raise Timeout("a bus peer did not connect in time")
        if self._failure is not None:
            raise AssertionError(f"bus peer: {self._failure}")

    def _run(self):
        self._context.push_thread_default()
        try:
            self.connection = Gio.DBusConnection.new_for_address_sync(
                self._address,
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
            self._setup()
        except Exception as error:  # noqa: BLE001 - reported to the test's thread
            self._failure = error
            self._ready.set()
            return
        self._ready.set()
        self._loop.run()
        self.connection.close_sync(None)
        self._context.pop_thread_default()

    def _setup(self):
        pass

    def stop(self):
        self._loop.quit()
        self._thread.join(10)


class LauncherEntryRecorder(BusPeer):
    """Records every com.canonical.Unity.LauncherEntry Update signal on the bus, as
    (sender's object path, application URI, properties) in arrival order."""

    def _setup(self):
        self._signals = []
        self.connection.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                                         Gio.DBusSignalFlags.NONE, self._update_cb)

    def _update_cb(self, connection, sender, path, interface, member, parameters):
        app_uri, properties = parameters.unpack()
        with self._lock:
            self._signals.append((path, app_uri, properties))

    def signals(self):
        with self._lock:
            return list(self._signals)

    def wait_for(self, count, timeout=STEP_TIMEOUT):
        """The signals so far, once there are at least count of them."""
        return wait_until(lambda: len(self.signals()) >= count and self.signals(), timeout,
                          f"{count} launcher entry signal(s)")


def serve_in_process(name, args, what):
    """Starts harness.NAME(*args) in a process of its own and waits for its ready line. A bus
    service in the test's own process would wait for the interpreter's lock while the test
    blocks in a bus call (PyGObject holds that lock over call_sync), and the shell's calls to it
    would time out."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(
        [PYTHON, "-c", f"import sys, harness; harness.{name}(*sys.argv[1:])", *args],
        cwd=os.path.dirname(os.path.abspath(__file__)), stdout=write_end, start_new_session=True)
    os.close(write_end)
    try:
        line = read_line_from(read_end, START_TIMEOUT, f"the {what}'s ready line")
    finally:
        os.close(read_end)
    if line != "ready":
        stop_process(process)
        raise AssertionError(f"{what}: {line}")
    return process


def read_json_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f.read().splitlines() if line.strip()]
    except FileNotFoundError:
        return []


def own_bus_name(connection, name):
    reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "RequestName", GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
                                 Gio.DBusCallFlags.NONE, 5000, None)
    if reply.unpack()[0] != 1:
        raise AssertionError(f"{name} is already owned on the test's bus")


def run_forever():
    print("ready", flush=True)
    while True:
        time.sleep(3600)


NOTIFICATIONS_XML = """<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>"""


# The test's own handle on the notification server, to make it send its signals.
TEST_CONTROL_PATH = "/org/tamvero/TestControl"
TEST_CONTROL_XML = """<node>
  <interface name="org.tamvero.TestControl">
    <method name="Emit"><arg type="s" direction="in"/><arg type="u" direction="in"/></method>
  </interface>
</node>"""


class NotificationService(BusPeer):
    """A desktop notification server (org.freedesktop.Notifications) on the test's bus. It
    appends each method call it gets to a file as one JSON line: the method's name and, for
    Notify, the app name, the id it replaces, summary, body, actions and hints; for
    CloseNotification, the id. Ids count from 1, and a Notify that replaces one keeps its id,
    as the Desktop Notifications Specification has it. A silent one records Notify and never answers it; with
    silent_closes it never answers CloseNotification; a slow one answers GetCapabilities after
    capabilities_delay_ms, as a busy desktop's server may. emit() sends one of the server's
    signals."""

    def __init__(self, bus_address, record, silent=False, capabilities_delay_ms=0, silent_closes=False):
        self._record = open(record, "a", encoding="utf-8")
        self._silent = silent
        self._silent_closes = silent_closes
        self._capabilities_delay_ms = capabilities_delay_ms
        self._unanswered = []
        super().__init__(bus_address)

    def _setup(self):
        self._shown = 0
        info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML)
        self.connection.register_object("/org/freedesktop/Notifications", info.interfaces[0],
                                        self._method_cb, None, None)
        control = Gio.DBusNodeInfo.new_for_xml(TEST_CONTROL_XML)
        self.connection.register_object(TEST_CONTROL_PATH, control.interfaces[0], self._control_cb, None, None)
        own_bus_name(self.connection, "org.freedesktop.Notifications")

    def _control_cb(self, connection, sender, path, interface, method, parameters, invocation):
        what, notification_id = parameters.unpack()
        signals = [("ActionInvoked", GLib.Variant("(us)", (notification_id, "default")))] if what == "click" else []
        signals.append(("NotificationClosed", GLib.Variant("(uu)", (notification_id, 2))))
        for name, values in signals:
            connection.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                   name, values)
        invocation.return_value(None)

    def _method_cb(self, connection, sender, path, interface, method, parameters, invocation):
        entry = {"method": method}
        if method == "Notify":
            app_name, replaces, icon, summary, body, actions, hints, timeout = parameters.unpack()
            entry.update(app_name=app_name, replaces=replaces, summary=summary, body=body, actions=actions,
                         hints={k: v for k, v in hints.items() if isinstance(v, (str, int, bool))})
            if not replaces:
                self._shown += 1
            if self._silent:
                self._unanswered.append(invocation)  # kept, so GLib sends no error reply
            else:
                invocation.return_value(GLib.Variant("(u)", (replaces or self._shown,)))
        elif method == "GetCapabilities":
            def answer():
                invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
                return GLib.SOURCE_REMOVE
            if self._capabilities_delay_ms:
                late = GLib.timeout_source_new(self._capabilities_delay_ms)
                late.set_callback(lambda _: answer())
                late.attach(GLib.MainContext.get_thread_default())
            else:
                answer()
        elif method == "CloseNotification":
            entry.update(id=parameters.unpack()[0])
            if self._silent_closes:
                self._unanswered.append(invocation)
            else:
                invocation.return_value(None)
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("tamvero-test", "tamvero", "1", "1.2")))
        else:
            invocation.return_value(None)
        self._record.write(json.dumps(entry, ensure_ascii=False) + "\n")
        self._record.flush()


def serve_notifications(bus_address, record, silent="", capabilities_delay_ms="0", silent_closes=""):
    """The body of NotificationServer's process."""
    NotificationService(bus_address, record, silent == "silent", int(capabilities_delay_ms),
                        silent_closes == "silent_closes")
    run_forever()


class NotificationServer:
    """NotificationService in a process of its own (see serve_in_process)."""

    def __init__(self, bus_address, folder, silent=False, capabilities_delay_ms=0, silent_closes=False):
        self.record = os.path.join(folder, "notifications.jsonl")
        self.bus_address = bus_address
        self.process = serve_in_process("serve_notifications",
                                        (bus_address, self.record, "silent" if silent else "",
                                         str(capabilities_delay_ms), "silent_closes" if silent_closes else ""),
                                        "notification server")

    def emit(self, what, notification_id):
        """Has the server say that the user clicked ("click": ActionInvoked "default", then
        NotificationClosed reason 2) or dismissed ("dismiss": NotificationClosed reason 2) the
        notification with this id. The server itself sends them: a client follows the server's
        signals by its bus name."""
        connection = Gio.DBusConnection.new_for_address_sync(
            self.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        try:
            connection.call_sync("org.freedesktop.Notifications", TEST_CONTROL_PATH, "org.tamvero.TestControl",
                                 "Emit", GLib.Variant("(su)", (what, notification_id)), None,
                                 Gio.DBusCallFlags.NONE, STEP_TIMEOUT * 1000, None)
        finally:
            connection.close_sync(None)

    def calls(self):
        """Every method call so far, oldest first, as the JSON objects described above."""
        return read_json_lines(self.record)

    def stop(self):
        stop_process(self.process)

    def notifications(self):
        return [call for call in self.calls() if call["method"] == "Notify"]

    def closes(self):
        """The ids of every CloseNotification call so far, oldest first."""
        return [call["id"] for call in self.calls() if call["method"] == "CloseNotification"]

    def wait_for(self, count, timeout=STEP_TIMEOUT):
        return wait_until(lambda: len(self.notifications()) >= count and self.notifications(), timeout,
                          f"{count} desktop notification(s)")


PACKAGEKIT_XML = """<node>
  <interface name="org.freedesktop.PackageKit">
    <method name="CreateTransaction"><arg type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.PackageKit.Transaction">
    <method name="InstallFiles"><arg type="t" direction="in"/><arg type="as" direction="in"/></method>
    <method name="Cancel"/>
    <signal name="ErrorCode"><arg type="u"/><arg type="s"/></signal>
    <signal name="Finished"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>"""

PACKAGEKIT_EXIT_SUCCESS = 1


class PackageKitService(BusPeer):
    """PackageKit (org.freedesktop.PackageKit) on a test's system bus. CreateTransaction makes a
    transaction object; its InstallFiles keeps a copy of each file it is given, as the file was
    at the time of the call (received-N in the record's folder), appends one JSON line to the
    record (flags, paths, the copies, whether the caller allowed interactive authorisation),
    answers, and then finishes the transaction with success. A silent one records the call and
    never answers nor finishes. Cancel is recorded as {"transaction", "cancel": true}."""

    def __init__(self, bus_address, record, silent=False):
        self._record_path = record
        self._record = open(record, "a", encoding="utf-8")
        self._silent = silent
        self._unanswered = []
        super().__init__(bus_address)

    def _setup(self):
        self._info = Gio.DBusNodeInfo.new_for_xml(PACKAGEKIT_XML)
        self._transactions = 0
        self._copies = 0
        self.connection.register_object("/org/freedesktop/PackageKit", self._info.interfaces[0],
                                        self._method_cb, None, None)
        own_bus_name(self.connection, "org.freedesktop.PackageKit")

    def _method_cb(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "CreateTransaction":
            self._transactions += 1
            transaction = f"/{self._transactions}_test"
            connection.register_object(transaction, self._info.interfaces[1], self._method_cb, None, None)
            invocation.return_value(GLib.Variant("(o)", (transaction,)))
            return
        if method == "Cancel":
            self._record.write(json.dumps({"transaction": path, "cancel": True}) + "\n")
            self._record.flush()
            invocation.return_value(None)
            return
        flags, files = parameters.unpack()
        copies = []
        for file in files:
            self._copies += 1
            copy = os.path.join(os.path.dirname(self._record_path), f"received-{self._copies}")
            shutil.copyfile(file, copy)
            copies.append(copy)
        interactive = bool(invocation.get_message().get_flags()
                           & Gio.DBusMessageFlags.ALLOW_INTERACTIVE_AUTHORIZATION)
        self._record.write(json.dumps({"transaction": path, "flags": flags, "files": files, "copies": copies,
                                       "interactive": interactive}) + "\n")
        self._record.flush()
        if self._silent:
            self._unanswered.append(invocation)
            return
        invocation.return_value(None)
        connection.emit_signal(None, path, "org.freedesktop.PackageKit.Transaction", "Finished",
                               GLib.Variant("(uu)", (PACKAGEKIT_EXIT_SUCCESS, 1)))


def serve_packagekit(bus_address, record, silent=""):
    PackageKitService(bus_address, record, silent == "silent")
    run_forever()


class PackageKit:
    """PackageKitService in a process of its own (see serve_in_process), on the bus at
    bus_address (a test's stand-in for the system bus)."""

    def __init__(self, bus_address, folder, silent=False):
        os.makedirs(folder, exist_ok=True)
        self.record = os.path.join(folder, "packagekit.jsonl")
        self.process = serve_in_process("serve_packagekit",
                                        (bus_address, self.record) + (("silent",) if silent else ()), "PackageKit")

    def installs(self):
        return [call for call in read_json_lines(self.record) if not call.get("cancel")]

    def cancels(self):
        return [call["transaction"] for call in read_json_lines(self.record) if call.get("cancel")]

    def wait_for(self, count, timeout=STEP_TIMEOUT):
        return wait_until(lambda: len(self.installs()) >= count and self.installs(), timeout,
                          f"{count} InstallFiles call(s) at PackageKit")

    def stop(self):
        stop_process(self.process)


FILE_MANAGER_XML = """<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>"""


class FileManagerService(BusPeer):
    """A file manager (org.freedesktop.FileManager1) on the test's bus. It appends each call to
    a file as one JSON line: the method and the URIs it was asked to show."""

    def __init__(self, bus_address, record):
        self._record = open(record, "a", encoding="utf-8")
        super().__init__(bus_address)

    def _setup(self):
        info = Gio.DBusNodeInfo.new_for_xml(FILE_MANAGER_XML)
        self.connection.register_object("/org/freedesktop/FileManager1", info.interfaces[0],
                                        self._method_cb, None, None)
        own_bus_name(self.connection, "org.freedesktop.FileManager1")

    def _method_cb(self, connection, sender, path, interface, method, parameters, invocation):
        uris, startup_id = parameters.unpack()
        self._record.write(json.dumps({"method": method, "uris": uris}, ensure_ascii=False) + "\n")
        self._record.flush()
        invocation.return_value(None)


def serve_file_manager(bus_address, record):
    FileManagerService(bus_address, record)
    run_forever()


class FileManager:
    """FileManagerService in a process of its own (see serve_in_process)."""

    def __init__(self, bus_address, folder):
        self.record = os.path.join(folder, "file-manager.jsonl")
        self.process = serve_in_process("serve_file_manager", (bus_address, self.record), "file manager")

    def calls(self):
        return read_json_lines(self.record)

    def shown(self):
        """The local paths of every ShowItems call, oldest first."""
        return [GLib.filename_from_uri(uri)[0] for call in self.calls() if call["method"] == "ShowItems"
                for uri in call["uris"]]

    def wait_for(self, count, timeout=STEP_TIMEOUT):
        return wait_until(lambda: len(self.shown()) >= count and self.shown(), timeout,
                          f"{count} file(s) shown in the file manager")

    def stop(self):
        stop_process(self.process)


DESKTOP_PORTAL_XML = """<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <method name="SaveFile">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ProxyResolver">
    <method name="Lookup"><arg type="s" direction="in"/><arg type="as" direction="out"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.NetworkMonitor">
    <method name="GetAvailable"><arg type="b" direction="out"/></method>
    <method name="GetMetered"><arg type="b" direction="out"/></method>
    <method name="GetConnectivity"><arg type="u" direction="out"/></method>
    <method name="GetStatus"><arg type="a{sv}" direction="out"/></method>
    <method name="CanReach">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="b" direction="out"/>
    </method>
    <signal name="changed"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Notification">
    <method name="AddNotification"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="RemoveNotification"><arg type="s" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="s"/><arg type="s"/><arg type="av"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>"""

PORTAL_VERSIONS = {"org.freedesktop.portal.FileChooser": 3, "org.freedesktop.portal.ProxyResolver": 1,
                   "org.freedesktop.portal.NetworkMonitor": 3, "org.freedesktop.portal.Notification": 1}

FULL_CONNECTIVITY = 4  # the NetworkMonitor portal's "full network access"


def _plain(value):
    """A portal option as JSON can hold it: byte strings (such as current_folder) as text."""
    if isinstance(value, (bytes, bytearray)):
        return bytes(value).rstrip(b"\0").decode("utf-8", "replace")
    if isinstance(value, list) and value and all(isinstance(v, int) for v in value):
        return bytes(value).rstrip(b"\0").decode("utf-8", "replace")
    return value if isinstance(value, (str, int, bool, float)) else repr(value)


class DesktopPortalService(BusPeer):
    """The desktop portal (org.freedesktop.portal.Desktop) on the test's bus, for a shell run
    with GTK_USE_PORTAL=1. Its file chooser records each request (one JSON line: method, parent
    window, title, options) and answers it with the next line of the answers file: {"folder":
    PATH} picks that folder, {"cancel": true} cancels. A request with no answer yet stays open
    (the chooser is on screen) until one is written. GLib 2.74 sends proxy lookups, network
    monitoring and GNotification through the portal too when told to use it, so those are
    answered as well: no proxy, full connectivity, notifications recorded."""

    def __init__(self, bus_address, record, answers):
        self._record = open(record, "a", encoding="utf-8")
        self._answers = answers
        self._used = 0
        self._waiting = []
        super().__init__(bus_address)

    def _setup(self):
        info = Gio.DBusNodeInfo.new_for_xml(DESKTOP_PORTAL_XML)
        for interface in info.interfaces:
            self.connection.register_object("/org/freedesktop/portal/desktop", interface, self._method_cb,
                                            self._property_cb, None)
        own_bus_name(self.connection, "org.freedesktop.portal.Desktop")
        source = GLib.timeout_source_new(50)
        source.set_callback(self._answer_waiting)
        source.attach(self._context)

    def _write(self, entry):
        self._record.write(json.dumps(entry, ensure_ascii=False) + "\n")
        self._record.flush()

    def _property_cb(self, connection, sender, path, interface, name):
        return GLib.Variant("u", PORTAL_VERSIONS[interface])

    def _method_cb(self, connection, sender, path, interface, method, parameters, invocation):
        kind = interface.rsplit(".", 1)[1]
        if kind == "FileChooser":
            parent, title, options = parameters.unpack()
            token = options.get("handle_token") or f"t{time.monotonic_ns()}"
            handle = f"/org/freedesktop/portal/desktop/request/{sender[1:].replace('.', '_')}/{token}"
            self._write({"method": method, "parent": parent, "title": title,
                         "options": {k: _plain(v) for k, v in options.items()}})
            invocation.return_value(GLib.Variant("(o)", (handle,)))
            self._waiting.append((sender, handle))
            self._answer_waiting()
        elif kind == "ProxyResolver":
            invocation.return_value(GLib.Variant("(as)", (["direct://"],)))
        elif kind == "NetworkMonitor":
            status = {"available": GLib.Variant("b", True), "metered": GLib.Variant("b", False),
                      "connectivity": GLib.Variant("u", FULL_CONNECTIVITY)}
            replies = {"GetAvailable": GLib.Variant("(b)", (True,)), "GetMetered": GLib.Variant("(b)", (False,)),
                       "GetConnectivity": GLib.Variant("(u)", (FULL_CONNECTIVITY,)),
                       "GetStatus": GLib.Variant("(a{sv})", (status,)), "CanReach": GLib.Variant("(b)", (True,))}
            invocation.return_value(replies[method])
        else:
            self._write({"method": method, "arguments": str(parameters)})
            invocation.return_value(None)

    def _answer_waiting(self, *_):
        if self._waiting:
            answers = read_json_lines(self._answers)
            while self._waiting and self._used < len(answers):
                sender, handle = self._waiting.pop(0)
                answer = answers[self._used]
                self._used += 1
                if answer.get("folder") is not None:
                    response = 0
                    results = {"uris": GLib.Variant("as", [GLib.filename_to_uri(answer["folder"], None)])}
                else:
                    response = 1  # cancelled by the user
                    results = {}
                self.connection.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                                            GLib.Variant("(ua{sv})", (response, results)))
                self._write({"answered": answer})
        return True


def serve_desktop_portal(bus_address, record, answers):
    DesktopPortalService(bus_address, record, answers)
    run_forever()


class DesktopPortal:
    """DesktopPortalService in a process of its own (see serve_in_process). Set the shell's
    environment with use_in(env)."""

    def __init__(self, bus_address, folder):
        self.record = os.path.join(folder, "desktop-portal.jsonl")
        self.answers = os.path.join(folder, "desktop-portal-answers.jsonl")
        self.process = serve_in_process("serve_desktop_portal", (bus_address, self.record, self.answers),
                                        "desktop portal")

    @staticmethod
    def use_in(env):
        env["GTK_USE_PORTAL"] = "1"
        return env

    def choose(self, folder):
        """The next file-chooser request (waiting or still to come) picks folder."""
        self._answer({"folder": folder})

    def cancel(self):
        self._answer({"cancel": True})

    def _answer(self, answer):
        with open(self.answers, "a", encoding="utf-8") as f:
            f.write(json.dumps(answer, ensure_ascii=False) + "\n")

    def calls(self):
        return read_json_lines(self.record)

    def chooser_requests(self):
        return [c for c in self.calls() if c.get("method") in ("OpenFile", "SaveFile")]

    def answered(self):
        return [c["answered"] for c in self.calls() if "answered" in c]

    def wait_for_chooser(self, count, timeout=STEP_TIMEOUT):
        return wait_until(lambda: len(self.chooser_requests()) >= count and self.chooser_requests(), timeout,
                          f"{count} file chooser request(s) at the desktop portal")

    def wait_for_answers(self, count, timeout=STEP_TIMEOUT):
        return wait_until(lambda: len(self.answered()) >= count and self.answered(), timeout,
                          f"{count} answer(s) from the desktop portal's file chooser")

    def stop(self):
        stop_process(self.process)


NO_ARGS = object()


def invoke_outcome(hook, command, args=NO_ARGS):
    """Calls the shell's command from the main window's page through window.__TAMVERO__ and
    says how the promise settled: "resolved: JSON" or "rejected: " and the error's message."""
    call = f"window.__TAMVERO__.invoke({json.dumps(command)}"
    call += ")" if args is NO_ARGS else f", {json.dumps(args)})"
    return hook.eval(f"""
        try {{ return 'resolved: ' + JSON.stringify(await {call}); }}
        catch (error) {{ return 'rejected: ' + (error instanceof Error ? error.message : String(error)); }}""")


def screen_pixel(screen, x, y):
    """The (red, green, blue) colour of one pixel of the X screen at root coordinates."""
    image = screen.root.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF)
    blue, green, red = image.data[0], image.data[1], image.data[2]
    return (red, green, blue)


def window_painted(screen, window):
    """Whether the window shows more than one colour. Right after a page has loaded, the window
    may still show only its background: the web view puts the page's first frame on screen a
    little later, and a screenshot taken before then comes out blank. On Wayland, where no
    client can read another's pixels: the compositor shows the window and the page has drawn
    two frames since it loaded."""
    if isinstance(window, WaylandWindow):
        return screen.current(window) is not None and screen.hook.eval(
            "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true")
    _, _, width, height = screen.geometry(window)
    data = window.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF).data
    return data.count(data[:4]) * 4 != len(data)


def wait_for_paint(screen, window, timeout=STEP_TIMEOUT):
    wait_until(lambda: window_painted(screen, window), timeout, "the page to be painted in the window")


class FakeWindowManager:
    """Just enough of a window manager for full screen and minimising, on a thread with its own
    X connection: it answers _NET_WM_STATE requests for full screen by setting the window's
    _NET_WM_STATE property, and WM_CHANGE_STATE requests for the iconic state by unmapping the
    window, which is how GTK learns of both without a real window manager."""

    def __init__(self, display_name):
        # Without an X server (a Wayland run) the compositor does this job.
        self._thread = None
        if display_name is None:
            return
        self.display = xdisplay.Display(display_name)
        self.root = self.display.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _atom(self, name):
        return self.display.intern_atom(name)

    def _run(self):
        net_wm_state = self._atom("_NET_WM_STATE")
        fullscreen = self._atom("_NET_WM_STATE_FULLSCREEN")
        change_state = self._atom("WM_CHANGE_STATE")
        while not self._stop.is_set():
            if not self.display.pending_events():
                time.sleep(0.02)
                continue
            event = self.display.next_event()
            if event.type != X.ClientMessage:
                continue
            _, data = event.data
            if event.client_type == net_wm_state and fullscreen in (data[1], data[2]):
                current = event.window.get_full_property(net_wm_state, Xatom.ATOM)
                states = list(current.value) if current else []
                present = fullscreen in states
                wanted = {0: False, 1: True, 2: not present}.get(data[0], present)
                states = [s for s in states if s != fullscreen] + ([fullscreen] if wanted else [])
                event.window.change_property(net_wm_state, Xatom.ATOM, 32, states)
                self.display.sync()
            elif event.client_type == change_state and data[0] == 3:  # IconicState
                event.window.unmap()
                self.display.sync()

    def stop(self):
        if self._thread is None:
            return
        self._stop.set()
        self._thread.join(10)
        self.display.close()


def is_fullscreen(screen, window):
    """Whether the window's _NET_WM_STATE holds _NET_WM_STATE_FULLSCREEN (on Wayland: whether
    the compositor shows the window full screen)."""
    if isinstance(window, WaylandWindow):
        return screen.shows_fullscreen(window)
    state = window.get_full_property(screen.atom("_NET_WM_STATE"), Xatom.ATOM)
    return bool(state) and screen.atom("_NET_WM_STATE_FULLSCREEN") in state.value


def is_viewable(window, screen=None):
    """Whether the window is on screen: mapped on X11, in weston's scene graph on Wayland (a
    minimised window is not)."""
    if isinstance(window, WaylandWindow):
        return screen.current(window) is not None
    return window.get_attributes().map_state == X.IsViewable


def press_keys(screen, *names):
    """A real key chord through XTEST: presses the keys in order and releases them in reverse,
    e.g. press_keys(x, "Control_L", "r")."""
    from Xlib import XK
    codes = [screen.display.keysym_to_keycode(XK.string_to_keysym(name)) for name in names]
    for code in codes:
        xtest.fake_input(screen.display, X.KeyPress, code)
        screen.display.sync()
    for code in reversed(codes):
        xtest.fake_input(screen.display, X.KeyRelease, code)
        screen.display.sync()


def focus_window(screen, window):
    """Gives the window the keyboard focus, as a window manager would on a click."""
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    screen.display.sync()


class ApplicationMenus(BusClient):
    """The menu bar and actions that the shell's GtkApplication exports (org.gtk.Menus and
    org.gtk.Actions), read as a tree of dicts: {"label", "action", "accel", "submenu"} per item,
    with None standing for a separator between sections."""

    APP_PATH = "/com/tamvero/desktop"
    MENUBAR_PATH = APP_PATH + "/menus/menubar"

    def menubar(self):
        groups = {}
        wanted, seen = [0], set()
        while wanted:
            group = wanted.pop()
            if group in seen:
                continue
            seen.add(group)
            entries = self.call(HOOK_NAME, self.MENUBAR_PATH, "org.gtk.Menus", "Start",
                                GLib.Variant("(au)", ([group],)), "(a(uuaa{sv}))")[0]
            self.call(HOOK_NAME, self.MENUBAR_PATH, "org.gtk.Menus", "End", GLib.Variant("(au)", ([group],)))
            for g, menu, items in entries:
                groups[(g, menu)] = items
                for item in items:
                    for key in (":section", ":submenu"):
                        if key in item:
                            wanted.append(item[key][0])
        return self._expand(groups, (0, 0))

    def _expand(self, groups, key):
        result = []
        for item in groups[key]:
            if ":section" in item:
                if result:
                    result.append(None)
                result.extend(self._expand(groups, tuple(item[":section"])))
                continue
            entry = {"label": item.get("label"), "action": item.get("action"), "accel": item.get("accel")}
            if ":submenu" in item:
                entry["submenu"] = self._expand(groups, tuple(item[":submenu"]))
            result.append(entry)
        return result

    def describe(self, action):
        """(enabled, state or None) of an application action, without the "app." prefix."""
        enabled, _, state = self.call(HOOK_NAME, self.APP_PATH, "org.gtk.Actions", "Describe",
                                      GLib.Variant("(s)", (action,)), "((bgav))")[0]
        return enabled, (state[0] if state else None)

    def activate(self, action):
        self.call(HOOK_NAME, self.APP_PATH, "org.gtk.Actions", "Activate",
                  GLib.Variant("(sava{sv})", (action, [], {})))


def submenu(bar, label):
    """The items of the menu bar's submenu with this label."""
    for entry in bar:
        if entry and entry["label"] == label:
            return entry["submenu"]
    raise AssertionError(f"no submenu {label!r} in {[e and e['label'] for e in bar]}")


WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>"""


class StatusNotifierWatcherService(BusPeer):
    """A desktop's tray watcher (org.kde.StatusNotifierWatcher) on the test's bus. It appends
    each registration to a file as one JSON line: the caller's unique name and the service
    string it registered."""

    def __init__(self, bus_address, record):
        self._record = open(record, "a", encoding="utf-8")
        super().__init__(bus_address)

    def _setup(self):
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.connection.register_object("/StatusNotifierWatcher", info.interfaces[0], self._method_cb,
                                        self._property_cb, None)
        own_bus_name(self.connection, WATCHER_NAME)

    def _method_cb(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            self._record.write(json.dumps({"sender": sender, "service": service}) + "\n")
            self._record.flush()
        invocation.return_value(None)

    def _property_cb(self, connection, sender, path, interface, prop):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", []),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}.get(prop)


def serve_watcher(bus_address, record):
    """The body of StatusNotifierWatcherServer's process."""
    StatusNotifierWatcherService(bus_address, record)
    run_forever()


class StatusNotifierWatcherServer:
    """StatusNotifierWatcherService in a process of its own (see serve_in_process). Stopping it
    and starting another stands for a desktop's tray restarting."""

    def __init__(self, bus_address, folder):
        self.record = os.path.join(folder, "tray-registrations.jsonl")
        self.process = serve_in_process("serve_watcher", (bus_address, self.record), "tray watcher")

    def registrations(self):
        return read_json_lines(self.record)

    def stop(self):
        stop_process(self.process)


class TrayItem(BusClient):
    """The shell's StatusNotifierItem and its com.canonical.dbusmenu menu, read and clicked as a
    desktop's tray would."""

    ITEM_INTERFACE = "org.kde.StatusNotifierItem"

    def __init__(self, bus_address, service):
        super().__init__(bus_address)
        self.service = service

    def prop(self, name):
        return self.get_property(self.service, "/StatusNotifierItem", self.ITEM_INTERFACE, name)

    def menu_path(self):
        return self.prop("Menu")

    def menu(self):
        """The menu's items in order: (dbusmenu id, properties) for each."""
        _, layout = self.call(self.service, self.menu_path(), "com.canonical.dbusmenu", "GetLayout",
                              GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return [(child[0], child[1]) for child in layout[2]]

    def click(self, item_id):
        self.call(self.service, self.menu_path(), "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)))

    def item_with_label(self, label):
        for item_id, properties in self.menu():
            if properties.get("label") == label:
                return item_id, properties
        raise AssertionError(f"no tray menu item {label!r}")


def processes_running(argv):
    """Pids of the live processes whose command line is exactly argv."""
    return [p for p, _, _, cmdline in live_processes() if cmdline == argv]
