#!/usr/bin/env python3
"""Drives a simulated serial port through tcp: the application echoes lines
in capitals, resets at "reset" (the client stays connected through the
restart) and ends at "quit"; the run ends with status 0."""
import socket
import sys

from serial_run import Run, run_main


def main():
    app = sys.argv[1:]   # the program, after the command that runs it if any
    run = Run(app + ["--uart", "1=tcp:0"], r"uart 1: listening on 127\.0\.0\.1:(\d+)", "listening")
    port = int(run.match.group(1))

    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    f = sock.makefile("rwb", buffering=0)

    def expect(text):
        got = b""
        while len(got) < len(text):
            chunk = sock.recv(len(text) - len(got))
            if not chunk:
                break
            got += chunk
        if got != text:
            run.proc.kill()
            sys.exit(f"expected {text!r}, got {got!r}")

    f.write(b"hello\n")
    expect(b"HELLO\n")
    f.write(b"two ")
    f.write(b"parts\n")
    expect(b"TWO PARTS\n")
    # A second client is turned away while the first is connected.
    other = socket.create_connection(("127.0.0.1", port), timeout=10)
    if other.recv(16) != b"":
        sys.exit("a second client was served")
    other.close()
    # A reset starts the program again; the client keeps its connection and
    # is still the only one.
    f.write(b"reset\n")
    expect(b"restarted\n")
    f.write(b"again\n")
    expect(b"AGAIN\n")
    other = socket.create_connection(("127.0.0.1", port), timeout=10)
    if other.recv(16) != b"":
        sys.exit("a second client was served after the reset")
    other.close()
    f.write(b"quit\n")
    expect(b"bye after 1 callbacks\n")
    sock.close()
    status = run.wait(timeout=30)
    err = run.said()
    if status != 0:
        sys.exit(f"exit status {status}:\n{err}")
    if "finished" not in err:
        sys.exit("no last line:\n" + err)
    if err.count("listening on") != 1 or "reset 1 by kAPI_SysReset" not in err:
        sys.exit("the port should be opened once and the reset said:\n" + err)
    print("ok")


if __name__ == "__main__":
    run_main(main)
