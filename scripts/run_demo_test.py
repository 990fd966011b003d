"""scripts/run-demo.sh as a new user runs it: on the ports of the sample configuration, with
an absolute DEMO_BUILD_DIR (the build directory under test). netgate.log must show the one
request of the demonstration and no other connection; a node that cannot listen must stop the
demonstration with a message that says so.

Usage: run_demo_test.py --build-dir DIR [unittest arguments]"""

import argparse
import os
import re
import socket
import subprocess
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD_DIR = None


def conf_value(name, pattern):
    with open(os.path.join(ROOT, "conf", name)) as stream:
        return re.search(pattern, stream.read(), re.M).group(1)


NODE_PORT = int(conf_value("appcnode.ini", r"^LISTEN=[\d.]+:(\d+)"))
NETGATE_PORT = int(conf_value("netgate.ini", r"^PORT=(\d+)"))
LOG = os.path.join(ROOT, "build", "demo", "netgate.log")


def port_taken(port):
    """Whether a listener holds port (connections in TIME_WAIT do not keep the programs from
    listening, nor this check)."""
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
            return False
        except OSError:
            return True


def log_size():
    return os.path.getsize(LOG) if os.path.exists(LOG) else 0


class RunDemoTest(unittest.TestCase):

    def setUp(self):
        if port_taken(NODE_PORT) or port_taken(NETGATE_PORT):
            self.skipTest("the demonstration's ports %d and %d are in use" %
                          (NODE_PORT, NETGATE_PORT))

    def run_demo(self, *args):
        return subprocess.run([os.path.join(ROOT, "scripts", "run-demo.sh")] + list(args),
                              env=dict(os.environ, DEMO_BUILD_DIR=BUILD_DIR),
                              capture_output=True, text=True, timeout=600)

    def test_one_request_and_nothing_else_in_the_log(self):
        start = log_size()
        done = self.run_demo("DEMO REQUEST 42")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("reply:   [DEMO REQUEST 42]\n", done.stdout)
        with open(LOG, "rb") as stream:
            stream.seek(start)
            added = stream.read().decode("latin-1")
        self.assertEqual(added.count("Conexion aceptada."), 1, added)
        self.assertEqual(added.count("appc_mc_allocate()"), 1, added)

    def test_node_that_cannot_listen_stops_the_demonstration(self):
        with socket.socket() as holder:
            holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            holder.bind(("127.0.0.1", NODE_PORT))
            holder.listen(1)
            start = log_size()
            done = self.run_demo()
        self.assertEqual(done.returncode, 1)
        self.assertIn("run-demo: the APPC node cannot listen on 127.0.0.1:%d" % NODE_PORT,
                      done.stderr)
        self.assertNotIn("reply:", done.stdout)
        self.assertEqual(log_size(), start, "netgate was not started")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--build-dir", required=True)
    options, rest = parser.parse_known_args()
    BUILD_DIR = os.path.abspath(options.build_dir)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
