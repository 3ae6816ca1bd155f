#!/usr/bin/env python3
"""A web server on 127.0.0.1 for the internet library's client tests (python's http.server,
HTTP/1.1, connections kept open unless a page closes them).

It writes its port to --dir/port and, for every request, a line "<path> <client port>" to
--dir/requests (the client port names the connection the request came on). Pages:

  /length         "twelve bytes" with its Content-Length
  /chunked        "hello, chunked world" in three chunks, an extension and a trailer field
  /close          "closing" with its length and "Connection: close"
  /length-drop    like /length, then the server closes the connection without saying so
  /cut-chunked    two chunks, then the connection closes before the last chunk
  /bad-chunk      a chunk longer than its size line says
  /gzip           "Transfer-Encoding: gzip, chunked"
  /both           chunks with a Content-Length beside them
  /big            64 KiB with its length (read only in part by the tests)
"""
import argparse
import http.server
import os
import sys


class Pages(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def head(self, fields):
        self.send_response(200)
        for name, value in fields:
            self.send_header(name, value)
        self.end_headers()

    def chunked(self, chunks, extra_fields=(), last=True):
        self.head([("Transfer-Encoding", "chunked")] + list(extra_fields))
        for i, data in enumerate(chunks):
            ext = ";note=%d" % i if i == 1 else ""
            self.wfile.write(b"%x%s\r\n%s\r\n" % (len(data), ext.encode(), data))
        if last:
            self.wfile.write(b"0\r\nX-Checksum: none\r\n\r\n")

    def do_GET(self):
        with open(os.path.join(self.server.dir, "requests"), "a") as f:
            f.write("%s %d\n" % (self.path, self.client_address[1]))
        if self.path in ("/length", "/length-drop"):
            self.head([("Content-Length", "12")])
            self.wfile.write(b"twelve bytes")
            if self.path == "/length-drop":
                self.wfile.flush()
                self.close_connection = True
        elif self.path == "/chunked":
            self.chunked([b"hello", b", chunked", b" world"])
        elif self.path == "/close":
            self.head([("Content-Length", "7"), ("Connection", "close")])
            self.wfile.write(b"closing")
            self.close_connection = True
        elif self.path == "/cut-chunked":
            self.chunked([b"hello", b", cut"], last=False)
            self.close_connection = True
        elif self.path == "/bad-chunk":
            self.head([("Transfer-Encoding", "chunked")])
            self.wfile.write(b"3\r\nhello\r\n0\r\n\r\n")
        elif self.path == "/gzip":
            self.head([("Transfer-Encoding", "gzip, chunked")])
            self.wfile.write(b"0\r\n\r\n")
        elif self.path == "/both":
            self.head([("Transfer-Encoding", "chunked"), ("Content-Length", "5")])
            self.wfile.write(b"5\r\nhello\r\n0\r\n\r\n")
        elif self.path == "/big":
            self.head([("Content-Length", str(65536))])
            self.wfile.write(b"b" * 65536)
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
    server.daemon_threads = True
    server.dir = args.dir
    port_file = os.path.join(args.dir, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
