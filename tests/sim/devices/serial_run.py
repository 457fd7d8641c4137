"""The simulator run that the serial-port tests drive: started with its
standard error read up to the line that says where the port is, the rest
read by a thread, and never left behind, whatever fails."""
import re
import subprocess
import sys
import threading

PROCS = []


class Run:
    """`command` runs with standard error and output piped; the lines of
    standard error are read until one matches `pattern` (its match is
    `self.match`), then the rest in the background."""

    def __init__(self, command, pattern, what):
        self.proc = subprocess.Popen(command, stderr=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        PROCS.append(self.proc)
        self.lines = []
        self.match = None
        for line in self.proc.stderr:
            self.lines.append(line)
            self.match = re.search(pattern, line)
            if self.match:
                break
        if self.match is None:
            self.proc.kill()
            sys.exit(f"no {what} line:\n" + "".join(self.lines))
        self.rest = []
        self.reader = threading.Thread(target=lambda: self.rest.extend(self.proc.stderr))
        self.reader.start()

    def said(self):
        """Standard error so far (all of it once the reader is joined)."""
        return "".join(self.lines + self.rest)

    def wait(self, timeout):
        status = self.proc.wait(timeout=timeout)
        self.reader.join()
        return status


def run_main(main):
    try:
        main()
    finally:
        # Never leave the application behind, whatever failed.
        for child in PROCS:
            if child.poll() is None:
                child.kill()
