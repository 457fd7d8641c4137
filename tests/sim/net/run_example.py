#!/usr/bin/env python3
"""Runs the example network application on the simulator against a line
echo server on 127.0.0.1, with a network timeline that has one outage, and
checks that every line arrived and that the application saw one outage.

usage: run_example.py NETWORK_SCRIPT [RUNNER...] EXAMPLE
"""
import os
import socket
import subprocess
import sys
import threading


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


def main():
    script, command = sys.argv[1], sys.argv[2:]
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    received, stop = [], threading.Event()
    server = threading.Thread(target=serve, args=(listener, received, stop))
    server.start()
    env = dict(os.environ, SERVER_PORT=str(listener.getsockname()[1]))
    try:
        run = subprocess.run(command + ["--network-script", script, "--time-limit", "120"],
                             env=env, capture_output=True, text=True, timeout=90)
    finally:
        stop.set()
        server.join()
        listener.close()
    print(run.stdout, end="")
    print(run.stderr, end="", file=sys.stderr)
    failures = []
    if run.returncode != 0:
        failures.append(f"exit status {run.returncode}")
    lines = [l for l in b"".join(received).decode().split("\n") if l]
    distinct = [l for i, l in enumerate(lines) if i == 0 or lines[i - 1] != l]
    if distinct != [f"line {n}" for n in range(1, 7)]:
        failures.append(f"the server got {lines}")
    if "done: 6 lines, 1 outage\n" not in run.stdout:
        failures.append("no \"done: 6 lines, 1 outage\" from the application")
    if "packet data went down (context 1, reason 1)" not in run.stdout:
        failures.append("the application did not get the packet-data message")
    if "kavron-sim: network: coverage lost" not in run.stderr:
        failures.append("the simulator did not say the coverage went")
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
