#!/usr/bin/env python3
"""Runs the telemetry example (examples/sim-telemetry) as a user runs it,
against real servers started here on 127.0.0.1: a mosquitto broker with a
TLS listener, Python's http.server over TLS serving the remote settings, and
the web tests' SNTP answerer (2030-01-01T00:00:00Z), with certificates of a
test CA made now (tests/sim/inet/testca.py).  mosquitto_sub, subscribed
before the run, collects what the broker got.  Checks that every reading
arrived exactly once, in order, the ones taken during the outage too, with
the time the NTP answer set, and what the application printed.

usage: run_telemetry.py EXAMPLE_DIR [RUNNER...] PROGRAM
           the example's outage.net; the remote settings say interval 2
           first, 3 from the second fetch on (after the reconnection)
       run_telemetry.py --full-queue EXAMPLE_DIR [RUNNER...] PROGRAM
           an outage of 200 s at interval 2: the readings taken offline
           overflow the queue (64), the oldest give way
       run_telemetry.py --readme README [RUNNER...] PROGRAM
           the README's commands as a reader copies them: the settings file
           sim-telemetry-conf (its broker, ntp and settings pointed at the
           servers here), the timeline sim-telemetry-script, the commands
           sim-telemetry-run run by the shell in a directory where ./app is
           the example, and sim-telemetry-watch as the subscriber
"""
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
INET = os.path.join(HERE, "..", "inet")
sys.path.insert(0, INET)
sys.path.insert(0, os.path.join(HERE, "..", "..", "readme"))
import testca  # noqa: E402
from snippet import snippet  # noqa: E402

TOPIC = "kavron/test/telemetry"
TIME_LIMIT = "95"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


class Servers:
    """The broker, the settings server, the SNTP answerer and the CA, in
    directory d; stop() ends them."""

    def __init__(self, d, settings):
        self.dir = d
        self.ca = testca.make(os.path.join(d, "ca"))
        self.procs = []
        # The broker: a TLS listener only.
        self.mqtt_port = free_port()
        self.broker_log = os.path.join(d, "broker.log")
        conf = os.path.join(d, "broker.conf")
        with open(conf, "w") as f:
            f.write("per_listener_settings false\nallow_anonymous true\npersistence false\n"
                    "log_dest file %s\nlog_type all\nlistener %d 127.0.0.1\n"
                    "cafile %s\ncertfile %s\nkeyfile %s\n"
                    % (self.broker_log, self.mqtt_port, self.ca["ca.pem"], self.ca["server.pem"],
                       self.ca["server.key"]))
            if os.geteuid() == 0:  # as root the broker would become `mosquitto`, who cannot read d
                f.write("user root\n")
        self.procs.append(subprocess.Popen(["mosquitto", "-c", conf], stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL))
        if not wait_for(lambda: self.listening(self.mqtt_port), 10):
            raise RuntimeError("the broker does not listen")
        # The settings over HTTPS: settings(n) is the body of the n-th GET (1, 2...).
        self.requests = []
        served = self.requests

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path != "/telemetry.txt":
                    self.send_error(404)
                    return
                served.append(self.path)
                body = settings(len(served)).encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.http = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.http.daemon_threads = True
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.ca["server.pem"], self.ca["server.key"])
        self.http.socket = ctx.wrap_socket(self.http.socket, server_side=True)
        self.http_port = self.http.server_address[1]
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        # The SNTP answerer of the web tests.
        ntp = subprocess.Popen([sys.executable, os.path.join(INET, "web_servers.py"), "ntp", "good"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.procs.append(ntp)
        self.ntp_port = int(ntp.stdout.readline().split()[1])
        self.sub = None

    @staticmethod
    def listening(port):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False

    def subscribe(self, command):
        """Starts the subscriber (a shell command line) and waits until the
        broker acknowledged its subscription."""
        self.sub_out = os.path.join(self.dir, "received.txt")
        with open(self.sub_out, "w") as out:
            self.sub = subprocess.Popen(["bash", "-c", "exec " + command], cwd=self.dir, stdout=out,
                                        stderr=subprocess.STDOUT)

        def subscribed():
            with open(self.broker_log, errors="replace") as f:
                return "Sending SUBACK" in f.read()
        if not wait_for(subscribed, 20):
            raise RuntimeError("the subscriber did not subscribe")

    def received(self):
        with open(self.sub_out, errors="replace") as f:
            return f.read().splitlines()

    def stop(self):
        self.http.shutdown()
        for p in ([self.sub] if self.sub else []) + self.procs:
            if p.stdin:
                p.stdin.close()
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def conf_text(servers, base):
    """base (KEY = VALUE lines) with broker, ntp and settings pointed here."""
    ours = {"broker": "ssl://localhost:%d" % servers.mqtt_port, "ntp": "127.0.0.1:%d" % servers.ntp_port,
            "settings": "https://localhost:%d/telemetry.txt" % servers.http_port}
    lines = []
    for line in base.splitlines():
        key = line.split("=")[0].strip()
        if "=" in line and key in ours:
            line = "%s = %s" % (key, ours.pop(key))
        lines.append(line)
    lines += ["%s = %s" % kv for kv in ours.items()]
    return "\n".join(lines) + "\n"


def check(result, servers, topic, intervals, min_offline, full=0):
    """intervals: the spacing of the readings' times in seconds, first and
    last (one step between the two runs may be anything); min_offline: the
    readings taken during the outage, at least; full: the queue's size when
    the outage overflows it (the oldest readings give way), else 0."""
    print(result.stdout, end="")
    print(result.stderr, end="", file=sys.stderr)
    out = result.stdout
    failures = []
    if result.returncode != 4:
        failures.append("exit status %d, not 4 (the time limit)" % result.returncode)
    published = [int(n) for n in re.findall(r"^published reading (\d+)$", out, re.M)]
    offline = [int(n) for n in re.findall(r"^reading (\d+) at \S+: \S+ C \(offline: kept\)$", out, re.M)]
    taken = [int(n) for n in re.findall(r"^reading (\d+) at ", out, re.M)]
    dropped = [int(n) for n in re.findall(r"^queue full: reading (\d+) dropped$", out, re.M)]
    if dropped != (offline[:len(offline) - full] if full else []):
        failures.append("readings dropped %s, taken offline %s" % (dropped, offline))
    # The broker got every acknowledged reading: wait for the last one.
    last = published[-1] if published else 0
    wait_for(lambda: any('"seq":%d,' % last in line for line in servers.received()), 10)
    readings = []
    for line in servers.received():
        t, _, payload = line.partition(" ")
        if t != topic:
            failures.append("the subscriber got %r" % line)
            continue
        try:
            readings.append(json.loads(payload))
        except ValueError:
            failures.append("not a reading: %r" % payload)
    seqs = [r.get("seq") for r in readings]
    if not seqs or seqs != [n for n in range(1, seqs[-1] + 1) if n not in dropped]:
        failures.append("the broker got the readings %s, not 1, 2, 3... once each in order (but for %s)"
                        % (seqs, dropped))
    # (the time limit may end the run between the broker taking the last
    # reading and the application hearing of it)
    if seqs not in (published, published + [taken[-1] if taken else 0]):
        failures.append("the application says it published %s, the broker got %s" % (published, seqs))
    if len(offline) < min_offline or not set(offline) - set(dropped) <= set(seqs):
        failures.append("the readings taken offline %s are not all at the broker (%s)" % (offline, seqs))
    if not taken or taken != list(range(1, len(taken) + 1)) or len(taken) - len(seqs) - len(dropped) > 1:
        failures.append("readings taken %s, published %s" % (taken, seqs))
    # Times: the clock that NTP set (the answerer says 2030-01-01T00:00:00Z),
    # each reading stamped when it was taken, the spacing as the settings said.
    stamps = []
    for r in readings:
        try:
            stamps.append(time.mktime(time.strptime(r["time"], "%Y-%m-%dT%H:%M:%SZ")))
        except (KeyError, ValueError):
            failures.append("reading without a time: %r" % r)
        if not r.get("time", "").startswith("2030-01-01T00:0"):
            failures.append("reading not on the NTP clock: %r" % r)
        if not isinstance(r.get("temperature"), float):
            failures.append("reading without a temperature: %r" % r)
    steps = [int(b - a) for a, b in zip(stamps, stamps[1:])]
    rest = list(steps)
    first, last = intervals[0], intervals[-1]
    while rest and rest[0] == first:
        rest.pop(0)
    while rest and rest[-1] == last:
        rest.pop()
    if len(steps) < 10 or steps[0] != first or steps[-1] != last or len(rest) > 1:
        failures.append("the readings are %s seconds apart, not in runs of %s" % (steps, intervals))
    for text in ("clock set over NTP: 2030-01-01T00:00:0", "packet data went down (context 1, reason 1)\n",
                 "connection lost (packet data down)\n",
                 "connected to ssl://localhost:%d\n" % servers.mqtt_port):
        if text not in out:
            failures.append("the application did not print %r" % text)
    if out.count("connected to ssl://") != 2:
        failures.append("the application did not connect twice (at the start, after the outage)")
    if len(servers.requests) != 2:
        failures.append("the settings were fetched %d times, not 2" % len(servers.requests))
    if "kavron-sim: network: coverage lost" not in result.stderr:
        failures.append("the simulator did not say the coverage went")
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    if failures:
        print("the subscriber got:", *servers.received(), sep="\n", file=sys.stderr)
    return 1 if failures else 0


def run_app(command, cwd):
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=400)


def main():
    readme_mode = sys.argv[1] == "--readme"
    full = sys.argv[1] == "--full-queue"
    if full:
        del sys.argv[1]
    with tempfile.TemporaryDirectory() as d:
        if readme_mode:
            with open(sys.argv[2], encoding="utf-8") as f:
                readme = f.read()
            parts = {n: snippet(readme, n) for n in ("sim-telemetry-conf", "sim-telemetry-script",
                                                     "sim-telemetry-run", "sim-telemetry-watch")}
            missing = [n for n, body in parts.items() if body is None]
            if missing:
                print("FAIL: the README has no snippet", ", ".join(missing), file=sys.stderr)
                return 1
            # The example's own files are the README's.
            example = os.path.join(os.path.dirname(os.path.abspath(sys.argv[2])), "examples", "sim-telemetry")
            for name, file in (("sim-telemetry-script", "outage.net"), ("sim-telemetry-conf", "telemetry.conf")):
                with open(os.path.join(example, file), encoding="utf-8") as f:
                    if f.read() != parts[name]:
                        print("FAIL: examples/sim-telemetry/%s is not the README's %s" % (file, name),
                              file=sys.stderr)
                        return 1
            base = parts["sim-telemetry-conf"]
            interval = int(re.search(r"^interval\s*=\s*(\d+)", base, re.M).group(1))
            servers = Servers(d, lambda n: "interval = %d\n" % interval)
        else:
            example = sys.argv[1]
            with open(os.path.join(example, "telemetry.conf"), encoding="utf-8") as f:
                base = f.read().replace("kavron/telemetry", TOPIC)
            servers = Servers(d, lambda n: "# the remote settings\ninterval = %d\n" % (2 if n == 1 or full else 3))
        try:
            command = sys.argv[3:] if readme_mode else sys.argv[2:]
            with open(os.path.join(d, "telemetry.conf"), "w") as f:
                f.write(conf_text(servers, base))
            os.symlink(servers.ca["ca.pem"], os.path.join(d, "ca.pem"))
            if readme_mode:
                with open(os.path.join(d, "outage.net"), "w") as f:
                    f.write(parts["sim-telemetry-script"])
                with open(os.path.join(d, "app"), "w") as f:
                    f.write("#!/bin/sh\nexec " + " ".join(command) + ' "$@"\n')
                os.chmod(os.path.join(d, "app"), 0o755)
                topic = re.search(r"^topic\s*=\s*(\S+)", base, re.M).group(1)
                watch = parts["sim-telemetry-watch"].strip().replace("8883", str(servers.mqtt_port))
                servers.subscribe(watch)
                result = run_app(["bash", "-euo", "pipefail", "-c", parts["sim-telemetry-run"]], d)
                intervals = [interval]
                min_offline = 60 // interval - 1
            else:
                storage = os.path.join(d, "storage", "files")
                os.makedirs(storage)
                for name in ("telemetry.conf", "ca.pem"):
                    with open(os.path.join(d, name), "rb") as src, open(os.path.join(storage, name), "wb") as dst:
                        dst.write(src.read())
                topic = TOPIC
                servers.subscribe("mosquitto_sub -h localhost -p %d --cafile %s -t %s -q 1 -v"
                                  % (servers.mqtt_port, servers.ca["ca.pem"], TOPIC))
                timeline, limit = os.path.join(example, "outage.net"), TIME_LIMIT
                if full:
                    timeline, limit = os.path.join(d, "long.net"), "235"
                    with open(timeline, "w") as f:
                        f.write("at 0s registered\nat 21s coverage lost\nat 221s coverage back\n")
                started = time.monotonic()
                result = run_app(command + ["--fs-root", os.path.join(d, "storage"), "--network-script",
                                            timeline, "--time-limit", limit], d)
                print("run: %.1f s of wall-clock time for %s s simulated" % (time.monotonic() - started, limit))
                intervals = [2, 2] if full else [2, 3]
                min_offline = 90 if full else 25
            return check(result, servers, topic, intervals, min_offline, 64 if full else 0)
        finally:
            servers.stop()


if __name__ == "__main__":
    sys.exit(main())
