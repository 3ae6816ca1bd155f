#!/usr/bin/env python3
"""A certificate authority's web enrolment pages over TLS on 127.0.0.1, for the enrolment tests.

On start it makes its PKI in --dir with the openssl command line: a root "Enrol Root" and an
issuing CA "Enrol Issuing CA" below it (the chain handed out), and apart from these a "Site Root"
that issued the TLS certificate of 127.0.0.1 (the device must trust it to talk to the pages).
Then it serves, on a port of its own choice written to --dir/port:

  POST /certsrv/certfnsh.asp  Basic authentication as --user/--password (else 401); the form's
                              CertRequest is checked with `openssl req -verify` and issued by the
                              issuing CA as request 17; the answer links certnew.cer?ReqID=17.
  GET /certsrv/certnew.p7b?ReqId=17&Enc=b64
                              a first line, then the Base64 of the PKCS #7 chain (the issued
                              certificate, the issuing CA, the root) from `openssl crl2pkcs7`.

--mode spoils one answer: no-length, huge-length (300 KiB, all sent), cut (the request form's
answer) and no-id;
bad-pkcs7, foreign-chain (a chain without the device's certificate) for the pickup.
--plain serves plain HTTP instead; --pki keeps the PKI in a folder for the next run to copy. Every request is written as it came (request line, fields, body) to --dir/request-<n>.http, the
form's `openssl req -verify` output beside it in request-<n>.verify.
"""
import argparse
import base64
import http.server
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import urllib.parse


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(d, name, subject, issuer=None):
    key, pem = os.path.join(d, name + ".key"), os.path.join(d, name + ".pem")
    run("openssl", "genrsa", "-out", key, "2048")
    ext = os.path.join(d, name + ".ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                "subjectKeyIdentifier=hash\n")
    if issuer is None:
        run("openssl", "req", "-x509", "-new", "-key", key, "-subj", subject, "-days", "30",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-out", pem)
    else:
        csr = os.path.join(d, name + ".csr")
        run("openssl", "req", "-new", "-key", key, "-subj", subject, "-out", csr)
        run("openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(d, issuer + ".pem"),
            "-CAkey", os.path.join(d, issuer + ".key"), "-set_serial", "2", "-days", "30",
            "-extfile", ext, "-out", pem)
    run("openssl", "x509", "-in", pem, "-outform", "DER", "-out", os.path.join(d, name + ".der"))


def make_pki(d):
    make_ca(d, "root", "/CN=Enrol Root/O=Scripted CA")
    make_ca(d, "inter", "/CN=Enrol Issuing CA/O=Scripted CA", "root")
    make_ca(d, "site_root", "/CN=Site Root/O=Scripted CA")
    key, csr, pem = (os.path.join(d, "site" + e) for e in (".key", ".csr", ".pem"))
    run("openssl", "genrsa", "-out", key, "2048")
    run("openssl", "req", "-new", "-key", key, "-subj", "/CN=127.0.0.1", "-out", csr)
    ext = os.path.join(d, "site.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(d, "site_root.pem"),
        "-CAkey", os.path.join(d, "site_root.key"), "-set_serial", "3", "-days", "30", "-extfile", ext,
        "-out", pem)


PKI_FILES = [name + ext for name in ("root", "inter", "site_root", "site") for ext in (".pem", ".key")] + \
    [name + ".der" for name in ("root", "inter", "site_root")]


class Pages(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body, verify=""):
        self.server.count += 1
        name = os.path.join(self.server.dir, "request-%d" % self.server.count)
        with open(name + ".tmp", "wb") as f:
            fields = "".join("%s: %s\r\n" % item for item in self.headers.items())
            f.write((self.requestline + "\r\n" + fields + "\r\n").encode("latin-1") + body)
        os.rename(name + ".tmp", name + ".http")
        with open(name + ".verify", "w") as f:
            f.write(verify)

    def answer(self, status, body, length=None, cut=False):
        self.send_response(status)
        if status == 401:
            self.send_header("WWW-Authenticate", 'Basic realm="certsrv"')
        self.send_header("Content-Type", "text/html" if b"<" in body else "text/plain")
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body[:100] if cut else body)
        self.close_connection = True

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        expected = "Basic " + base64.b64encode(
            (self.server.user + ":" + self.server.password).encode()).decode()
        if self.path != "/certsrv/certfnsh.asp" or self.headers.get("Authorization") != expected:
            self.record(body)
            self.answer(401 if self.path == "/certsrv/certfnsh.asp" else 404, b"denied", 6)
            return
        form = urllib.parse.parse_qs(body.decode("latin-1"), keep_blank_values=True)
        text = "".join(form.get("CertRequest", [""])[0].split())
        d = self.server.dir
        req = os.path.join(d, "request.der")
        with open(req, "wb") as f:
            f.write(base64.b64decode(text + "=" * (-len(text) % 4)))
        verify = subprocess.run(["openssl", "req", "-inform", "DER", "-in", req, "-verify", "-noout"],
                                capture_output=True, text=True)
        verified = verify.returncode == 0
        self.record(body, verify.stdout + verify.stderr)
        if not verified:
            self.answer(200, b"<html>Denied</html>", 19)
            return
        run("openssl", "x509", "-req", "-inform", "DER", "-in", req, "-CA", os.path.join(d, "inter.pem"),
            "-CAkey", os.path.join(d, "inter.key"), "-set_serial", "4660", "-days", "30",
            "-out", os.path.join(d, "issued.pem"))
        mode = self.server.mode
        page = (b"<html><body>Certificate Issued<br>" +
                (b"" if mode == "no-id" else b'<a href="certnew.cer?ReqID=17&amp;Enc=b64">Download certificate</a>') +
                b"</body></html>")
        if mode == "no-length":
            self.answer(200, page)
        elif mode == "huge-length":
            page += b" " * (300 * 1024)  # a whole answer, longer than the device takes
            self.answer(200, page, len(page))
        elif mode == "cut":
            self.answer(200, page, len(page), cut=True)
        else:
            self.answer(200, page, len(page))

    def do_GET(self):
        self.record(b"")
        if self.path != "/certsrv/certnew.p7b?ReqId=17&Enc=b64":
            self.answer(404, b"not found", 9)
            return
        d = self.server.dir
        mode = self.server.mode
        if mode == "bad-pkcs7":
            der = b"\x30\x82\x01\x00" + b"\x01" * 40
        else:
            files = ["inter.pem", "root.pem"] if mode == "foreign-chain" else ["issued.pem", "inter.pem", "root.pem"]
            args = ["openssl", "crl2pkcs7", "-nocrl", "-outform", "DER"]
            for name in files:
                args += ["-certfile", os.path.join(d, name)]
            der = subprocess.run(args, check=True, capture_output=True).stdout
        text = base64.b64encode(der).decode()
        lines = "".join(text[i:i + 64] + "\r\n" for i in range(0, len(text), 64))
        body = ("-----BEGIN PKCS7-----\r\n" + lines).encode()
        self.answer(200, body, len(body))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--user", default="alice")
    parser.add_argument("--password", default="")
    parser.add_argument("--mode", default="normal")
    parser.add_argument("--plain", action="store_true", help="plain HTTP instead of TLS")
    parser.add_argument("--pki", help="a folder that keeps the PKI for further runs (made when empty)")
    args = parser.parse_args()
    if args.pki and os.path.exists(os.path.join(args.pki, "done")):
        for name in PKI_FILES:
            shutil.copy(os.path.join(args.pki, name), args.dir)
    else:
        make_pki(args.dir)
        if args.pki:
            kept = tempfile.mkdtemp(dir=args.pki)
            for name in PKI_FILES:
                shutil.copy(os.path.join(args.dir, name), kept)
            for name in PKI_FILES:
                os.rename(os.path.join(kept, name), os.path.join(args.pki, name))
            open(os.path.join(args.pki, "done"), "w").close()
            os.rmdir(kept)
    server = http.server.HTTPServer(("127.0.0.1", 0), Pages)
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(args.dir, "site.pem"), os.path.join(args.dir, "site.key"))
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.dir, server.user, server.password, server.mode = args.dir, args.user, args.password, args.mode
    server.count = 0
    port_file = os.path.join(args.dir, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
