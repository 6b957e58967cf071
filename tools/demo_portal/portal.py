#!/usr/bin/python3
"""The bundled demo portal: a small HTTPS server that stands in for the Tamvero portal.

It serves every demo host name (portal.tamvero.test, app.tamvero.test, lunabri.test, the two
in-window outside hosts, evil.test, ...) with one certificate from make_pki.sh, and records
each request as one JSON line so the end-to-end tests can see what the shell asked for.
Standard library only. `make run` starts it; the tests start it inside their sandbox.

Routes (on every host):
  /up              the health address; its answer is set with --up-* or POST /__control
  /dashboard       the portal's dashboard
  /r/N?to=PATH     N redirect hops, then PATH (default /dashboard)
  /pages/NAME      static files from the pages/ folder beside this script
  /echo/...        a small page naming the host and path it was asked for
  /desktop/latest.json  the release manifest: 204 (no update) unless a route is set, or the
                   file of --release-dir when one is given
  /desktop/NAME    with --release-dir: that folder's files (packages and their signatures)
  /download/...    files to download, with the bytes of download_chunks (see below):
    /download/attachment?name=N[&size=S][&pause=P][&gate=FILE]
                   Content-Disposition: attachment with file name N (UTF-8 allowed), as text/plain
                   so that only the header makes it a download; with pause, the first half of the
                   body comes, then P seconds pass; with gate, the second half waits until FILE
                   exists (at most a minute)
    /download/octet/N[?size=S]  application/octet-stream, no Content-Disposition: named by its path
    /download/plain/N[?size=S]  text/plain, shown unless the link asks for a download
    /download/broken?name=N[&size=S]  announces S bytes, sends half of them and drops the connection
                   (/pages/downloads.html links to each kind)
  /__beacon/...    204; with --load-beacon the dashboard requests /__beacon/load on its load event
  /__control       GET: the current behaviour as JSON; POST: change it
Any path may also be given a fixed answer at run time through /__control "routes".

A POST to /__control takes a JSON object with any of:
  "up":     {"status": 200|204|503|..., "delay": seconds, "redirects": hops before the answer,
             "mode": "status" (answer) or "reset" (drop the connection unanswered)}
  "routes": {"/path": ANSWER, "/other": null (removes it)}, where ANSWER is one of
             {"status", "content_type", "body" or "body_file", "headers", "delay"}: that answer;
             {"endless": true, "length": N}: a 200 whose body never ends, announced as N bytes
               (or, without "length", ended only by closing the connection); it stops when the
               client goes away (at most a minute later), and the bytes sent are kept in the
               control answer's "sent" under the path; with "trickle": true it sends one byte a
               second instead of blocks as fast as it can;
             {"sequence": [ANSWER, ...]}: each request takes the next answer, the last one stays.
  "reset":  true (back to the start-up behaviour)
"""

import argparse
import html
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".json": "application/json",
    ".txt": "text/plain; charset=utf-8",
}


DOWNLOAD_CHUNK = 1 << 16


def download_block(name):
    """One block of a demo download: the file name and a line number, over and over."""
    line_length = len(f"{name} 00000000\n".encode("utf-8"))
    text = "".join(f"{name} {i:08d}\n" for i in range(DOWNLOAD_CHUNK // line_length + 1)).encode("utf-8")
    return text[:DOWNLOAD_CHUNK]


def download_chunks(name, start, end):
    """Bytes start to end of a demo download, in chunks: download_block(name) repeated. The tests
    build the same bytes to check that a file arrived whole."""
    block = download_block(name)
    position = start
    while position < end:
        offset = position % len(block)
        piece = block[offset:offset + min(len(block) - offset, end - position)]
        yield piece
        position += len(piece)


class Behaviour:
    """What the portal answers, changeable while it runs. One lock guards every field."""

    def __init__(self, up_status=200, up_delay=0.0, up_redirects=0, up_mode="status"):
        self.lock = threading.Lock()
        self.initial_up = {"status": up_status, "delay": up_delay, "redirects": up_redirects, "mode": up_mode}
        self.up = dict(self.initial_up)
        # path (without query) -> an answer (see the module's text)
        self.routes = {}
        # path -> bytes sent by an endless answer before its client went away
        self.sent = {}

    def snapshot(self):
        with self.lock:
            return {"up": dict(self.up), "routes": {k: dict(v) for k, v in self.routes.items()},
                    "sent": dict(self.sent)}

    def take_route(self, path):
        """The answer set for path, or None; a sequence moves on to its next answer."""
        with self.lock:
            route = self.routes.get(path)
            if not route:
                return None
            sequence = route.get("sequence")
            if sequence is None:
                return dict(route)
            answer = sequence[0]
            if len(sequence) > 1:
                self.routes[path] = {"sequence": sequence[1:]}
            return dict(answer)

    def update(self, change):
        """Applies a control request; returns an error text or None."""
        with self.lock:
            if change.get("reset"):
                self.routes.clear()
                self.sent.clear()
                self.up = dict(self.initial_up)
            up = change.get("up", {})
            if not isinstance(up, dict):
                return "up must be an object"
            for key, value in up.items():
                if key not in self.up:
                    return f"unknown up setting {key}"
                self.up[key] = value
            if self.up["mode"] not in ("status", "reset"):
                return "up mode must be status or reset"
            routes = change.get("routes", {})
            if not isinstance(routes, dict):
                return "routes must be an object"
            for path, answer in routes.items():
                if answer is None:
                    self.routes.pop(path, None)
                else:
                    self.routes[path] = answer
        return None


class RequestLog:
    """Appends one JSON line per request, flushed at once so a test can read it while we run."""

    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8") if path else None

    def write(self, method, host, path, user_agent, cookie):
        if self.file is None:
            return
        line = json.dumps({"time": time.time(), "method": method, "host": host, "path": path,
                           "user_agent": user_agent, "cookie": cookie}, ensure_ascii=False)
        with self.lock:
            self.file.write(line + "\n")
            self.file.flush()


# With --load-beacon the dashboard reports its load event back (the start-up benchmark times it).
LOAD_BEACON = """<script>addEventListener('load', () => navigator.sendBeacon('/__beacon/load'))</script>
"""


def dashboard_page(load_beacon=False):
    return """<!doctype html>
<html lang="tr">
<head><meta charset="utf-8"><title>Tamvero Portal</title>
<style>body{font-family:sans-serif;margin:2rem;background:#f8faf9;color:#0f1a15}
a{color:#0f7a4a}</style></head>
<body>
<h1 id="dashboard">Gösterge paneli</h1>
<p>Tamvero demo portalı. Bu sayfa masaüstü kabuğunun yerel deneme sunucusundan gelir.</p>
<ul>
<li><a id="links" href="/pages/links.html">Bağlantı deneme sayfası</a></li>
<li><a id="app" href="https://app.tamvero.test:8443/echo/app">Alt alan adı (app.tamvero.test)</a></li>
<li><a id="outside" href="https://outside.example/">Dış site (sistem tarayıcısında açılır)</a></li>
</ul>
<h2>Deneme turu</h2>
<p>Kabuğun her yeteneği için bir sayfa:</p>
<ol id="tour">
<li><a id="tour-downloads" href="/pages/downloads.html">İndirmeler</a>: her türden indirme; ilk indirmede klasör sorulur</li>
<li><a id="tour-notification" href="/pages/notification.html">Bildirim</a>: portalın web bildirimi masaüstünde</li>
<li><a id="tour-badge" href="/pages/badge.html">Rozet</a>: uygulama simgesindeki sayı</li>
<li><a id="tour-bridge" href="/pages/bridge.html">Köprü komutları</a>: izin verilen, reddedilen ve bilinmeyen komutlar</li>
<li><a id="tour-outside" href="https://outside.example/tur">Dış bağlantı</a>: sistem tarayıcısında açılır, pencere yerinde kalır</li>
<li><a id="tour-in-window" href="https://challenges.cloudflare.com:8443/echo/tur">Pencere içi dış alan</a>: Cloudflare doğrulaması pencerede açılır</li>
<li><a id="tour-deep-link" href="/pages/deep-link.html">tamvero:// bağlantısı</a>: dışarıdan bir portal sayfası açmak</li>
<li><a id="tour-update" href="/pages/update.html">Bekleyen güncelleme</a>: kurulan sürüm yeniden başlatmayı bekler</li>
</ol>
""" + (LOAD_BEACON if load_beacon else "") + """</body>
</html>
"""


def echo_page(host, path):
    text = html.escape(f"{host}{path}")
    return f"""<!doctype html>
<html lang="tr"><head><meta charset="utf-8"><title>echo {text}</title></head>
<body><p id="echo">{text}</p><a id="dashboard" href="https://portal.tamvero.test:8443/dashboard">Panel</a></body>
</html>
"""


class PortalHandler(BaseHTTPRequestHandler):
    server_version = "TamveroDemoPortal/1"
    protocol_version = "HTTP/1.1"

    # Quiet: the request log file is the record, stdout carries only the ready line.
    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.handle_request()

    def do_HEAD(self):
        self.handle_request()

    def do_POST(self):
        self.handle_request()

    def handle_request(self):
        # The host name alone (no port): what the tests match on.
        host = urllib.parse.urlsplit("//" + (self.headers.get("Host") or "")).hostname or ""
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        query = urllib.parse.parse_qs(url.query)
        behaviour = self.server.portal.behaviour
        # Chosen before the request is logged, so a test that sees the request in the log and
        # then changes the route never changes this request's answer.
        route = behaviour.take_route(path) if path != "/__control" else None
        self.server.portal.log.write(self.command, host, self.path, self.headers.get("User-Agent"),
                                     self.headers.get("Cookie"))

        if path == "/__control":
            return self.control()
        if route is not None:
            return self.fixed(route)
        if path == "/up":
            return self.up(query)
        if path == "/" or path == "":
            return self.redirect("/dashboard")
        if path == "/dashboard":
            return self.send_text(200, dashboard_page(self.server.portal.load_beacon), CONTENT_TYPES[".html"])
        if path.startswith("/__beacon/"):
            return self.send_text(204, "", "text/plain")
        if path.startswith("/r/"):
            return self.hops(path[3:], query)
        if path.startswith("/echo"):
            return self.send_text(200, echo_page(host, self.path), CONTENT_TYPES[".html"])
        if path.startswith("/pages/"):
            return self.static(path[len("/pages/"):])
        if path.startswith("/download/"):
            return self.download(path[len("/download/"):], query)
        release_dir = self.server.portal.release_dir
        if release_dir and path.startswith("/desktop/"):
            return self.serve_file(release_dir, path[len("/desktop/"):])
        if path == "/desktop/latest.json":
            return self.send_text(204, "", "text/plain")
        return self.send_text(404, "not found\n", "text/plain; charset=utf-8")

    def control(self):
        behaviour = self.server.portal.behaviour
        if self.command == "POST":
            length = int(self.headers.get("Content-Length") or 0)
            try:
                change = json.loads(self.rfile.read(length) or b"{}")
            except ValueError as error:
                return self.send_text(400, f"bad json: {error}\n", "text/plain")
            if not isinstance(change, dict):
                return self.send_text(400, "control body must be an object\n", "text/plain")
            error = behaviour.update(change)
            if error:
                return self.send_text(400, error + "\n", "text/plain")
        return self.send_text(200, json.dumps(behaviour.snapshot()), CONTENT_TYPES[".json"])

    def up(self, query):
        behaviour = self.server.portal.behaviour
        with behaviour.lock:
            up = dict(behaviour.up)
        hop = int(query.get("hop", ["0"])[0])
        if hop < int(up["redirects"]):
            return self.redirect(f"/up?hop={hop + 1}")
        if float(up["delay"]) > 0:
            time.sleep(float(up["delay"]))
        if up["mode"] == "reset":
            # Drop the connection without an answer, as a crashed server would.
            return self.drop_connection()
        status = int(up["status"])
        return self.send_text(status, "" if status == 204 else "ok\n", "text/plain; charset=utf-8")

    def hops(self, rest, query):
        target = query.get("to", ["/dashboard"])[0]
        try:
            left = int(rest)
        except ValueError:
            return self.send_text(404, "not found\n", "text/plain")
        if left <= 0:
            return self.redirect(target)
        suffix = "?" + urllib.parse.urlencode({"to": target}) if "to" in query else ""
        return self.redirect(f"/r/{left - 1}{suffix}")

    def static(self, name):
        return self.serve_file(PAGES_DIR, name)

    def serve_file(self, folder, name):
        if "/" in name or name.startswith(".") or not name:
            return self.send_text(404, "not found\n", "text/plain")
        file = os.path.join(folder, name)
        if not os.path.isfile(file):
            return self.send_text(404, "not found\n", "text/plain")
        with open(file, "rb") as f:
            body = f.read()
        kind = CONTENT_TYPES.get(os.path.splitext(name)[1], "application/octet-stream")
        return self.send_bytes(200, body, kind)

    def download(self, kind, query):
        size = int(query.get("size", ["4096"])[0])
        headers = {}
        if kind in ("attachment", "broken"):
            name = query.get("name", ["dosya"])[0]
            quoted = urllib.parse.quote(name, safe="")
            ascii_name = name.encode("ascii", "replace").decode().replace('"', "_").replace("\\", "_")
            headers["Content-Disposition"] = f"attachment; filename=\"{ascii_name}\"; filename*=UTF-8''{quoted}"
            content_type = "text/plain; charset=utf-8" if kind == "attachment" else "application/octet-stream"
        elif kind.startswith("octet/") or kind.startswith("plain/"):
            name = urllib.parse.unquote(kind.split("/", 1)[1])
            content_type = "application/octet-stream" if kind.startswith("octet/") else "text/plain; charset=utf-8"
        else:
            return self.send_text(404, "not found\n", "text/plain")
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(size))
        self.send_header("Cache-Control", "no-store")
        for key, value in headers.items():
            self.send_header(key, value)
        self.end_headers()
        if self.command == "HEAD":
            return None
        half = size // 2
        self.send_chunks(name, 0, half)
        if kind == "broken":
            # Drop the connection half-way, as a server that fails mid-file would.
            return self.drop_connection()
        if "pause" in query:
            time.sleep(float(query["pause"][0]))
        if "gate" in query:
            deadline = time.monotonic() + 60
            while not os.path.exists(query["gate"][0]) and time.monotonic() < deadline:
                time.sleep(0.05)
        self.send_chunks(name, half, size)
        return None

    def drop_connection(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def send_chunks(self, name, start, end):
        for chunk in download_chunks(name, start, end):
            self.wfile.write(chunk)
        self.wfile.flush()

    def fixed(self, route):
        if float(route.get("delay", 0)) > 0:
            time.sleep(float(route["delay"]))
        if route.get("endless"):
            return self.endless(route)
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        else:
            body = str(route.get("body", "")).encode("utf-8")
        return self.send_bytes(int(route.get("status", 200)), body,
                               route.get("content_type", "application/octet-stream"),
                               route.get("headers", {}))

    def endless(self, route):
        """A 200 that sends zeros until the client goes away (at most a minute)."""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if "length" in route:
            self.send_header("Content-Length", str(int(route["length"])))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        trickle = bool(route.get("trickle"))
        block, sent = bytes(1 if trickle else DOWNLOAD_CHUNK), 0
        deadline = time.monotonic() + 60
        try:
            while time.monotonic() < deadline:
                self.wfile.write(block)
                sent += len(block)
                if trickle:
                    self.wfile.flush()
                    time.sleep(1)
        except OSError:
            pass
        path = urllib.parse.urlsplit(self.path).path
        behaviour = self.server.portal.behaviour
        with behaviour.lock:
            behaviour.sent[path] = behaviour.sent.get(path, 0) + sent

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()

    def send_text(self, status, text, content_type):
        return self.send_bytes(status, text.encode("utf-8"), content_type)

    def send_bytes(self, status, body, content_type, headers=None):
        self.send_response(status)
        if status not in (204, 304):
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for key, value in (headers or {}).items():
            self.send_header(key, value)
        self.end_headers()
        if self.command != "HEAD" and status not in (204, 304):
            self.wfile.write(body)


class PortalServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, family, portal, context):
        self.address_family = family
        self.portal = portal
        self.context = context
        super().__init__(address, PortalHandler)

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        super().server_bind()

    # The TLS handshake runs on the request's own thread, so one slow or broken client never
    # holds up the listener.
    def finish_request(self, request, client_address):
        try:
            request.settimeout(30)
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            try:
                tls.close()
            except OSError:
                pass


class Portal:
    def __init__(self, behaviour, log, release_dir=None, load_beacon=False):
        self.behaviour = behaviour
        self.log = log
        self.release_dir = release_dir
        self.load_beacon = load_beacon


def main():
    parser = argparse.ArgumentParser(description="Tamvero demo portal")
    parser.add_argument("--pki", required=True, help="folder made by make_pki.sh")
    parser.add_argument("--port", type=int, default=8443)
    parser.add_argument("--bind", action="append", help="address to listen on (repeatable); default 127.0.0.1")
    parser.add_argument("--log", help="append one JSON line per request to this file")
    parser.add_argument("--release-dir", help="serve /desktop/ from this folder (made by tools/release)")
    parser.add_argument("--up-status", type=int, default=200)
    parser.add_argument("--up-delay", type=float, default=0.0)
    parser.add_argument("--up-redirects", type=int, default=0)
    parser.add_argument("--up-mode", choices=("status", "reset"), default="status")
    parser.add_argument("--load-beacon", action="store_true",
                        help="the dashboard requests /__beacon/load on its load event")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.pki, "portal.pem"), os.path.join(args.pki, "portal.key"))
    context.set_alpn_protocols(["http/1.1"])

    portal = Portal(Behaviour(args.up_status, args.up_delay, args.up_redirects, args.up_mode),
                    RequestLog(args.log), args.release_dir, args.load_beacon)
    servers = []
    for address in args.bind or ["127.0.0.1"]:
        family = socket.AF_INET6 if ":" in address else socket.AF_INET
        try:
            servers.append(PortalServer((address, args.port), family, portal, context))
        except OSError as error:
            print(f"demo portal: cannot listen on {address}:{args.port}: {error}", file=sys.stderr)
            return 1
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    addresses = ", ".join(f"{a}:{args.port}" for a in (args.bind or ["127.0.0.1"]))
    print(f"demo portal ready on {addresses}", flush=True)
    try:
        servers[0].serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
