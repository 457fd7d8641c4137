#!/usr/bin/env python3
"""Runs the example network application on the simulator against a line
echo server on 127.0.0.1, with a network timeline that has one outage, and
checks that every line arrived and that the application saw one outage.

usage: run_example.py NETWORK_SCRIPT [RUNNER...] EXAMPLE
       run_example.py --port PORT NETWORK_SCRIPT [RUNNER...] EXAMPLE
       run_example.py --readme README [RUNNER...] EXAMPLE
The --port form serves on that fixed port, for an example that cannot read
SERVER_PORT (a packaged image has no environment: its port is built in);
it waits up to a minute for the port to be free.
The second form runs the README's commands as a reader copies them: the
snippets sim-net-script (the timeline, saved as outage.net), sim-net-modem
(the settings, saved as modem.conf) and sim-net-run (the command line,
run by the shell in a directory where ./app is the example).
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SNIPPET = os.path.join(HERE, "..", "..", "readme", "snippet.py")


def serve(listener, received, stop):
    listener.settimeout(0.05)
    conns = []
    while not stop.is_set():
        try:
            c, _ = listener.accept()
            c.settimeout(0.05)
            conns.append(c)
        except socket.timeout:
            pass
        for c in list(conns):
            try:
                data = c.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                data = b""
            if not data:
                c.close()
                conns.remove(c)
                continue
            received.append(data)
            c.sendall(data)
    for c in conns:
        c.close()


def with_server(run, port=0):
    """Runs run(env) with SERVER_PORT set to a fresh echo server (on `port`
    when given, else on a free one)."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    for attempt in range(120):
        try:
            listener.bind(("127.0.0.1", port))
            break
        except OSError:
            if port == 0 or attempt == 119:
                raise
            time.sleep(0.5)
    listener.listen(4)
    received, stop = [], threading.Event()
    server = threading.Thread(target=serve, args=(listener, received, stop))
    server.start()
    env = dict(os.environ, SERVER_PORT=str(listener.getsockname()[1]))
    try:
        result = run(env)
    finally:
        stop.set()
        server.join()
        listener.close()
    return result, received


def check(result, received, expect_stdout=()):
    print(result.stdout, end="")
    print(result.stderr, end="", file=sys.stderr)
    failures = []
    if result.returncode != 0:
        failures.append(f"exit status {result.returncode}")
    lines = [l for l in b"".join(received).decode().split("\n") if l]
    distinct = [l for i, l in enumerate(lines) if i == 0 or lines[i - 1] != l]
    if distinct != [f"line {n}" for n in range(1, 7)]:
        failures.append(f"the server got {lines}")
    for text in ("done: 6 lines, 1 outage\n", "packet data went down (context 1, reason 1)") + tuple(expect_stdout):
        if text not in result.stdout:
            failures.append(f"the application did not print {text!r}")
    if "kavron-sim: network: coverage lost" not in result.stderr:
        failures.append("the simulator did not say the coverage went")
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


def snippet(readme, name, path):
    subprocess.run([sys.executable, SNIPPET, readme, name, path], check=True)


def main():
    if sys.argv[1] == "--readme":
        readme, command = sys.argv[2], sys.argv[3:]
        with tempfile.TemporaryDirectory() as d:
            snippet(readme, "sim-net-script", os.path.join(d, "outage.net"))
            snippet(readme, "sim-net-modem", os.path.join(d, "modem.conf"))
            snippet(readme, "sim-net-run", os.path.join(d, "run.sh"))
            with open(os.path.join(d, "app"), "w") as f:
                f.write("#!/bin/sh\nexec " + " ".join(command) + ' "$@"\n')
            os.chmod(os.path.join(d, "app"), 0o755)
            result, received = with_server(lambda env: subprocess.run(
                ["sh", "run.sh"], cwd=d, env=env, capture_output=True, text=True, timeout=90))
            # the settings file names the operator the application prints
            return check(result, received, ("registered on Desk Telecom, signal 20\n",))
    port = 0
    args = sys.argv[1:]
    if args[0] == "--port":
        port, args = int(args[1]), args[2:]
    script, command = args[0], args[1:]
    result, received = with_server(lambda env: subprocess.run(
        command + ["--network-script", script, "--time-limit", "120"],
        env=env, capture_output=True, text=True, timeout=90), port)
    return check(result, received, ("registered on Kavron Sim, signal 20\n",))


if __name__ == "__main__":
    sys.exit(main())
