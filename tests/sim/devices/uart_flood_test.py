#!/usr/bin/env python3
"""A serial port whose TCP client connects and never reads: the application
writes far more than the sockets hold, never waits, and --time-limit ends
the run (status 4) with the count of the bytes the port dropped."""
import re
import socket
import subprocess
import sys
import threading

PROCS = []


def main():
    app = sys.argv[1:]   # the program, after the command that runs it if any
    proc = subprocess.Popen(app + ["--uart", "1=tcp:0", "--time-limit", "3"],
                            stderr=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    PROCS.append(proc)
    lines = []
    port = None
    for line in proc.stderr:
        lines.append(line)
        m = re.search(r"uart 1: listening on 127\.0\.0\.1:(\d+)", line)
        if m:
            port = int(m.group(1))
            break
    if port is None:
        sys.exit("no listening line:\n" + "".join(lines))
    rest = []
    reader = threading.Thread(target=lambda: rest.extend(proc.stderr))
    reader.start()
    out = []
    out_reader = threading.Thread(target=lambda: out.extend(proc.stdout))
    out_reader.start()

    client = socket.create_connection(("127.0.0.1", port), timeout=10)  # and never reads
    status = proc.wait(timeout=120)
    reader.join()
    out_reader.join()
    client.close()
    err = "".join(lines + rest)
    if status != 4:
        sys.exit(f"exit status {status}, expected 4:\n{err}")
    if not re.search(r"kavron-sim: uart 1: dropped \d+ bytes written that nobody took", err):
        sys.exit("no count of the dropped bytes:\n" + err)
    if out:
        sys.exit("a write reported less than it was given:\n" + "".join(out))
    print("ok")


if __name__ == "__main__":
    try:
        main()
    finally:
        # Never leave the application behind, whatever failed.
        for child in PROCS:
            if child.poll() is None:
                child.kill()
