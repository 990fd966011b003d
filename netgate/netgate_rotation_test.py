"""netgate rotating its own log under load: LOG_MAX_KB small, thousands of requests from clients
connected at once, and every line of every request found once, whole, across netgate.log*."""

import concurrent.futures
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import harness  # noqa: E402
from netgate_test import config as netgate_keys  # noqa: E402

CLIENTS = 4


def request_count():
    """Under wine each request costs more; the count still makes dozens of files."""
    return 2000 if harness.on_wine() else 3000

TIMESTAMP = re.compile(r"^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                       r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                       r"\d\d \d\d:\d\d:\d\d \d{4}$")


def body(number):
    return b"ROTATION-%05d-%s" % (number, b"X" * (number % 40))


def config(port, **log_keys):
    return harness.ini("APPC", **netgate_keys(port, **log_keys))


class RotationTest(unittest.TestCase):

    def setUp(self):
        self.work = harness.Workdir()
        self.addCleanup(self.work.cleanup)
        self.node = harness.Node(self.work, harness.NODE_CONF)
        self.addCleanup(self.node.stop)

    def serve(self, count, **log_keys):
        """Runs netgate with the log keys, sends count requests from CLIENTS clients at once,
        checks every reply and stops netgate; returns the log files, oldest first, as
        (name, raw bytes)."""
        port = harness.free_port()
        self.work.write("netgate.ini", config(port, **log_keys))
        netgate = harness.Program("netgate", self.work, self.node, ["./netgate.ini"])
        self.addCleanup(netgate.stop)
        harness.wait_for_text(self.work.file("netgate.log"), "Esperando conexion TCP ...\n")

        def exchange(number):
            return number, harness.frame_exchange(port, body(number), timeout=60)

        with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
            for number, reply in pool.map(exchange, range(count)):
                self.assertEqual(reply, body(number))
        # Stopped once it waits for the next client (every reply is in, so the wait that ends
        # the live log is the last one), so that the log's end is known.
        harness.wait_until(lambda: self.log_files()[-1][1].rstrip().endswith(
            b"Esperando conexion TCP ..."), what="netgate waiting again")
        self.assertEqual(netgate.stop(harness.STOP_SIGNAL), 0, netgate.stderr)
        return self.log_files()

    def log_files(self):
        """The log files, oldest first, as (name, raw bytes)."""
        names = sorted((name for name in os.listdir(self.work.path)
                        if re.fullmatch(r"netgate\.log(\.[0-9]+)?", name)),
                       key=lambda name: -int(name[len("netgate.log."):] or 0))
        files = []
        for name in names:
            with open(self.work.file(name), "rb") as stream:
                files.append((name, stream.read()))
        return files

    def check_files(self, files, max_bytes, keep):
        """What holds for every rotated log: at most keep old files, numbered without a gap;
        each but the live one past the limit and ending with a whole line; each but the oldest
        starting with a timestamp line and its empty line."""
        names = [name for name, _ in files]
        self.assertLessEqual(len(names) - 1, keep, names)
        self.assertEqual(names, ["netgate.log.%d" % n for n in range(len(names) - 1, 0, -1)] +
                         ["netgate.log"])
        for index, (name, raw) in enumerate(files):
            self.assertTrue(raw.endswith(b"\n"), name)
            if index + 1 < len(files):
                self.assertGreater(len(raw), max_bytes, name)
            if index > 0:
                lines = raw.decode("latin-1").replace("\r\n", "\n").split("\n")
                self.assertRegex(lines[0], TIMESTAMP, name)
                self.assertEqual(lines[1], "", name)

    def test_every_line_of_every_request_once_across_the_files(self):
        max_kb, keep, count = 64, 99, request_count()
        files = self.serve(count, LOG_MAX_KB=max_kb, LOG_KEEP=keep)
        print("%d requests: %d files, %d bytes" % (count, len(files),
                                                  sum(len(raw) for _, raw in files)))
        self.assertGreaterEqual(len(files), 5, "the load should have rotated the log")
        self.check_files(files, max_kb * 1024, keep)

        text = b"".join(raw for _, raw in files).decode("latin-1").replace("\r\n", "\n")
        lines = text.split("\n")
        # Every request's own lines, whole and once: what it received, what it sent to the
        # host, what came back and what went to the client.
        for number in range(count):
            request = body(number).decode()
            for line in ("REQ: [%s]" % request, "RSP: [%s]" % request):
                self.assertEqual(lines.count(line), 1, line)
        # No line was split or run into another: every line that names a request is one of
        # those, or a trace line or dump line of it.
        whole = re.compile(r"^(REQ: \[ROTATION-\d{5}-X*\]|RSP: \[ROTATION-\d{5}-X*\]|"
                           r"DATA: \[ROTATION-\d{5}-X*\]|(R O T A T I O N - (\d ){5}- (X )*))$")
        for line in lines:
            if "ROTATION" in line or "R O T" in line:
                self.assertRegex(line, whole)
        self.assertEqual(text.count("Esperando conexion TCP ...\n"), count + 1)
        self.assertEqual(text.count("Conexion TCP cerrada\n"), count)
        self.assertIn("appc_tp_ended()\n", files[-1][1].decode("latin-1").replace("\r\n", "\n"))

    def test_only_the_newest_files_are_kept(self):
        max_kb, keep, count = 8, 2, 200
        files = self.serve(count, LOG_MAX_KB=max_kb, LOG_KEEP=keep)
        self.assertEqual(len(files), keep + 1, [name for name, _ in files])
        self.check_files(files, max_kb * 1024, keep)
        text = b"".join(raw for _, raw in files).decode("latin-1").replace("\r\n", "\n")
        numbers = [int(n) for n in re.findall(r"^REQ: \[ROTATION-(\d{5})-", text, re.M)]
        self.assertEqual(numbers[-1], count - 1)
        self.assertEqual(sorted(numbers), list(range(numbers[0], count)))

    def test_log_keys_out_of_range_end_the_start(self):
        cases = [  # (keys, the line in the log and on standard error)
            (dict(LOG_MAX_KB=0), "LOG_MAX_KB NO VALIDO: 0 is not a size of at least 1 KB\n"),
            (dict(LOG_MAX_KB=-5), "LOG_MAX_KB NO VALIDO: -5 is not a size of at least 1 KB\n"),
            (dict(LOG_MAX_KB=10, LOG_KEEP=0),
             "LOG_KEEP NO VALIDO: 0 is not a number of files from 1 to 999\n"),
            (dict(LOG_KEEP=1000), "LOG_KEEP NO VALIDO: 1000 is not a number of files from 1 "
                                  "to 999\n"),
        ]
        for keys, line in cases:
            with self.subTest(keys=keys):
                log_path = self.work.file("netgate.log")
                if os.path.exists(log_path):
                    os.remove(log_path)
                self.work.write("netgate.ini", config(harness.free_port(), **keys))
                code, out, err = harness.run("netgate", self.work, self.node, ["./netgate.ini"])
                self.assertEqual((code, out, err.replace("\r\n", "\n")), (2, "", line))
                harness.assert_lines(self, harness.read_text(log_path),
                                     harness.TIME + harness.start_line("netgate", "./netgate.ini") +
                                     line)


if __name__ == "__main__":
    harness.main()
