#!/usr/bin/env python3
"""A certificate authority for the internet services' tests, made at test
time with the openssl command (EC P-256 keys: quick to make).

    testca.py DIR        writes into DIR (created if needed):

  ca.pem, ca.key            the test CA (self-signed, valid now)
  server.pem, server.key    signed by the CA for localhost and 127.0.0.1,
                            valid from a day ago for 30 days
  client.pem, client.key    a client certificate signed by the CA
  expired.pem, expired.key  signed by the CA for localhost and 127.0.0.1,
                            valid in 2020 only
  wrongname.pem, wrongname.key
                            signed by the CA for wrong.example only
  stranger.pem, stranger.key
                            self-signed for localhost (no CA knows it)
  other-ca.pem              a second CA that signed nothing here

From python: make(dir) returns a dict of those names to their paths.
"""
import os
import subprocess
import sys

OPENSSL = "openssl"
CURVE = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

CA_CONF = """\
[ ca ]
default_ca = testca
[ testca ]
dir = {dir}
database = {dir}/index.txt
new_certs_dir = {dir}/newcerts
serial = {dir}/serial
default_md = sha256
policy = anything
copy_extensions = copy
unique_subject = no
[ anything ]
commonName = supplied
[ server_ext ]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = {san}
[ client_ext ]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = clientAuth
"""


def run(*args):
    subprocess.run([OPENSSL, *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def self_signed(d, name, cn, ca):
    ext = ["-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"] \
        if ca else ["-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"]
    run("req", "-x509", *CURVE, "-keyout", os.path.join(d, name + ".key"), "-out", os.path.join(d, name + ".pem"),
        "-days", "3650", "-subj", "/CN=" + cn, *ext)


def signed(d, name, cn, ext, san, start=None, end=None, days=30):
    key, csr, pem = (os.path.join(d, name + s) for s in (".key", ".csr", ".pem"))
    run("req", *CURVE, "-keyout", key, "-out", csr, "-subj", "/CN=" + cn)
    conf = os.path.join(d, "ca-%s.cnf" % name)
    with open(conf, "w") as f:
        f.write(CA_CONF.format(dir=d, san=san or "DNS:unused.invalid"))
    dates = ["-startdate", start, "-enddate", end] if start else ["-days", str(days)]
    run("ca", "-batch", "-notext", "-config", conf, "-name", "testca", "-cert", os.path.join(d, "ca.pem"),
        "-keyfile", os.path.join(d, "ca.key"), "-extensions", ext, "-in", csr, "-out", pem, *dates)
    os.remove(csr)


def make(d):
    d = os.path.abspath(d)
    os.makedirs(os.path.join(d, "newcerts"), exist_ok=True)
    with open(os.path.join(d, "index.txt"), "w"):
        pass
    with open(os.path.join(d, "serial"), "w") as f:
        f.write("1000\n")
    self_signed(d, "ca", "kavron test CA", ca=True)
    self_signed(d, "other-ca", "kavron other CA", ca=True)
    here = "DNS:localhost,IP:127.0.0.1"
    # From a day ago, so that a clock a little behind still accepts it.
    import datetime
    now = datetime.datetime.now(datetime.timezone.utc)
    fmt = "%Y%m%d%H%M%SZ"
    start = (now - datetime.timedelta(days=1)).strftime(fmt)
    end = (now + datetime.timedelta(days=30)).strftime(fmt)
    signed(d, "server", "localhost", "server_ext", here, start, end)
    signed(d, "client", "kavron test client", "client_ext", None, start, end)
    signed(d, "expired", "localhost", "server_ext", here, "20200101000000Z", "20201231000000Z")
    signed(d, "wrongname", "wrong.example", "server_ext", "DNS:wrong.example", start, end)
    self_signed(d, "stranger", "localhost", ca=False)
    names = ["ca", "other-ca", "server", "client", "expired", "wrongname", "stranger"]
    out = {}
    for n in names:
        out[n + ".pem"] = os.path.join(d, n + ".pem")
        if n != "other-ca":
            out[n + ".key"] = os.path.join(d, n + ".key")
    return out


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: testca.py DIR")
    make(sys.argv[1])
