#!/usr/bin/python3
"""Servers for the web clients' tests, on 127.0.0.1 and a free port.

    web_servers.py http  [--cert PEM --key KEY] [--root DIR]
                                                    HTTP (HTTPS with a certificate)
    web_servers.py ftp   ROOT [--cert PEM --key KEY] [--slow]
                                                    FTP (explicit FTPS with a certificate), user "user",
                                                    password "pass"; --slow: data at 10000 bytes a second
    web_servers.py ntp   {good,kod,silent}          SNTP answering 2030-01-01T00:00:00Z

Prints "PORT <n>" on a line once it listens, then serves until its standard
input is closed (the test ends it by closing the pipe, or kills it).

HTTP paths:
    /bytes?n=N     N bytes of the pattern (i * 7 + 3) mod 256, Content-Length
    /chunked       the pattern, 70000 bytes, chunked transfer coding
    /redirect      302 to /bytes?n=1000
    /close         promises 100000 bytes, sends 5000 and closes
    /slow          promises 100000 bytes, sends one a second
    /echo          (POST) the body back; X-Got-Type: the Content-Type; X-Got-Header: the X-Test header
    /date          Date: Tue, 01 Jan 2030 00:00:00 GMT
    /baddate       Date: not a date
    /status?code=N an empty response of status N
    /files/NAME    the file NAME of --root DIR (404 when there is none)
"""
import os
import socket
import struct
import sys
import threading
import time


_CYCLE = bytes((i * 7 + 3) & 0xFF for i in range(256))


def pattern(n):
    # (i * 7 + 3) mod 256 repeats every 256 bytes.
    return (_CYCLE * (n // 256 + 1))[:n]


def serve_until_stdin_closes(port):
    print("PORT %d" % port, flush=True)
    try:
        sys.stdin.read()
    except Exception:
        pass
    os._exit(0)


def http(argv):
    import http.server
    import ssl
    from urllib.parse import urlparse, parse_qs

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def date_time_string(self, timestamp=None):
            if self.path.startswith("/date"):
                return "Tue, 01 Jan 2030 00:00:00 GMT"
            if self.path.startswith("/baddate"):
                return "not a date"
            return super().date_time_string(timestamp)

        def body(self, data, code=200, extra=()):
            self.send_response(code)
            for k, v in extra:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)

        def do_HEAD(self):
            self.do_GET()

        def do_GET(self):
            u = urlparse(self.path)
            q = parse_qs(u.query)
            if u.path == "/bytes":
                self.body(pattern(int(q["n"][0])))
            elif u.path == "/chunked":
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                data = pattern(70000)
                for i in range(0, len(data), 3000):
                    piece = data[i:i + 3000]
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
            elif u.path == "/redirect":
                self.send_response(302)
                self.send_header("Location", "/bytes?n=1000")
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif u.path in ("/close", "/slow"):
                self.send_response(200)
                self.send_header("Content-Length", "100000")
                self.end_headers()
                data = pattern(100000)
                if u.path == "/close":
                    self.wfile.write(data[:5000])
                    self.wfile.flush()
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                for i in range(100000):
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
                    time.sleep(1)
            elif u.path in ("/date", "/baddate"):
                self.body(b"")
            elif u.path == "/status":
                self.body(b"", int(q["code"][0]))
            elif u.path.startswith("/files/") and root and "/" not in u.path[7:] \
                    and os.path.isfile(os.path.join(root, u.path[7:])):
                with open(os.path.join(root, u.path[7:]), "rb") as f:
                    self.body(f.read())
            else:
                self.body(b"no such page\n", 404)

        def do_POST(self):
            n = int(self.headers.get("Content-Length", "0"))
            data = self.rfile.read(n)
            self.body(data, 200, [("X-Got-Type", self.headers.get("Content-Type", "")),
                                  ("X-Got-Header", self.headers.get("X-Test", ""))])

    root = argv[argv.index("--root") + 1] if "--root" in argv else None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if "--cert" in argv:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(argv[argv.index("--cert") + 1], argv[argv.index("--key") + 1])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    serve_until_stdin_closes(server.server_address[1])


def ftp(argv):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
    from pyftpdlib.servers import ThreadedFTPServer
    import logging
    logging.disable(logging.CRITICAL)

    root = argv[0]
    auth = DummyAuthorizer()
    auth.add_user("user", "pass", root, perm="elradfmwMT")
    if "--cert" in argv:
        handler = TLS_FTPHandler
        handler.certfile = argv[argv.index("--cert") + 1]
        handler.keyfile = argv[argv.index("--key") + 1]
        handler.tls_control_required = True
        handler.tls_data_required = True
    else:
        handler = FTPHandler
    handler.authorizer = auth
    handler.passive_ports = None
    if "--slow" in argv:
        from pyftpdlib.handlers import ThrottledDTPHandler
        ThrottledDTPHandler.read_limit = 10000
        ThrottledDTPHandler.write_limit = 10000
        handler.dtp_handler = ThrottledDTPHandler
    server = ThreadedFTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    serve_until_stdin_closes(server.address[1])


NTP_2030 = 1893456000 + 2208988800  # 2030-01-01T00:00:00Z in NTP seconds


def ntp(argv):
    mode = argv[0]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))

    def answer():
        while True:
            data, peer = s.recvfrom(512)
            if mode == "silent" or len(data) < 48:
                continue
            stratum = 0 if mode == "kod" else 2
            ts = struct.pack("!II", NTP_2030, 0)
            reply = bytes([0x24, stratum, 6, 0xEC]) + bytes(20) + data[40:48] + ts + ts
            s.sendto(reply, peer)

    threading.Thread(target=answer, daemon=True).start()
    serve_until_stdin_closes(s.getsockname()[1])


if __name__ == "__main__":
    {"http": http, "ftp": ftp, "ntp": ntp}[sys.argv[1]](sys.argv[2:])
