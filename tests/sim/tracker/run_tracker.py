#!/usr/bin/env python3
"""Runs the tracker example (examples/sim-tracker) as a user runs it and
checks what it sent by SMS (--sms-out), what it printed and its exit status.

usage: run_tracker.py drive EXAMPLE_DIR [RUNNER...] PROGRAM
           the drive: the receiver replays drive.nmea (a tunnel in the
           middle), drive.net brings the owner's WHERE and SET INTERVAL and a
           stranger's WHERE, modem.conf places the cells
       run_tracker.py update EXAMPLE_DIR CRC [RUNNER...] PROGRAM
           the update: Python's http.server, started here on 127.0.0.1,
           serves a package that CRC (the kit's `crc`) made and a copy of it
           with one byte changed; update.net asks for the damaged one, then
           for the good one
       run_tracker.py readme README CRC [RUNNER...] PROGRAM
           the README's commands as a reader copies them, in a directory
           where ./app is the example and `crc` is on the PATH: the drive
           (sim-tracker-run), then the packages and their server
           (sim-tracker-serve, on a free port) and the update
           (sim-tracker-update-run); the example's files must be the
           README's

The expected positions come from the log itself, read here apart from the
application (NMEA's ddmm.mmmm to degrees with Python's arithmetic), and the
cells' places from modem.conf.
"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "readme"))
from snippet import snippet  # noqa: E402

OWNER = "+4917612345678"
STRANGER = "+4915112345678"
LOG_START = 9 * 3600  # the log's first epoch, 09:00:00 UTC, is the run's start
SENT = re.compile(r'^(\d+)ms to=(\S+) mr=\d+ part=(\d+)/(\d+) coding=\S+ report=\d text="(.*)" pdu=\S+$')
GEO = re.compile(r"geo:(-?\d+\.\d+),(-?\d+\.\d+)")


def read_log(path):
    """{seconds of the day: (lat, lon)} of the log's RMC sentences with a fix."""
    fixes = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            fields = line.strip().split("*")[0].split(",")
            if not fields[0].endswith("RMC") or fields[2] != "A":
                continue
            t = fields[1]
            lat = int(fields[3][:2]) + float(fields[3][2:]) / 60
            lon = int(fields[5][:3]) + float(fields[5][3:]) / 60
            fixes[int(t[:2]) * 3600 + int(t[2:4]) * 60 + int(t[4:6])] = (
                -lat if fields[4] == "S" else lat, -lon if fields[6] == "W" else lon)
    return fixes


def read_cells(path):
    """{(lac, ci): (lat, lon, accuracy)} of the modem settings."""
    cells = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\s*cell-([0-9A-Fa-f]+)-([0-9A-Fa-f]+)\s*=\s*([^#]+)", line)
            if m:
                lat, lon, acc = m.group(3).strip().split(",")
                cells[(int(m.group(1), 16), int(m.group(2), 16))] = (float(lat), float(lon), int(acc))
    return cells


def read_sent(path):
    """[(seconds, to, text)] of the messages sent."""
    sent = []
    if not os.path.exists(path):
        return sent
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = SENT.match(line.rstrip("\n"))
            if not m:
                raise ValueError("not a line of --sms-out: %r" % line)
            sent.append((int(m.group(1)) / 1000, m.group(2), m.group(5)))
    return sent


class Checks:
    def __init__(self):
        self.failures = []

    def that(self, ok, what):
        if not ok:
            self.failures.append(what)
        return ok

    def done(self, result, sent):
        if self.failures:
            print(result.stdout, end="")
            print(result.stderr, end="", file=sys.stderr)
            print("sent:", *("%.1f s to %s: %s" % s for s in sent), sep="\n  ", file=sys.stderr)
        for f in self.failures:
            print("FAIL:", f, file=sys.stderr)
        return 1 if self.failures else 0


def near(a, b):
    """Two positions in degrees, the application's in millionths: within
    the rounding of the sixth decimal."""
    return abs(a[0] - b[0]) < 2e-6 and abs(a[1] - b[1]) < 2e-6


def check_gps(c, fixes, when, text, what):
    """A GPS fix text sent at `when`: the log's position at the time it states,
    an epoch of the last few seconds."""
    m = re.search(r"GPS fix (\d\d):(\d\d):(\d\d) UTC, (\d+) km/h heading (\d+): " + GEO.pattern, text)
    if not c.that(m, "%s at %.1f s is not a GPS fix: %r" % (what, when, text)):
        return
    t = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + int(m.group(3))
    c.that(LOG_START + when - 3 <= t <= LOG_START + when,
           "%s at %.1f s gives the fix of %s, not one of the last seconds" % (what, when, m.group(0)[8:16]))
    c.that(t in fixes and near((float(m.group(6)), float(m.group(7))), fixes[t]),
           "%s at %.1f s: %s is not the log's position at that time (%s)" % (what, when, text, fixes.get(t)))


def check_cell(c, cells, cell, text, what, when, last_fix=None):
    """A cell location text: the cell's place from the settings and, when
    given, the last fix (time, lat, lon) before the fix went."""
    lat, lon, acc = cells[cell]
    m = re.fullmatch(r"No GPS fix\. Cell location within (\d+) m: geo:%.6f,%.6f(?:; last fix (\S+) UTC: %s)?"
                     % (lat, lon, GEO.pattern), text)
    ok = m and int(m.group(1)) == acc
    if last_fix:
        ok = ok and m.group(2) == last_fix[0] and near((float(m.group(3)), float(m.group(4))), last_fix[1:])
    else:
        ok = ok and m.group(2) is None
    c.that(ok, "%s at %.1f s: %r, not the place of cell %x-%x (%s)%s" % (
        what, when, text, cell[0], cell[1], cells[cell], " and the last fix %s %s" % (last_fix[0], last_fix[1:])
        if last_fix else " alone"))


def check_drive(result, sent, example):
    c = Checks()
    fixes = read_log(os.path.join(example, "drive.nmea"))
    cells = read_cells(os.path.join(example, "modem.conf"))
    out = result.stdout
    c.that(result.returncode == 4, "exit status %d, not 4 (the time limit)" % result.returncode)
    c.that(all(to == OWNER for _, to, _ in sent), "messages went to someone else than the owner")
    replies = [(t, text) for t, to, text in sent if not text.startswith("Report: ")]
    reports = [(t, text[len("Report: "):]) for t, to, text in sent if text.startswith("Report: ")]
    # The owner's four commands are answered, each within a second (the
    # modem takes half of one to send); the stranger's is not.
    asked = [15, 20, 45, 110]
    if c.that([int(t) for t, _ in replies] == asked,
              "replies at %s s, not one to each of the owner's commands at %s s" % ([t for t, _ in replies], asked)):
        # 15 s: the receiver has had no fix since its cold start: the cell's
        # place (the first cell), and no last fix.
        check_cell(c, cells, (0x2E1F, 0x1A2B301), replies[0][1], "the answer to WHERE", replies[0][0])
        c.that(replies[1][1] == "Reporting every 30 s", "the answer to SET INTERVAL 30 is %r" % replies[1][1])
        check_gps(c, fixes, replies[2][0], replies[2][1], "the answer to WHERE")
        # 110 s: in the tunnel, the cell the car is in since 80 s, and the
        # last fix before the tunnel (the log's, 09:01:02).
        last = max(t for t in fixes if t < LOG_START + 100)
        check_cell(c, cells, (0x2E1F, 0x1A2B302), replies[3][1], "the answer to WHERE", replies[3][0],
                   ("%02d:%02d:%02d" % (last // 3600, last // 60 % 60, last % 60),) + fixes[last])
    # Reports every 30 s from the SET INTERVAL at 20 s (each sent half a
    # second after it is due): GPS outside the tunnel, the cell inside.
    times = [t for t, _ in reports]
    c.that(len(times) == 5 and all(abs(b - a - 30) <= 1 for a, b in zip(times, times[1:])) and
           abs(times[0] - 50.5) <= 1,
           "reports at %s s, not every 30 s from 50 s on" % times)
    for t, text in reports:
        if 70 < t < 120:
            c.that(text.startswith("No GPS fix. Cell location within "), "the report at %.1f s in the tunnel "
                   "is not a cell location: %r" % (t, text))
        elif t < 60 or 125 < t < 180:
            check_gps(c, fixes, t, text, "the report")
    for line in ("GPS fix lost\n", "cell location: 52.513000,13.369000 within 1200 m\n",
                 "SMS from %s: WHERE\nnot the owner: ignored\n" % STRANGER):
        c.that(line in out, "the application did not print %r" % line)
    c.that("bad checksum" not in result.stderr, "the simulator skipped sentences of the log")
    return c.done(result, sent)


def make_packages(directory, crc, payload):
    """tracker.pkg made by `crc` from `payload`, and tracker-damaged.pkg, a
    copy with one byte of the payload changed.  Returns (length, checksum)
    of the good one's header."""
    os.makedirs(directory, exist_ok=True)
    binary = os.path.join(directory, "tracker.bin")
    with open(binary, "wb") as f:
        f.write(payload)
    subprocess.run([crc, binary, os.path.join(directory, "tracker.pkg")], check=True, capture_output=True)
    os.remove(binary)
    with open(os.path.join(directory, "tracker.pkg"), "rb") as f:
        good = bytearray(f.read())
    damaged = bytearray(good)
    damaged[8 + len(payload) // 2] ^= 0x40
    with open(os.path.join(directory, "tracker-damaged.pkg"), "wb") as f:
        f.write(damaged)
    return int.from_bytes(good[0:4], "little"), int.from_bytes(good[4:8], "little")


def check_update(result, sent, header, requests):
    c = Checks()
    out, err = result.stdout, result.stderr
    length, checksum = header
    c.that(result.returncode == 4, "exit status %d, not 4 (the time limit)" % result.returncode)
    texts = [text for _, _, text in sent]
    # The damaged package: the download refuses it (the simulator says
    # why), the owner is told, nothing restarts.
    refused = [t for t, _, text in sent if text.startswith("Update refused: ") and text.endswith("; no restart")]
    c.that(len(refused) == 1 and 10 <= refused[0] < 30, "the damaged package was not refused by SMS (sent %s)" % texts)
    c.that("damaged" in err[:err.find("installed at this boot")],
           "the simulator did not refuse the damaged package before the update")
    # The good one: checked, told, then the reset that installs it.
    good = "Update checked (%d bytes, crc %08x): restarting" % (length, checksum)
    c.that(good in texts, "the good package was not taken: no %r (sent %s)" % (good, texts))
    c.that("kavron-sim: update: package of %d bytes (checksum 0x%08X) installed at this boot" % (length, checksum)
           in err, "the simulator did not install the package")
    # One reset, after the good package only: the application started twice,
    # the second time with its owner and interval, and told the owner what
    # was installed.
    starts = [m.start() for m in re.finditer(r"^tracker started; ", out, re.M)]
    c.that(len(starts) == 2, "the application started %d times, not twice" % len(starts))
    if len(starts) == 2:
        c.that(len(re.findall(r"^Update refused", out, re.M)) == 1 and "Update refused" in out[starts[0]:starts[1]] and
               good in out[starts[0]:starts[1]], "the refusal and the check do not come before the second start")
    c.that(re.search(r"^tracker started; owner %s, reports every 60 s$" % re.escape(OWNER), out, re.M),
           "the owner and the interval did not outlive the reset")
    installed = "Update installed (crc %08x); reporting every 60 s" % checksum
    c.that(texts.count(installed) == 1 and good in texts and texts.index(installed) > texts.index(good) and
           all(to == OWNER for _, to, _ in sent), "the owner was not told of the update (sent %s)" % texts)
    c.that(sorted(requests) == ["/tracker-damaged.pkg", "/tracker.pkg"],
           "the server was asked for %s, not each package once" % requests)
    return c.done(result, sent)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, seconds=20):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class Server:
    """A shell command line that starts an HTTP server (Python's http.server)
    on `port`, in its own process group; its log (stderr) says what was
    asked for."""

    def __init__(self, command, cwd, port, env=None):
        self.log = os.path.join(cwd, "server.log")
        with open(self.log, "w") as log:
            self.proc = subprocess.Popen(["bash", "-euo", "pipefail", "-c", command], cwd=cwd, env=env,
                                         stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        if not wait_listening(port):
            self.stop()
            raise RuntimeError("the HTTP server does not listen:\n" + open(self.log).read())

    def requests(self):
        with open(self.log, errors="replace") as f:
            return re.findall(r'"GET (\S+) HTTP/[\d.]+" 200', f.read())

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


def run(command, cwd, env=None):
    return subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, timeout=600)


def payload():
    """The new version's binary, as far as the update is concerned: bytes."""
    return bytes((i * 131 + (i >> 7)) & 0xFF for i in range(24 * 1024))


def python_env(crc_dir=None):
    env = dict(os.environ)
    # `python3` of the commands is this interpreter, `crc` the kit's.
    path = [os.path.dirname(sys.executable)] + ([crc_dir] if crc_dir else [])
    env["PATH"] = os.pathsep.join(path + [env.get("PATH", "")])
    return env


def main():
    mode = sys.argv[1]
    # the runs start in a directory of their own
    sys.argv[2:] = [os.path.abspath(a) if os.path.exists(a) else a for a in sys.argv[2:]]
    with tempfile.TemporaryDirectory() as d:
        if mode == "drive":
            example, command = sys.argv[2], sys.argv[3:]
            result = run(command + ["--gnss-nmea", os.path.join(example, "drive.nmea"), "--network-script",
                                    os.path.join(example, "drive.net"), "--modem-settings",
                                    os.path.join(example, "modem.conf"), "--sms-out", "sent.txt",
                                    "--time-limit", "200"], d)
            return check_drive(result, read_sent(os.path.join(d, "sent.txt")), example)
        if mode == "update":
            example, crc, command = sys.argv[2], sys.argv[3], sys.argv[4:]
            port = free_port()
            header = make_packages(os.path.join(d, "updates"), crc, payload())
            with open(os.path.join(example, "update.net"), encoding="utf-8") as f:
                timeline = f.read().replace("localhost:8080/", "localhost:%d/" % port)
            with open(os.path.join(d, "update.net"), "w", encoding="utf-8") as f:
                f.write(timeline)
            server = Server("exec %s -m http.server %d --bind 127.0.0.1 --directory updates"
                            % (sys.executable, port), d, port)
            try:
                result = run(command + ["--network-script", "update.net", "--modem-settings",
                                        os.path.join(example, "modem.conf"), "--sms-out", "sent.txt",
                                        "--time-limit", "60"], d)
            finally:
                server.stop()
            return check_update(result, read_sent(os.path.join(d, "sent.txt")), header, server.requests())
        if mode == "readme":
            return readme(sys.argv[2], sys.argv[3], sys.argv[4:], d)
        sys.exit(__doc__)


def readme(readme_path, crc, command, d):
    with open(readme_path, encoding="utf-8") as f:
        text = f.read()
    names = ("sim-tracker-run", "sim-tracker-script", "sim-tracker-modem", "sim-tracker-update-script",
             "sim-tracker-serve", "sim-tracker-update-run")
    parts = {n: snippet(text, n) for n in names}
    missing = [n for n, body in parts.items() if body is None]
    if missing:
        print("FAIL: the README has no snippet", ", ".join(missing), file=sys.stderr)
        return 1
    example = os.path.join(os.path.dirname(os.path.abspath(readme_path)), "examples", "sim-tracker")
    for name, file in (("sim-tracker-script", "drive.net"), ("sim-tracker-modem", "modem.conf"),
                       ("sim-tracker-update-script", "update.net")):
        with open(os.path.join(example, file), encoding="utf-8") as f:
            if f.read() != parts[name]:
                print("FAIL: examples/sim-tracker/%s is not the README's %s" % (file, name), file=sys.stderr)
                return 1
    # The build directory as the example's CMakeLists.txt leaves it.
    for file in ("drive.nmea", "drive.net", "update.net", "modem.conf"):
        with open(os.path.join(example, file), "rb") as src, open(os.path.join(d, file), "wb") as dst:
            dst.write(src.read())
    with open(os.path.join(d, "app"), "w") as f:
        f.write("#!/bin/sh\nexec " + " ".join(command) + ' "$@"\n')
    os.chmod(os.path.join(d, "app"), 0o755)
    env = python_env(os.path.dirname(os.path.abspath(crc)))
    result = run(["bash", "-euo", "pipefail", "-c", parts["sim-tracker-run"]], d, env)
    if check_drive(result, read_sent(os.path.join(d, "sent.txt")), example) != 0:
        return 1
    # The update: the new version's binary as the README names it, the
    # packages and their server on a free port in place of 8080.
    port = free_port()
    with open(os.path.join(d, "tracker.bin"), "wb") as f:
        f.write(payload())
    with open(os.path.join(d, "update.net"), "w", encoding="utf-8") as f:
        f.write(parts["sim-tracker-update-script"].replace("localhost:8080/", "localhost:%d/" % port))
    server = Server(parts["sim-tracker-serve"].replace("8080", str(port)), d, port, env)
    try:
        with open(os.path.join(d, "updates", "tracker.pkg"), "rb") as f:
            head = f.read(8)
        header = (int.from_bytes(head[0:4], "little"), int.from_bytes(head[4:8], "little"))
        result = run(["bash", "-euo", "pipefail", "-c", parts["sim-tracker-update-run"]], d, env)
    finally:
        server.stop()
    return check_update(result, read_sent(os.path.join(d, "sent.txt")), header, server.requests())


if __name__ == "__main__":
    sys.exit(main())
