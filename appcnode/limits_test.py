"""Clients that hold the node's resources without using them: out of file descriptors (a low
limit, many silent clients) the node waits between accepts instead of spinning and logs the
episode once; silent clients are closed by the hello limit, so a program that speaks is served
again; a client idle beyond IDLE_TIMEOUT is closed, one waiting in a verb is not."""

import os
import resource
import socket
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "probes"))
import harness  # noqa: E402
from probes_test import probeout_keys, probeout_output  # noqa: E402

DESCRIPTOR_LIMIT = 64
SILENT_CLIENTS = 80  # more than the node can hold under the limit: the rest wait in its backlog
WINDOW = 5.0  # seconds the node is watched while out of descriptors
# The hello limit is set just past the window, so that the node stays out of descriptors while
# it is watched, and short enough that the program started after the window is still within
# its own 5 s wait for the node's hello when the silent clients are closed.
HELLO_LIMIT_MS = 6000
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time the process has used, from /proc/PID/stat."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


class LimitsCase(unittest.TestCase):

    def setUp(self):
        self.work = harness.Workdir()
        self.addCleanup(self.work.cleanup)
        self.sockets = []
        self.addCleanup(lambda: [s.close() for s in self.sockets])

    def start_node(self, conf, time_limits=None):
        saved = os.environ.get("GATEWAY_TEST_TIME_LIMITS")
        if time_limits:
            os.environ["GATEWAY_TEST_TIME_LIMITS"] = time_limits
        try:
            node = harness.Node(self.work, conf)
        finally:
            if saved is None:
                os.environ.pop("GATEWAY_TEST_TIME_LIMITS", None)
            else:
                os.environ["GATEWAY_TEST_TIME_LIMITS"] = saved
        self.addCleanup(node.stop)
        return node

    def connect(self, node):
        sock = socket.create_connection(("127.0.0.1", node.port), timeout=10)
        self.sockets.append(sock)
        return sock

    def closed_by_node(self, sock, within):
        """True when the node closes the connection within the time (whatever it sent first)."""
        sock.settimeout(0.1)
        deadline = time.monotonic() + within
        while time.monotonic() < deadline:
            try:
                if sock.recv(4096) == b"":
                    return True
            except socket.timeout:
                pass
            except ConnectionResetError:
                return True
        return False

    def probeout(self, node):
        self.work.write("probeout.ini", harness.ini("APPC", **probeout_keys()))
        code, out, err = harness.run("probeout", self.work, node, ["./probeout.ini"])
        self.assertEqual(code, 0, err)
        harness.assert_lines(self, out, probeout_output(probeout_keys(),
                                                        harness.to_ebcdic(b"HELLO HOST")))
        self.assertEqual(err, "")


class DescriptorTest(LimitsCase):

    def test_out_of_descriptors_the_node_waits_and_serves_again(self):
        node = self.start_node(harness.NODE_CONF, "node_hello=%d" % HELLO_LIMIT_MS)
        pid = node.process.pid
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (DESCRIPTOR_LIMIT, DESCRIPTOR_LIMIT))
        for _ in range(SILENT_CLIENTS):
            self.connect(node)
        harness.wait_for_text(node.log_path, "accept failed: Too many open files")
        self.assertEqual(open_descriptors(pid), DESCRIPTOR_LIMIT)
        cpu_before, log_before = cpu_seconds(pid), os.path.getsize(node.log_path)
        time.sleep(WINDOW)
        cpu_used = cpu_seconds(pid) - cpu_before
        log_grown = os.path.getsize(node.log_path) - log_before
        print("\nout of descriptors for %.0f s: node CPU %.3f s, log grew by %d bytes"
              % (WINDOW, cpu_used, log_grown), file=sys.stderr)
        # Spinning on accept would take the whole window of a core and write a line per try.
        self.assertLess(cpu_used, 0.5)
        self.assertEqual(log_grown, 0)
        self.assertEqual(harness.count_in(node.log_path, "accept failed"), 1)

        # Once the hello limit closes the silent clients, the node accepts again (the backlog
        # first, then this program) and serves a program that speaks.
        self.probeout(node)
        self.assertEqual(harness.count_in(node.log_path, "accept failed"), 1)
        self.assertEqual(harness.count_in(node.log_path, "accepting again after "), 1,
                         harness.read_text(node.log_path))
        self.assertGreaterEqual(harness.count_in(node.log_path, "hello not completed in time"),
                                DESCRIPTOR_LIMIT - 16)


class IdleTest(LimitsCase):

    def test_idle_clients_are_closed_and_waiting_ones_kept(self):
        conf = harness.NODE_CONF.replace("[NODE]\n", "[NODE]\nIDLE_TIMEOUT=1\n", 1)
        node = self.start_node(conf, "node_hello=500")
        silent = self.connect(node)
        idle = harness.HostSide(node.port).conn
        self.sockets.append(idle)
        # probein waits in RECEIVE_ALLOCATE, longer than the idle limit.
        self.work.write("probein.ini", harness.ini("APPC", LOCAL_LU="LOCALLU", LOCAL_TP="PROBEIN",
                                                   ACK="RECIBIDO", EBCDIC=1))
        probein = harness.Program("probein", self.work, node, ["./probein.ini"])
        self.addCleanup(probein.stop)
        self.assertTrue(self.closed_by_node(silent, 3))
        self.assertTrue(self.closed_by_node(idle, 3))
        time.sleep(1.5)
        self.assertTrue(probein.running())
        self.work.write("probeout.ini", harness.ini("APPC", **probeout_keys(REMOTE_TP="PROBEIN")))
        code, _, err = harness.run("probeout", self.work, node, ["./probeout.ini"])
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(probein.wait(30), 0)
        self.assertEqual(harness.count_in(node.log_path, "hello not completed in time"), 1)
        self.assertEqual(harness.count_in(node.log_path, "idle for longer than IDLE_TIMEOUT"), 1)


if __name__ == "__main__":
    harness.main()
