#!/usr/bin/env python3
"""A terminal on a simulated serial port's pseudo-terminal stays connected
through a reset: the application (uart_echo_app.c) echoes lines in
capitals, resets at "reset" and says "restarted" on the same terminal, and
ends at "quit"; the port is opened once and the run ends with status 0.
What the application says last still reaches a terminal that reads it a
moment after the application has ended."""
import os
import sys
import time
import tty

from serial_run import Run, run_main


def main():
    app = sys.argv[1:]   # the program, after the command that runs it if any
    run = Run(app + ["--uart", "1=pty"], r"uart 1: pseudo-terminal (\S+)", "pseudo-terminal")
    fd = os.open(run.match.group(1), os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)

    def expect(text):
        got = b""
        while len(got) < len(text):
            chunk = os.read(fd, len(text) - len(got))
            if not chunk:
                break
            got += chunk
        if got != text:
            run.proc.kill()
            run.proc.wait()
            run.reader.join(timeout=5)
            sys.exit(f"expected {text!r}, got {got!r}; the simulator said:\n{run.said()}")

    os.write(fd, b"hello\n")
    expect(b"HELLO\n")
    os.write(fd, b"reset\n")
    expect(b"restarted\n")
    os.write(fd, b"again\n")
    expect(b"AGAIN\n")
    os.write(fd, b"quit\n")
    time.sleep(0.3)   # a terminal program slower than the application's end
    expect(b"bye after 1 callbacks\n")
    status = run.wait(timeout=30)
    os.close(fd)
    err = run.said()
    if status != 0 or "finished" not in err:
        sys.exit(f"exit status {status}:\n{err}")
    if err.count("pseudo-terminal") != 1 or "reset 1 by kAPI_SysReset" not in err:
        sys.exit("the port should be opened once and the reset said:\n" + err)
    print("ok")


if __name__ == "__main__":
    run_main(main)
