#!/usr/bin/env python3
"""Local servers for the connectivity probe's and the updater client's tests and benchmark, all
on 127.0.0.1. The test runner starts one host for a whole run (a CTest fixture), on Linux and
under wine alike: each test program connects to the host and gets a fresh set of servers of its
own, which live as long as that connection, so a test that dies takes its servers with it.

Usage: probe_server.py start STATE   starts the host in the background, and returns when it
                                     listens: STATE/host.json holds its control port
       probe_server.py stop STATE    ends it
       probe_server.py host STATE    the host itself, in the foreground

The host makes a test root and a leaf for "localhost" in STATE with openssl once. A test
program connects to the control port and reads one JSON line: "dir", a folder of the set's own
that holds ca.pem and ca.der (the test root) and the set's logs, and the ports of:
  https      the leaf of the test root; /status/N answers N, /redirect/N redirects N times
             before a 200, /delay/S answers 200 after S seconds, /slow-body/S sends a 200
             head and withholds the body for S seconds. For the updater's client: /bytes/N
             answers 200 with N bytes, /length/N announces N bytes and sends until the client
             leaves, /endless/0 sends a chunked body without end, /to-http/0 redirects to
             the plain server. Each request is appended to DIR/requests.jsonl (method,
             version, headers, ALPN) before it is answered.
  updates    the same as https, offering HTTP/1.1 alone (the updater's client would take h2)
  plain      the same handler over plain http; its requests go to DIR/plain.jsonl
  untrusted  the same handler with a leaf of a root nobody trusts
  silent     accepts TCP connections and sends nothing, closing them after 8 s
  proxy      an HTTP CONNECT proxy; each request line is appended to DIR/proxy.log
  closed     a port that was free a moment ago and that nothing listens on
When the program closes the connection, the set's servers stop and its folder is removed. A
host that has served no connection for ten minutes ends by itself.
"""
import json
import os
import select
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG_LOCK = threading.Lock()
STATE = [""]
IDLE_LIMIT = 600


def path(name):
    return os.path.join(STATE[0], name)


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_root(name, cn):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", path(name + ".key"), "-out", path(name + ".pem"), "-days", "2", "-subj", "/CN=" + cn,
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    # The probe's trust store takes DER, as the shell embeds its own roots.
    openssl("x509", "-in", path(name + ".pem"), "-outform", "DER", "-out", path(name + ".der"))


def make_leaf(name, root):
    ext = path(name + ".ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", path(name + ".key"), "-out", path(name + ".csr"), "-subj", "/CN=localhost")
    openssl("x509", "-req", "-in", path(name + ".csr"), "-CA", path(root + ".pem"), "-CAkey", path(root + ".key"),
            "-CAcreateserial", "-out", path(name + ".pem"), "-days", "2", "-extfile", ext)


def tls_context(leaf, protocols=("h2", "http/1.1")):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(path(leaf + ".pem"), path(leaf + ".key"))
    # h2 is offered so that a client asking for HTTP/2 would get it: the probe must not ask.
    ctx.set_alpn_protocols(list(protocols))
    return ctx


def append(server, name, line):
    with LOG_LOCK, open(os.path.join(server.set_dir, name), "a") as f:
        f.write(line + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, headers=(), length=0):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(length))
        self.end_headers()

    def record(self):
        append(self.server, "requests.jsonl", json.dumps({
            "method": self.command, "version": self.request_version, "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "alpn": self.connection.selected_alpn_protocol(), "tls": self.connection.version()}))

    def do_GET(self):
        self.record()
        parts = self.path.strip("/").split("/")
        try:
            kind, n = parts[0], int(parts[1])
        except (IndexError, ValueError):
            return self.answer(404)
        if kind == "status":
            self.answer(n)
        elif kind == "redirect":
            if n == 0:
                self.answer(200)
            else:
                # The cookie must not come back: the probe keeps none.
                self.answer(302, [("Location", "/redirect/%d" % (n - 1)), ("Set-Cookie", "hop=%d; Path=/" % n)])
        elif kind == "delay":
            time.sleep(n)
            self.answer(200)
        elif kind == "slow-body":
            self.answer(200, length=100)
            self.wfile.flush()
            time.sleep(n)
            self.wfile.write(b"x" * 100)
        elif kind == "bytes":
            self.answer(200, length=n)
            self.wfile.write(b"x" * n)
        elif kind == "length":
            self.answer(200, length=n)
            self.send_until_gone(lambda block: block)
        elif kind == "endless":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.send_until_gone(lambda block: b"%x\r\n%s\r\n" % (len(block), block))
        elif kind == "to-http":
            self.answer(302, [("Location", "http://127.0.0.1:%d/status/200" % self.server.plain_port)])
        else:
            self.answer(404)

    def send_until_gone(self, frame):
        """Sends blocks until the client closes the connection (at most a minute), then notes
        how many bytes went out in DIR/sent.log."""
        block, sent = b"x" * 65536, 0
        deadline = time.monotonic() + 60
        try:
            while time.monotonic() < deadline:
                self.wfile.write(frame(block))
                sent += len(block)
        except OSError:
            pass
        self.close_connection = True
        append(self.server, "sent.log", "%s %d" % (self.path, sent))


class PlainHandler(Handler):
    def record(self):
        append(self.server, "plain.jsonl", json.dumps({"method": self.command, "path": self.path}))


class TLSServer(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, ctx):
        super().__init__(("127.0.0.1", 0), Handler)
        self.ctx = ctx

    # The handshake runs on the connection's own thread, so that a client failing it
    # never holds up the accept loop.
    def finish_request(self, request, client_address):
        request.settimeout(15)
        # Without it the answer waits on a delayed ACK and the benchmark measures that.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            tls = self.ctx.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        except OSError:
            pass

    def handle_error(self, request, client_address):
        pass


class Silent(socketserver.BaseRequestHandler):
    def handle(self):
        time.sleep(8)


class Proxy(socketserver.BaseRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.request.recv(4096)
            if not chunk:
                return
            head += chunk
        line = head.split(b"\r\n", 1)[0].decode("latin-1")
        append(self.server, "proxy.log", line)
        method, target = line.split(" ")[:2]
        if method != "CONNECT":
            self.request.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        host, port = target.rsplit(":", 1)
        try:
            upstream = socket.create_connection((host, int(port)), timeout=5)
        except OSError:
            self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        ends = [self.request, upstream]
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            ready, _, _ = select.select(ends, [], [], 1)
            for s in ready:
                data = s.recv(65536)
                if not data:
                    upstream.close()
                    return
                (upstream if s is self.request else self.request).sendall(data)
        upstream.close()


class TCPServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True


class PlainServer(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_set(set_dir):
    """One test program's servers, logging into set_dir; returns their ports and the servers."""
    servers = {
        "https": TLSServer(tls_context("leaf")),
        "updates": TLSServer(tls_context("leaf", ["http/1.1"])),
        "untrusted": TLSServer(tls_context("other-leaf")),
        "silent": TCPServer(("127.0.0.1", 0), Silent),
        "proxy": TCPServer(("127.0.0.1", 0), Proxy),
        "plain": PlainServer(("127.0.0.1", 0), PlainHandler),
    }
    plain_port = servers["plain"].server_address[1]
    for server in servers.values():
        server.set_dir = set_dir
        server.plain_port = plain_port
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = {name: server.server_address[1] for name, server in servers.items()}
    ports["closed"] = free_port()
    return ports, servers


class Host:
    def __init__(self):
        self.lock = threading.Lock()
        self.open = 0
        self.last = time.monotonic()

    def busy(self, change):
        with self.lock:
            self.open += change
            self.last = time.monotonic()

    def idle_for(self):
        with self.lock:
            return 0 if self.open else time.monotonic() - self.last


HOST = Host()


class Control(socketserver.BaseRequestHandler):
    """One test program: a set of servers for as long as its connection stays open."""

    def handle(self):
        HOST.busy(+1)
        set_dir = tempfile.mkdtemp(prefix="set-", dir=path("sets"))
        servers = {}
        try:
            for name in ("ca.pem", "ca.der"):
                shutil.copy(path(name), os.path.join(set_dir, name))
            ports, servers = start_set(set_dir)
            self.request.sendall((json.dumps({"dir": set_dir, **ports}) + "\n").encode())
            while self.request.recv(4096):
                pass
        except OSError:
            pass
        finally:
            for server in servers.values():
                server.shutdown()
                server.server_close()
            shutil.rmtree(set_dir, ignore_errors=True)
            HOST.busy(-1)


def host(state):
    STATE[0] = state
    os.makedirs(path("sets"), exist_ok=True)
    try:
        make_root("ca", "Tamvero Test Root")
        make_leaf("leaf", "ca")
        make_root("other-ca", "Unknown Root")
        make_leaf("other-leaf", "other-ca")
    except subprocess.CalledProcessError as e:
        sys.exit("probe_server.py: openssl failed: " + e.stderr.decode(errors="replace"))
    control = TCPServer(("127.0.0.1", 0), Control)
    threading.Thread(target=control.serve_forever, daemon=True).start()
    with open(path("host.pid"), "w") as f:
        f.write(str(os.getpid()))
    # Written last and whole: its presence means the host listens.
    with open(path("host.json.new"), "w") as f:
        json.dump({"control": control.server_address[1]}, f)
    os.rename(path("host.json.new"), path("host.json"))
    while HOST.idle_for() < IDLE_LIMIT:
        time.sleep(1)


def stop(state):
    STATE[0] = state
    try:
        with open(path("host.pid")) as f:
            os.kill(int(f.read()), signal.SIGTERM)
    except (OSError, ValueError):
        pass
    for name in ("host.pid", "host.json"):
        try:
            os.remove(path(name))
        except OSError:
            pass
    shutil.rmtree(path("sets"), ignore_errors=True)


def start(state):
    os.makedirs(state, exist_ok=True)
    stop(state)  # a host a killed run left behind
    # The host's output goes to a file: a pipe of the runner's held open would make it wait.
    with open(path("host.log"), "w") as log:
        subprocess.Popen([sys.executable, os.path.abspath(__file__), "host", state], stdin=subprocess.DEVNULL,
                         stdout=log, stderr=log, start_new_session=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if os.path.exists(path("host.json")):
            print("probe_server.py: listening, " + open(path("host.json")).read())
            return
        time.sleep(0.05)
    sys.exit("probe_server.py: the host did not start: " + open(path("host.log")).read())


def main():
    command, state = sys.argv[1], os.path.abspath(sys.argv[2])
    STATE[0] = state
    {"start": start, "stop": stop, "host": host}[command](state)


main()
os._exit(0)
