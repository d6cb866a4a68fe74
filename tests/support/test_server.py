#!/usr/bin/env python3
"""Scripted HTTP origins and forward proxies on loopback, for the tests.

Started by tests/support/test_server.cpp (class TestServer), which documents
the whole behaviour for test authors. In short:

    test_server.py --state-dir DIR [--host NAME] [--https-port P] [--http-port P]

makes a test CA and certificates in DIR (openssl CLI, EC P-256), listens on
127.0.0.1 with one port per role, prints one line

    ports https=P http=P untrusted=P proxy=P proxy2=P auth_proxy=P silent=P

to standard output and serves until it is killed. Ports are chosen by the
system unless given. Every request a role sees
is appended to DIR/requests.log as one line "role TAB method TAB target TAB
host", written before the answer goes out.

Nothing here resolves a host name: the proxies map every name to 127.0.0.1
(port 443 to the HTTPS origin, port 80 to the plain origin, any other port
to that port on 127.0.0.1).
"""

import argparse
import base64
import gzip
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import zlib

UPDATE_PATH = "/Korvel/velmora_release/archive/master.zip"
PROXY_USER = "proxyuser"
PROXY_PASSWORD = "pa:ss@w/rd"
MAX_HEAD = 64 * 1024
REASONS = {
    200: "OK", 204: "No Content", 301: "Moved Permanently", 302: "Found",
    303: "See Other", 307: "Temporary Redirect", 308: "Permanent Redirect",
    400: "Bad Request", 403: "Forbidden", 404: "Not Found",
    407: "Proxy Authentication Required", 500: "Internal Server Error",
    502: "Bad Gateway",
}


# --- certificates --------------------------------------------------------

def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(folder, host):
    """Writes ca.pem (the test CA), server.pem/server.key (signed by it, for
    `host`, localhost and 127.0.0.1) and untrusted.pem/untrusted.key (the
    same names, self-signed)."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    names = f"subjectAltName=DNS:{host},DNS:localhost,IP:127.0.0.1"
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "3", "-subj", "/CN=Updater Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr",
            "-subj", f"/CN={host}", cwd=folder)
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write(names + "\nbasicConstraints=CA:FALSE\n"
                  "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem",
            "-CAkey", "ca.key", "-CAcreateserial", "-days", "3",
            "-extfile", "server.ext", "-out", "server.pem", cwd=folder)
    openssl("req", "-x509", *ec, "-keyout", "untrusted.key",
            "-out", "untrusted.pem", "-days", "3", "-subj", f"/CN={host}",
            "-addext", names, cwd=folder)


def tls_context(folder, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, name + ".pem"),
                            os.path.join(folder, name + ".key"))
    return context


# --- connections ---------------------------------------------------------

class Log:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def record(self, role, method, target, host):
        line = "\t".join(s.replace("\t", " ") for s in (role, method, target, host))
        with self.lock, open(self.path, "a", encoding="utf-8") as out:
            out.write(line + "\n")


def read_head(sock):
    """The request head up to the blank line, and whatever followed it."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
        if len(data) > MAX_HEAD:
            return None, b""
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def parse_head(head):
    lines = head.split("\r\n")
    method, target, _ = (lines[0].split(" ", 2) + ["", ""])[:3]
    headers = []
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers.append((name.strip(), value.strip()))
    return method, target, headers


def header_value(headers, name):
    for key, value in headers:
        if key.lower() == name.lower():
            return value
    return ""


def close_cleanly(sock):
    """Ends a connection the orderly way: TLS close_notify, then FIN."""
    try:
        if isinstance(sock, ssl.SSLSocket):
            sock = sock.unwrap()
        sock.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    finally:
        sock.close()


def close_abruptly(sock):
    """Breaks a connection off: a FIN with no TLS close_notify, in the middle
    of a body whose length or framing promised more."""
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()


def hold_forever(sock):
    """Keeps a connection open and silent until the process is killed."""
    while True:
        time.sleep(3600)


def serve_forever(listener, handle):
    while True:
        conn, _ = listener.accept()
        # Small writes go out at once: Nagle against delayed ACKs would add
        # 40 ms to every response.
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=guarded, args=(handle, conn), daemon=True).start()


def guarded(handle, conn):
    try:
        handle(conn)
    except (OSError, ssl.SSLError, ValueError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def listen(port=0):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(128)
    return listener


# --- the origins ---------------------------------------------------------

class Bodies:
    """Body content, made once per shape and kept: large coded bodies take
    a moment to make."""

    def __init__(self):
        self.cache = {}
        self.lock = threading.Lock()

    def get(self, size, fill, source, coding):
        if source:  # a file may change between requests
            return encode(content(size, fill, source), coding)
        key = (size, fill, coding)
        with self.lock:
            if key not in self.cache:
                self.cache[key] = encode(content(size, fill, source), coding)
            return self.cache[key]


def content(size, fill, source):
    if source:
        with open(source, "rb") as f:
            return f.read()
    if fill == "zero":
        return bytes(size)
    pattern = bytes(range(251))
    return (pattern * (size // 251 + 1))[:size]


def encode(data, codings):
    """`data` with each of the comma-separated `codings` applied in turn."""
    for coding in codings.split(","):
        data = encode_one(data, coding.strip())
    return data


def encode_one(data, coding):
    if coding in ("", "identity"):
        return data
    if coding == "gzip":
        return gzip.compress(data, mtime=0)
    if coding == "deflate":
        return zlib.compress(data)
    if coding == "zstd":
        return subprocess.run(["zstd", "-q", "-c", "-3"], input=data,
                              stdout=subprocess.PIPE, check=True).stdout
    raise ValueError("unknown coding " + coding)


class Origin:
    def __init__(self, role, tls, log, bodies, state_dir):
        self.role = role
        self.tls = tls
        self.log = log
        self.bodies = bodies
        self.state_dir = state_dir

    def handle(self, conn):
        if self.tls:
            conn = self.tls.wrap_socket(conn, server_side=True)
        head, _ = read_head(conn)
        if head is None:
            return
        method, target, headers = parse_head(head)
        if target.startswith(("http://", "https://")):
            parts = urllib.parse.urlsplit(target)
            target = parts.path + ("?" + parts.query if parts.query else "")
        self.log.record(self.role, method, target, header_value(headers, "host"))
        self.answer(conn, target)

    def answer(self, conn, target):
        path, _, query = target.partition("?")
        if path == UPDATE_PATH:
            path, _, query = self.update_target().partition("?")
        params = urllib.parse.parse_qs(query, keep_blank_values=True)
        one = lambda name, default="": params.get(name, [default])[-1]
        if path == "/body":
            self.body(conn, params, one)
        elif path.startswith("/redirect/"):
            self.redirect(conn, path, one)
        else:
            self.send(conn, 404, [("Content-Length", "9")], b"not found")

    def update_target(self):
        try:
            with open(os.path.join(self.state_dir, "update_route"), encoding="utf-8") as f:
                return f.read().strip() or "/missing"
        except FileNotFoundError:
            return "/missing"

    def redirect(self, conn, path, one):
        hops = int(path[len("/redirect/"):] or "0")
        to = one("to", "/body?size=10")
        if hops > 1:
            location = f"/redirect/{hops - 1}?" + urllib.parse.urlencode(
                {"to": to, "code": one("code", "302")})
        else:
            location = to
        self.send(conn, int(one("code", "302")),
                  [("Location", location), ("Content-Length", "0")], b"")

    def body(self, conn, params, one):
        coding = one("coding")
        data = self.bodies.get(int(one("size", "0")), one("fill", "pattern"),
                               one("file"), coding)
        headers = []
        if coding:
            headers.append(("Content-Encoding", coding))
        chunked = one("chunked") == "1"
        length = one("length", "auto")
        if length == "auto":
            length = "none" if chunked else str(len(data))
        if length != "none":
            headers.append((one("length_name", "Content-Length"), length))
        if chunked:
            headers.append(("Transfer-Encoding", "chunked"))
        for extra in params.get("header", []):
            name, _, value = extra.partition(":")
            headers.append((name, value))
        if one("early") == "1":
            conn.sendall(b"HTTP/1.1 103 Early Hints\r\nX-Early: yes\r\n\r\n")
        wire = frame_chunks(data, int(one("chunk", "1000"))) if chunked else data
        cut, stall = one("cut"), one("stall")
        if cut:
            self.send_head(conn, int(one("status", "200")), headers)
            conn.sendall(wire[:int(cut)])
            close_abruptly(conn)
        elif stall:
            self.send_head(conn, int(one("status", "200")), headers)
            conn.sendall(wire[:int(stall)])
            hold_forever(conn)
        else:
            self.send(conn, int(one("status", "200")), headers, wire)

    def send_head(self, conn, status, headers):
        lines = [f"HTTP/1.1 {status} {REASONS.get(status, 'Status')}"]
        lines += [f"{name}: {value}" for name, value in headers]
        lines.append("Connection: close")
        conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))

    def send(self, conn, status, headers, body):
        self.send_head(conn, status, headers)
        conn.sendall(body)
        close_cleanly(conn)


def frame_chunks(data, size):
    out = bytearray()
    for start in range(0, len(data), size):
        part = data[start:start + size]
        out += b"%x\r\n" % len(part) + part + b"\r\n"
    return bytes(out + b"0\r\n\r\n")


# --- the proxies ---------------------------------------------------------

class Proxy:
    def __init__(self, role, log, ports, credentials=None):
        self.role = role
        self.log = log
        self.ports = ports
        self.credentials = credentials

    def local_port(self, port):
        return {443: self.ports["https"], 80: self.ports["http"]}.get(port, port)

    def handle(self, conn):
        head, rest = read_head(conn)
        if head is None:
            return
        method, target, headers = parse_head(head)
        self.log.record(self.role, method, target, header_value(headers, "host"))
        if self.credentials and not self.authorised(headers):
            conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                         b"Proxy-Authenticate: Basic realm=\"test\"\r\n"
                         b"Content-Length: 0\r\nConnection: close\r\n\r\n")
            close_cleanly(conn)
            return
        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            upstream = self.connect(conn, int(port))
            if upstream:
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n"
                             b"X-Proxy: tunnel\r\n\r\n")
                relay(conn, upstream, rest)
        elif target.startswith("http://"):
            parts = urllib.parse.urlsplit(target)
            upstream = self.connect(conn, parts.port or 80)
            if upstream:
                path = parts.path or "/"
                if parts.query:
                    path += "?" + parts.query
                kept = [(n, v) for n, v in headers
                        if not n.lower().startswith("proxy-") and n.lower() != "connection"]
                lines = [f"{method} {path} HTTP/1.1"] + [f"{n}: {v}" for n, v in kept]
                lines.append("Connection: close")
                upstream.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + rest)
                relay(conn, upstream, b"")
        else:
            conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                         b"Connection: close\r\n\r\n")

    def authorised(self, headers):
        scheme, _, token = header_value(headers, "proxy-authorization").partition(" ")
        if scheme.lower() != "basic":
            return False
        try:
            return base64.b64decode(token).decode("utf-8") == self.credentials
        except ValueError:
            return False

    def connect(self, conn, port):
        try:
            upstream = socket.create_connection(("127.0.0.1", self.local_port(port)))
            upstream.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            return upstream
        except OSError:
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n"
                         b"Connection: close\r\n\r\n")
            return None


def relay(client, upstream, pending):
    """Copies bytes both ways until each side has finished sending."""
    if pending:
        upstream.sendall(pending)
    def pump(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass
    back = threading.Thread(target=pump, args=(upstream, client), daemon=True)
    back.start()
    pump(client, upstream)
    back.join()
    upstream.close()


def silent(conn):
    hold_forever(conn)


# --- start ---------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--state-dir", required=True)
    parser.add_argument("--host", default="github.com")
    parser.add_argument("--https-port", type=int, default=0)
    parser.add_argument("--http-port", type=int, default=0)
    args = parser.parse_args()

    make_certificates(args.state_dir, args.host)
    log = Log(os.path.join(args.state_dir, "requests.log"))
    open(log.path, "a").close()
    bodies = Bodies()

    roles = ["https", "http", "untrusted", "proxy", "proxy2", "auth_proxy", "silent"]
    fixed = {"https": args.https_port, "http": args.http_port}
    listeners = {role: listen(fixed.get(role, 0)) for role in roles}
    ports = {role: listeners[role].getsockname()[1] for role in roles}
    handlers = {
        "https": Origin("https", tls_context(args.state_dir, "server"), log, bodies,
                        args.state_dir).handle,
        "http": Origin("http", None, log, bodies, args.state_dir).handle,
        "untrusted": Origin("untrusted", tls_context(args.state_dir, "untrusted"), log,
                            bodies, args.state_dir).handle,
        "proxy": Proxy("proxy", log, ports).handle,
        "proxy2": Proxy("proxy2", log, ports).handle,
        "auth_proxy": Proxy("auth_proxy", log, ports,
                            f"{PROXY_USER}:{PROXY_PASSWORD}").handle,
        "silent": silent,
    }
    for role in roles:
        threading.Thread(target=serve_forever, args=(listeners[role], handlers[role]),
                         daemon=True).start()

    print("ports " + " ".join(f"{role}={ports[role]}" for role in roles), flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
