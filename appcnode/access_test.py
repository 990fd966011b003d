"""Access to a node that listens beyond loopback: it does not start without an allow-list and a
shared secret; a connection from outside the list is closed, and logged once per address and
minute; a program proves the secret from its file (APPCNODE_SECRET_FILE) or is refused, with
one line on each side (the stand-in's nodeappc.ini: platform/appc_client/standin_settings_test.py). Only loopback traffic is possible here: "beyond loopback" is a node listening on every
address (0.0.0.0 or [::]), reached over 127.0.0.1."""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "probes"))
import harness  # noqa: E402
from probes_test import probeout_keys, probeout_output  # noqa: E402

SECRET = "correct horse battery staple 42"
ECHOED = harness.to_ebcdic(b"HELLO HOST")
NOT_LOOPBACK = (", which is not a loopback address: it needs [NODE] ALLOW (the clients' "
                "addresses) and [NODE] SECRET_FILE (the secret they prove), and ")


def node_conf(listen, **keys):
    """The tests' node listening on listen ("HOST:@PORT@"), with keys added to [NODE]."""
    conf = harness.NODE_CONF.replace("LISTEN=127.0.0.1:@PORT@", "LISTEN=" + listen)
    return conf.replace("[NODE]\n", "[NODE]\n" + "".join("%s=%s\n" % kv for kv in keys.items()),
                        1)


def private_file(work, name, text, mode=0o600):
    path = work.write(name, text)
    os.chmod(path, mode)
    return path


def wait_for_count(path, text, count):
    harness.wait_until(lambda: harness.count_in(path, text) >= count,
                       what="%d x %r in the node's log" % (count, text))
    return harness.count_in(path, text)


class AccessCase(unittest.TestCase):

    def setUp(self):
        self.work = harness.Workdir()
        self.addCleanup(self.work.cleanup)
        self.work.write("probeout.ini", harness.ini("APPC", **probeout_keys()))

    def start_node(self, listen, **keys):
        node = harness.Node(self.work, node_conf(listen, **keys))
        self.addCleanup(node.stop)
        return node

    def probeout(self, node):
        """probeout's one conversation with ECHOTP: (exit code, standard output, standard
        error)."""
        return harness.run("probeout", self.work, node, ["./probeout.ini"])

    def assert_served(self, code, out, err):
        self.assertEqual(code, 0, err)
        harness.assert_lines(self, out, probeout_output(probeout_keys(), ECHOED))
        self.assertNotIn("APPC node", err)

    def assert_refused(self, code, err, said):
        self.assertEqual(code, 4, err)  # the conversation failed: no TP
        self.assertIn(said, err)
        self.assertEqual(len(err.splitlines()), 1, err)  # once, not per verb


class StartTest(AccessCase):

    def test_a_node_beyond_loopback_needs_an_allow_list_and_a_secret(self):
        good = private_file(self.work, "good.secret", SECRET + "\n")
        readable = private_file(self.work, "readable.secret", SECRET, 0o644)
        group = private_file(self.work, "group.secret", SECRET, 0o640)
        cases = [  # (listen, [NODE] keys, what the node says, None when it starts)
            ("0.0.0.0:@PORT@", {}, "the node listens on 0.0.0.0" + NOT_LOOPBACK +
             "both are missing"),
            ("0.0.0.0:@PORT@", dict(ALLOW="127.0.0.0/8"), "the node listens on 0.0.0.0" +
             NOT_LOOPBACK + "SECRET_FILE is missing"),
            ("[::]:@PORT@", dict(SECRET_FILE=good), "the node listens on ::" + NOT_LOOPBACK +
             "ALLOW is missing"),
            ("0.0.0.0:@PORT@", dict(ALLOW="127.0.0.0/8", SECRET_FILE=readable),
             "[NODE] SECRET_FILE: %s may be read or written by its group or others (mode 0644): "
             "allow its owner only (chmod 600)" % readable),
            ("0.0.0.0:@PORT@", dict(ALLOW="127.0.0.0/8", SECRET_FILE=group),
             "[NODE] SECRET_FILE: %s may be read or written by its group or others (mode 0640): "
             "allow its owner only (chmod 600)" % group),
            ("0.0.0.0:@PORT@", dict(ALLOW="127.0.0.0/8,::1", SECRET_FILE=good),
             "[NODE] ALLOW: ::1 is an IPv6 address, and the node listens on IPv4 (0.0.0.0)"),
            # Loopback stays open as it was; the keys are checked wherever they are given.
            ("127.0.0.1:@PORT@", {}, None),
            ("127.0.0.1:@PORT@", dict(SECRET_FILE=readable),
             "[NODE] SECRET_FILE: %s may be read or written by its group or others (mode 0644): "
             "allow its owner only (chmod 600)" % readable),
            ("0.0.0.0:@PORT@", dict(ALLOW="127.0.0.0/8", SECRET_FILE=good), None),
            ("[::]:@PORT@", dict(ALLOW="127.0.0.0/8,::1", SECRET_FILE=good), None),
        ]
        for listen, keys, said in cases:
            with self.subTest(listen=listen, keys=keys):
                conf = self.work.write("appcnode.ini", node_conf(listen, **keys).replace(
                    "@PORT@", str(harness.free_port())))
                node = subprocess.Popen([harness.OPTIONS.node, "--config", conf],
                                        stderr=subprocess.PIPE)
                try:
                    _, err = node.communicate(timeout=1 if said is None else 30)
                except subprocess.TimeoutExpired:  # it started and listens
                    node.terminate()
                    _, err = node.communicate(timeout=10)
                    self.assertIsNone(said, err)
                    self.assertEqual(node.returncode, 0)
                    continue
                self.assertIsNotNone(said, err)
                self.assertEqual(node.returncode, 2)
                self.assertIn("configuration %s: %s\n" % (conf, said), err.decode())


class SecretTest(AccessCase):

    def test_only_a_program_that_proves_the_secret_is_served(self):
        private_file(self.work, "node.secret", SECRET + "\n")
        node = self.start_node("0.0.0.0:@PORT@", ALLOW="127.0.0.0/8", SECRET_FILE="node.secret")
        # The client's copy needs no particular mode, and its line end does not count.
        right = self.work.write("right.secret", SECRET + "\r\n")
        wrong = self.work.write("wrong.secret", "a secret of somebody else")
        cases = [  # (the program's secret file, its line on standard error, the node's line)
            (right, None, None),
            (wrong, "APPC node at %s refused this program's secret: APPC verbs fail\n",
             "wrong proof of the shared secret from 127.0.0.1"),
            (None, "APPC node at %s requires a shared secret, and this program has none "
             "(APPCNODE_SECRET_FILE, or SECRET_FILE in nodeappc.ini): APPC verbs fail\n",
             "no proof of the shared secret from 127.0.0.1"),
        ]
        for secret_file, said, logged in cases:
            with self.subTest(secret_file=secret_file):
                node.secret_file = secret_file
                before = harness.count_in(node.log_path, "proof of the shared secret")
                code, out, err = self.probeout(node)
                if said is None:
                    self.assert_served(code, out, err)
                    continue
                self.assert_refused(code, err, said % node.endpoint)
                # One refusal, one line: probeout connects once at start-up and once per verb.
                self.assertGreaterEqual(wait_for_count(node.log_path, logged, 1), 1)
                refusals = harness.count_in(node.log_path, "proof of the shared secret")
                self.assertEqual(refusals - before, harness.count_in(node.log_path, logged))
                with open(node.log_path, encoding="latin-1") as log:
                    lines = [line for line in log if logged in line]
                self.assertTrue(all("disconnected: " + logged in line for line in lines), lines)
        self.assertNotIn(SECRET, harness.read_text(node.log_path))

        # The proof as another implementation of HMAC-SHA256 makes it (Python's).
        host = harness.HostSide(node.port, secret=SECRET.encode())
        self.addCleanup(host.close)
        self.assertEqual(host.tp_started("LOCALLU", "PROBEOUT").rc1, 0)
        with self.assertRaisesRegex(AssertionError, "refused the proof"):
            harness.HostSide(node.port, secret=b"not " + SECRET.encode()).close()


class AllowTest(AccessCase):

    def test_connections_from_outside_the_list_are_closed(self):
        cases = [  # (listen, ALLOW, the refusal's log line, None when served)
            ("0.0.0.0:@PORT@", "10.0.0.0/8", "connection from 127.0.0.1 refused: not in ALLOW"),
            ("0.0.0.0:@PORT@", "10.0.0.0/8, 127.0.0.1", None),
            # A node on IPv6 sees an IPv4 client as ::ffff:127.0.0.1, matched by its IPv4
            # address.
            ("[::]:@PORT@", "127.0.0.0/8", None),
            ("[::]:@PORT@", "::1", "connection from ::ffff:127.0.0.1 refused: not in ALLOW"),
        ]
        for listen, allow, logged in cases:
            with self.subTest(listen=listen, allow=allow):
                self.setUp()
                private_file(self.work, "node.secret", SECRET)
                node = self.start_node(listen, ALLOW=allow, SECRET_FILE="node.secret")
                node.secret_file = self.work.write("client.secret", SECRET)
                for _ in range(2):
                    code, out, err = self.probeout(node)
                    if logged is None:
                        self.assert_served(code, out, err)
                    else:
                        self.assert_refused(code, err, "APPC node at %s does not answer as an "
                                            "APPC node" % node.endpoint)
                if logged is not None:
                    # The harness's probe at start and each program's connections: one line
                    # for them all within the minute.
                    self.assertEqual(wait_for_count(node.log_path, logged, 1), 1)
                    self.assertEqual(harness.count_in(node.log_path, "refused: not in ALLOW"), 1)


if __name__ == "__main__":
    harness.main()
