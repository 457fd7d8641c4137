#!/usr/bin/env python3
"""The packaging command, black-box: lines, exit status and packaged image.

The expected image is built here from zlib.crc32, an independent checksum:
the value the command stores is its bitwise complement.

Environment: CRC_BINARY (the command), CRC_FOPEN_HOOK (the preloadable hook
library; its tests are skipped without it), CRC_SANITIZED (ON when the command
is built with AddressSanitizer), CRC_VERSION (the kit's version, which
--version prints; its test is skipped without it).  Arguments name the test classes to run.
"""

import os
import random
import resource
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

CRC = os.environ["CRC_BINARY"]
FOPEN_HOOK = os.environ.get("CRC_FOPEN_HOOK")
SANITIZED = os.environ.get("CRC_SANITIZED", "").upper() in ("ON", "1", "TRUE", "YES")
VERSION = os.environ.get("CRC_VERSION")

USAGE = "usage: crc <infile> <outfile> [maxfilesize]"
INT_RANGE = "(-2147483648 to 2147483647)"
MAX_PAYLOAD = 2**31 - 1 - 8


def checksum(payload):
    return ~zlib.crc32(payload) & 0xFFFFFFFF


def image(payload, total=0):
    """The packaged image of payload, padded to total bytes when larger."""
    packed = (len(payload).to_bytes(4, "little") + checksum(payload).to_bytes(4, "little")
              + payload)
    return packed + bytes(max(0, total - len(packed)))


def success(payload):
    return f"SUCCESS!! fileSize:0x{len(payload):x} crc value:0x{checksum(payload):x}"


def random_bytes(n, seed):
    return random.Random(seed).randbytes(n)


def limit_file_size(size):
    """preexec_fn: files may not grow past size bytes; writes past it fail."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return apply


class Result:
    def __init__(self, proc):
        self.status = proc.returncode
        self.lines = proc.stdout.decode().split("\n")
        # Every line ends with a newline, the last one included.
        self.terminated = self.lines[-1] == ""
        self.lines = self.lines[:-1] if self.terminated else self.lines
        self.stderr = proc.stderr.decode()


class CommandCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return name

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def crc(self, *args, env=None, timeout=60, **kwargs):
        full_env = dict(os.environ)
        full_env.update(env or {})
        proc = subprocess.run([CRC, *args], cwd=self.dir, env=full_env, capture_output=True,
                              timeout=timeout, **kwargs)
        return Result(proc)

    def expect(self, result, lines, status, stderr=""):
        self.assertTrue(result.terminated, "the last line has no newline")
        self.assertEqual(result.lines, lines)
        self.assertEqual(result.status, status)
        self.assertEqual(result.stderr, stderr)

    def expect_fail(self, result, *lines, stderr=""):
        self.expect(result, [*lines, "FAIL"], 1, stderr)


class ChecksumTests(CommandCase):
    """Images the command makes; run against every checksum path of the tool."""

    def test_values_given_for_the_format(self):
        cases = [
            (b"", [], ["SUCCESS!! fileSize:0x0 crc value:0xffffffff"],
             bytes.fromhex("00000000ffffffff")),
            (b"123456789", [], ["SUCCESS!! fileSize:0x9 crc value:0x340bc6d9"],
             bytes.fromhex("09000000d9c60b34") + b"123456789"),
            (b"abc", ["16"], ["remainSize:5", "SUCCESS!! fileSize:0x3 crc value:0xcadbbe3d"],
             bytes.fromhex("030000003dbedbca") + b"abc" + bytes(5)),
        ]
        for payload, extra, lines, packed in cases:
            with self.subTest(payload=payload, extra=extra):
                self.write("in", payload)
                self.expect(self.crc("in", "out", *extra), lines, 0)
                self.assertEqual(self.read("out"), packed)

    def test_images(self):
        nine = b"123456789"
        cases = [
            # name, payload, arguments after the file names, padding length
            ("empty", b"", [], 0),
            ("no maximum", nine, [], 0),
            ("maximum 32", nine, ["32"], 15),
            ("maximum exactly the image", nine, ["17"], 0),
            ("maximum below the image", nine, ["10"], 0),
            ("maximum not a number", nine, ["abc"], 0),
            ("blank and plus sign", nine, [" +40"], 23),
            ("negative maximum", nine, ["-5"], 0),
            ("digits then letters", nine, ["32xyz"], 15),
            ("leading zeros", nine, ["0000000000000000000032"], 15),
            ("white space and minus zero", nine, ["\t\n\v\f\r -0"], 0),
            ("smallest int", nine, ["-2147483648"], 0),
            ("further arguments ignored", nine, ["32", "extra", "more"], 15),
            ("one chunk", random_bytes(1024, 1), [], 0),
            ("one chunk and a byte", random_bytes(1025, 2), [], 0),
            ("one byte short of a chunk", random_bytes(1023, 3), ["1100"], 69),
            ("a few MiB", random_bytes(3 * 2**20 + 37, 4), [], 0),
            ("a few MiB padded", random_bytes(2**20 + 1, 5), [str(5 * 2**20)], 4 * 2**20 - 9),
        ]
        for name, payload, extra, padding in cases:
            with self.subTest(name):
                self.write("in", payload)
                result = self.crc("in", "out", *extra)
                lines = ([f"remainSize:{padding}"] if padding else []) + [success(payload)]
                self.expect(result, lines, 0)
                self.assertEqual(self.read("out"), image(payload, len(payload) + 8 + padding))


class CommandTests(CommandCase):
    def test_usage(self):
        for args in ([], ["in"]):
            with self.subTest(args=args):
                self.expect_fail(self.crc(*args), USAGE)

    @unittest.skipUnless(VERSION, "CRC_VERSION not given")
    def test_version(self):
        self.expect(self.crc("--version"), [f"crc (kavron) {VERSION}"], 0)
        # Only alone: beside an output file it is the name of the input.
        self.write("--version", b"abc")
        self.expect(self.crc("--version", "out"), [success(b"abc")], 0)
        self.assertEqual(self.read("out"), image(b"abc"))

    def test_larger_output_is_replaced_whole(self):
        self.write("in", b"123456789")
        self.write("out", random_bytes(100000, 6))
        self.expect(self.crc("in", "out"), [success(b"123456789")], 0)
        self.assertEqual(self.read("out"), image(b"123456789"))

    def test_missing_input_leaves_the_output_alone(self):
        self.write("out", b"keep me")
        self.expect_fail(self.crc("missing", "out"), "file: missing open fail!")
        self.assertEqual(self.read("out"), b"keep me")

    def test_output_that_cannot_be_created(self):
        self.write("in", b"123456789")
        self.expect_fail(self.crc("in", "no/such/dir/out"), "file: no/such/dir/out open fail!")

    def test_input_not_seekable_to_its_length(self):
        # A pipe has no end position to agree with the bytes read.
        result = self.crc("/dev/stdin", "out", input=b"123456789")
        self.expect_fail(result, "fileSize != fileEnd")


class MendTests(CommandCase):
    """Faults of the plain procedure that the command does not have."""

    def test_output_that_is_not_a_regular_file_is_never_removed(self):
        self.write("in", b"123456789")
        os.mkdir(self.path("dir"))                # empty: remove() would take it
        os.mkfifo(self.path("fifo"))              # opened for writing, it would block
        os.symlink("/dev/null", self.path("null"))
        names = ["dir", "fifo", "null"]
        try:
            os.mknod(self.path("device"), stat.S_IFCHR | 0o666, os.makedev(1, 3))
            names.append("device")
        except OSError:
            pass
        for name in names:
            with self.subTest(name):
                before = os.lstat(self.path(name))
                self.expect_fail(self.crc("in", name, timeout=20), f"file: {name} open fail!")
                after = os.lstat(self.path(name))
                self.assertEqual((after.st_ino, after.st_mode), (before.st_ino, before.st_mode))

    def test_payload_too_large_for_the_header(self):
        # A sparse file one byte over the limit: refused before it is read.
        with open(self.path("big"), "wb") as f:
            f.truncate(MAX_PAYLOAD + 1)
        self.write("out", b"keep me")
        started = time.monotonic()
        self.expect_fail(self.crc("big", "out"),
                         f"file: big too large! (more than {MAX_PAYLOAD} bytes)")
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(self.read("out"), b"keep me")

    def test_endless_input_is_refused_at_the_limit(self):
        # No size to look at beforehand: counted while it is read.
        self.write("out", b"keep me")
        self.expect_fail(self.crc("/dev/zero", "out", timeout=120),
                         f"file: /dev/zero too large! (more than {MAX_PAYLOAD} bytes)")
        self.assertEqual(self.read("out"), b"keep me")

    def test_maximum_outside_the_int_range(self):
        # Refused before any file is looked at: the input does not even exist.
        self.write("out", b"keep me")
        for text in ["2147483648", "-2147483649", "99999999999999999999", " +4294967296",
                     "2147483648abc", "-000000000009999999999"]:
            with self.subTest(text):
                self.expect_fail(self.crc("missing", "out", text),
                                 f"maxfilesize: {text} out of range! {INT_RANGE}")
                self.assertEqual(self.read("out"), b"keep me")

    def test_largest_maximum_in_range_is_accepted(self):
        # Accepted, and about two GiB of padding are due; the file size limit
        # stops the padding after a MiB.
        self.write("in", b"123456789")
        result = self.crc("in", "out", "2147483647", preexec_fn=limit_file_size(2**20))
        self.expect_fail(result, "remainSize:2147483630",
                         f"remainSize:2147483630; len write:{2**20 - 17}")

    def test_read_failure_ends_the_command(self):
        # A directory opens for reading but every read fails.
        os.mkdir(self.path("dir"))
        self.write("out", b"keep me")
        self.expect_fail(self.crc("dir", "out", timeout=20), "file: dir read fail!")
        self.assertEqual(self.read("out"), b"keep me")


class WriteFailureTests(CommandCase):
    """Files may not grow past a limit; the command must notice every cut."""

    def run_limited(self, limit, *args):
        return self.crc(*args, preexec_fn=limit_file_size(limit))

    def test_copy_cut_short(self):
        cases = [
            # payload size, file size limit, chunk length, bytes of it written
            (5000, 8 + 2048 + 100, 1024, 100),     # inside a full chunk
            (5000, 8 + 3072, 1024, 0),             # on a chunk boundary
            (3000, 8 + 2048 + 500, 952, 500),      # inside the last, shorter chunk
            (5000, 5, 1024, 0),                    # inside the header
            (2 * 2**20, 8 + 2**20 + 1, 1024, 1),   # past the first block
        ]
        for size, limit, length, written in cases:
            with self.subTest(size=size, limit=limit):
                self.write("in", random_bytes(size, 7))
                self.expect_fail(self.run_limited(limit, "in", "out"),
                                 f"len read:{length}; len write:{written}")
                self.assertEqual(os.path.getsize(self.path("out")), limit)

    def test_short_header_alone(self):
        # An empty payload: only the header is cut, and the verification
        # finds the header it cannot read.
        self.write("in", b"")
        self.expect_fail(self.run_limited(5, "in", "out"),
                         "fileSize_check:0; fileEnd:5; fileSize:0; crc_check:255; crc:4294967295")

    def test_padding_cut_short(self):
        payload = random_bytes(100, 8)
        self.write("in", payload)
        self.expect_fail(self.run_limited(4000, "in", "out", "10000"),
                         "remainSize:9892", "remainSize:9892; len write:3892")
        self.assertEqual(self.read("out"), image(payload, 4000))

    def test_console_that_cannot_be_written(self):
        self.write("in", b"123456789")
        with open("/dev/full", "wb") as full:
            proc = subprocess.run([CRC, "in", "out"], cwd=self.dir, stdout=full,
                                  stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(proc.returncode, 1)


class FaultTests(CommandCase):
    """Failures made on purpose through the preloaded hook."""

    def setUp(self):
        super().setUp()
        if not FOPEN_HOOK:
            self.skipTest("no fopen hook")

    def hooked(self, rule, *args, fclose_fail=""):
        env = {"LD_PRELOAD": FOPEN_HOOK, "KV_FOPEN_HOOK": rule, "KV_FCLOSE_FAIL": fclose_fail,
               "ASAN_OPTIONS": "verify_asan_link_order=0"}
        return self.crc(*args, env=env)

    def test_close_that_fails(self):
        # The input is closed first, then the image; the append stream third.
        self.write("in", b"123456789")
        cases = [
            ([], "2", ["file: out write fail!"]),
            (["32"], "3", ["remainSize:15", "file: out write fail!"]),
        ]
        for extra, which, lines in cases:
            with self.subTest(extra=extra):
                self.expect_fail(self.hooked("", "in", "out", *extra, fclose_fail=which), *lines)

    def test_image_that_cannot_be_reopened_for_the_check(self):
        self.write("in", b"123456789")
        self.expect_fail(self.hooked("rb:2:fail", "in", "out"),
                         "final check, file: out open fail!",
                         stderr="open:: Permission denied\n")
        self.assertEqual(self.read("out"), image(b"123456789"))

    def test_image_that_cannot_be_reopened_for_the_padding(self):
        self.write("in", b"123456789")
        self.expect_fail(self.hooked("ab+:1:fail", "in", "out", "32"),
                         "remainSize:15", "file: out open fail!")
        self.assertEqual(self.read("out"), image(b"123456789"))

    def test_damaged_header(self):
        payload = b"123456789"
        self.write("in", payload)
        crc = checksum(payload)
        cases = [
            # offset of the inverted byte, expected line
            (0, f"fileSize_check:246; fileEnd:17; fileSize:9; crc_check:{crc}; crc:{crc}"),
            (3, f"fileSize_check:-16777207; fileEnd:17; fileSize:9; crc_check:{crc}; crc:{crc}"),
            (4, f"fileSize_check:9; fileEnd:17; fileSize:9; crc_check:{crc ^ 0xFF}; crc:{crc}"),
        ]
        for offset, line in cases:
            with self.subTest(offset=offset):
                self.expect_fail(self.hooked(f"rb:2:flip:{offset}", "in", "out"), line)

    def test_damaged_payload(self):
        payload = random_bytes(5000, 9)
        self.write("in", payload)
        for offset in (8, 8 + 1024, 8 + 4999):
            with self.subTest(offset=offset):
                damaged = bytearray(payload)
                damaged[offset - 8] ^= 0xFF
                self.expect_fail(self.hooked(f"rb:2:flip:{offset}", "in", "out"),
                                 f"crc_check:{checksum(bytes(damaged))}; crc:{checksum(payload)}")

    def test_padding_that_cannot_be_allocated(self):
        payload = b"123456789"
        self.write("in", payload)
        crc = checksum(payload)
        padding = 64 * 2**20
        env, preexec = {}, None
        if SANITIZED:
            env = {"ASAN_OPTIONS": "allocator_may_return_null=1:max_allocation_size_mb=16"}
        else:
            def preexec():
                resource.setrlimit(resource.RLIMIT_AS, (32 * 2**20, 32 * 2**20))
        result = self.crc("in", "out", str(padding + 17), env=env, preexec_fn=preexec)
        # The sanitizer's allocator says why it returned null.
        result.stderr = "".join(line for line in result.stderr.splitlines(keepends=True)
                                if "AddressSanitizer failed to allocate" not in line)
        self.expect_fail(result, f"remainSize:{padding}", "malloc fail!!",
                         f"fileSize_check:9; fileEnd:17; fileSize:9; crc_check:{crc}; crc:{crc}")
        self.assertEqual(self.read("out"), image(payload))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
