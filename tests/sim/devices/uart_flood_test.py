#!/usr/bin/env python3
"""A serial port whose TCP client connects and never reads: the application
writes far more than the sockets hold, never waits, and --time-limit ends
the run (status 4) with the count of the bytes the port dropped."""
import re
import socket
import sys
import threading

from serial_run import Run, run_main


def main():
    app = sys.argv[1:]   # the program, after the command that runs it if any
    run = Run(app + ["--uart", "1=tcp:0", "--time-limit", "3"], r"uart 1: listening on 127\.0\.0\.1:(\d+)",
              "listening")
    port = int(run.match.group(1))
    out = []
    out_reader = threading.Thread(target=lambda: out.extend(run.proc.stdout))
    out_reader.start()

    client = socket.create_connection(("127.0.0.1", port), timeout=10)  # and never reads
    status = run.wait(timeout=120)
    out_reader.join()
    client.close()
    err = run.said()
    if status != 4:
        sys.exit(f"exit status {status}, expected 4:\n{err}")
    if not re.search(r"kavron-sim: uart 1: dropped \d+ bytes written that nobody took", err):
        sys.exit("no count of the dropped bytes:\n" + err)
    if out:
        sys.exit("a write reported less than it was given:\n" + "".join(out))
    print("ok")


if __name__ == "__main__":
    run_main(main)
