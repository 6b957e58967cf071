#!/usr/bin/env python3
"""A small HTTP proxy that records what it is asked: each request head (CONNECT tunnels and
plain http requests alike) is appended to a JSON-lines log as {"method", "target",
"user_agent", "headers" (the header names, in order)}, then served: a CONNECT is answered 200 and bytes are copied both ways; a plain
request is forwarded once, without keep-alive. Prints "ready PORT" when it listens.

    recording_proxy.py --log FILE [--port N]
"""

import argparse
import json
import select
import socket
import socketserver
import sys
import threading
import urllib.parse

_log_lock = threading.Lock()


def record(path, entry):
    with _log_lock, open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


def pump(a, b):
    """Copies bytes both ways until one side closes."""
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], 60)
        if not readable:
            return
        for s in readable:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        request_line = self.rfile.readline(65537).decode("latin-1").rstrip("\r\n")
        if not request_line:
            return
        headers = []
        while True:
            line = self.rfile.readline(65537).decode("latin-1")
            if line in ("\r\n", "\n", ""):
                break
            headers.append(line.rstrip("\r\n"))
        method, target, _ = (request_line.split(" ") + ["", ""])[:3]
        user_agent = next((h.split(":", 1)[1].strip() for h in headers if h.lower().startswith("user-agent:")), None)
        record(self.server.log_path, {"method": method, "target": target, "user_agent": user_agent,
                                      "headers": [h.split(":", 1)[0] for h in headers]})
        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            try:
                upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
            except OSError:
                self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            self.wfile.flush()
            with upstream:
                pump(self.connection, upstream)
            return
        url = urllib.parse.urlsplit(target)
        try:
            upstream = socket.create_connection((url.hostname, url.port or 80), timeout=10)
        except OSError:
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        path = url.path or "/"
        if url.query:
            path += "?" + url.query
        kept = [h for h in headers if not h.lower().startswith(("proxy-", "connection:"))]
        head = "\r\n".join([f"{method} {path} HTTP/1.1", *kept, "Connection: close", "", ""])
        with upstream:
            upstream.sendall(head.encode("latin-1"))
            pump(self.connection, upstream)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    server.log_path = args.log
    print(f"ready {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
