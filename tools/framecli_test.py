"""framecli against servers that fail it: its command line, its time limit and the reasons it
names on standard error."""

import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import harness  # noqa: E402

USAGE = ("usage: framecli [--timeout SECONDS] HOST PORT TEXT\n"
         "       framecli [--timeout SECONDS] HOST PORT -x HEX\n"
         "PORT from 1 to 65535; SECONDS from 1 to 86400 (default 60)\n")


class FramecliTest(unittest.TestCase):

    def setUp(self):
        self.work = harness.Workdir()
        self.addCleanup(self.work.cleanup)

    def framecli(self, args):
        started = time.monotonic()
        code, out, err = harness.run("framecli", self.work, None, args, timeout=60)
        return code, out, err.replace("\r\n", "\n"), time.monotonic() - started

    def test_command_line_is_checked(self):
        cases = [
            ["127.0.0.1", "0", "X"], ["127.0.0.1", "65536", "X"], ["127.0.0.1", "-1", "X"],
            ["127.0.0.1", "http", "X"], ["127.0.0.1", "", "X"],
            ["--timeout", "0", "127.0.0.1", "7000", "X"],
            ["--timeout", "86401", "127.0.0.1", "7000", "X"],
            ["--timeout", "ten", "127.0.0.1", "7000", "X"],
            ["--timeout", "5", "127.0.0.1", "7000"],
            ["127.0.0.1", "7000", "-x", "ABC"],
        ]
        for args in cases:
            with self.subTest(args=args):
                code, out, err, _ = self.framecli(args)
                self.assertEqual((code, out, err), (2, "", USAGE))

    def test_no_connection_names_the_reason(self):
        refused = str(harness.refused_port())
        cases = [  # (host, port)
            ("nohost.invalid", "31701"),  # the resolver's reason
            ("127.0.0.1", refused),  # the socket layer's
        ]
        for host, port in cases:
            with self.subTest(host=host):
                code, out, err, _ = self.framecli(["--timeout", "10", host, port, "X"])
                self.assertEqual((code, out), (1, ""))
                self.assertRegex(err, r"^framecli: no connection to %s:%s: \S.*\n$"
                                 % (host.replace(".", r"\."), port))
                self.assertNotIn("Success", err)
                self.assertNotRegex(err, r": (No error|The operation completed successfully)")

    def test_time_limit_on_the_connect_and_on_the_reply(self):
        # A server that takes the request and never answers.
        silent = socket.socket()
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)
        held = []
        self.addCleanup(lambda: [conn.close() for conn in held])

        def take():
            try:
                conn, _ = silent.accept()
                held.append(conn)
            except OSError:
                pass
        threading.Thread(target=take, daemon=True).start()
        # A server whose backlog is full: the connect gets no answer.
        full_port = harness.full_backlog_port(self)
        cases = [  # (port, what framecli says)
            (silent.getsockname()[1], "framecli: sent 5 bytes, no reply within 2 seconds\n"),
            (full_port, "framecli: no connection to 127.0.0.1:%d within 2 seconds\n" % full_port),
        ]
        for port, line in cases:
            with self.subTest(line=line):
                code, out, err, took = self.framecli(["--timeout", "2", "127.0.0.1", str(port),
                                                      "HELLO"])
                self.assertEqual((code, out, err), (1, "", line))
                self.assertGreaterEqual(took, 1.9)
                self.assertLess(took, 20)


if __name__ == "__main__":
    harness.main()
