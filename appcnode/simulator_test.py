"""The node as a host simulator, end to end: netgate and hostgate write their logs against the
node's echo, reply and exec TPs; `appcnode record` makes a replay file of them; a node whose
TPs replay that file answers netgate's clients byte for byte as before, and hostcall replays
the host's side against hostgate and reports what the TCP server now answers differently.

Takes --hostcall PATH besides the harness options."""

import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import harness  # noqa: E402
from harness import to_ascii, to_ebcdic  # noqa: E402


def _take_option(name):
    """Removes --name VALUE from the command line (the harness knows only its own)."""
    if "--" + name in sys.argv:
        at = sys.argv.index("--" + name)
        value = os.path.abspath(sys.argv[at + 1])
        del sys.argv[at:at + 2]
        return value
    return None


HOSTCALL = _take_option("hostcall")

PACKED = b"\x0c\x1f\xf0"
# (REMOTE_TP, EBCDIC, packed-field keys, requests): every request goes to one TP only, so that
# one replay file serves them all.
NETGATE_RUNS = [
    ("ECHOTP", 1, dict(PACK1=9, PACK1_SIZE=3),
     [b"DPRE0001 " + PACKED + b" SALDO", b"DPRE0002 " + PACKED + b" MOVIMIENTOS",
      b"DPRE0001 " + PACKED + b" SALDO"]),
    ("REPLYTP", 0, {}, [b"\xc4\xd7\xd9\xc5 raw bytes"]),
    ("UPPERTP", 1, {}, [b"consulta de cuenta 42", b"otra consulta"]),
    ("NOSUCHTP", 1, {}, [b"nadie contesta"]),  # a conversation that fails
]
HOST_MESSAGES = [
    to_ebcdic(b"DPRE0001 ") + PACKED + to_ebcdic(b" SALDO"),
    to_ebcdic(b"DPRE0002 CONSULTA"),
]


def netgate_keys(port, remote_tp, ebcdic, packed):
    keys = dict(PORT=port, LOCAL_LU="LOCALLU", LOCAL_TP="NETGATE", REMOTE_LU="HOSTLU",
                REMOTE_TP=remote_tp, MODE_NAME="#INTER", EBCDIC=ebcdic, PACK1=0, PACK1_SIZE=0,
                PACK2=0, PACK2_SIZE=0, PACK3=0, PACK3_SIZE=0)
    keys.update(packed)
    return keys


def replay_conf(replay_file, **extra):
    lines = ["[NODE]", "LISTEN=127.0.0.1:@PORT@", "LOCAL_LUS=LOCALLU", "PARTNER_LUS=HOSTLU",
             "MODES=#INTER", "LOCAL_TPS=NETGATE,HOSTGATE", "HOST_TPS=ECHOTP,REPLYTP,UPPERTP"]
    for tp in ("ECHOTP", "REPLYTP", "UPPERTP"):
        lines += ["[TP %s]" % tp, "KIND=replay", "FILE=" + replay_file]
        lines += ["%s=%s" % item for item in extra.items()]
    return "\n".join(lines) + "\n"


class SimulatorTest(unittest.TestCase):

    def setUp(self):
        self.work = harness.Workdir()
        self.addCleanup(self.work.cleanup)

    def run_netgate(self, node, remote_tp, ebcdic, packed, requests):
        """One netgate run (appending to netgate.log): the replies to the requests."""
        keys = netgate_keys(harness.free_port(), remote_tp, ebcdic, packed)
        self.work.write("netgate.ini", harness.ini("APPC", **keys))
        log = self.work.file("netgate.log")
        waits = harness.count_in(log, "Esperando conexion TCP")
        netgate = harness.Program("netgate", self.work, node, ["./netgate.ini"])
        self.addCleanup(netgate.stop)
        replies = []
        for request in requests:
            waits += 1
            harness.wait_until(lambda: harness.count_in(log, "Esperando conexion TCP") >= waits,
                               what="netgate waiting")
            replies.append(harness.frame_exchange(keys["PORT"], request))
        harness.wait_until(lambda: harness.count_in(log, "Esperando conexion TCP") > waits,
                           what="netgate done")
        self.assertEqual(netgate.stop(harness.STOP_SIGNAL), 0)
        return replies

    def run_all_netgates(self, node):
        return [self.run_netgate(node, *run) for run in NETGATE_RUNS]

    def record(self, logs, output):
        return harness.run("node", self.work, None, ["record"] + logs + ["-o", output])

    def start_hostgate(self, node, server):
        keys = dict(LOCAL_LU="LOCALLU", LOCAL_TP="HOSTGATE", REMOTE_LU="HOSTLU",
                    REMOTE_TP="CALLER", MODE_NAME="#INTER", EBCDIC=1, DPRE_SERVER="127.0.0.1",
                    DPRE_PORT=server.port, PACK1=9, PACK1_SIZE=3, PACK2=0, PACK2_SIZE=0,
                    PACK3=0, PACK3_SIZE=0)
        self.work.write("hostgate.ini", harness.ini("APPC", **keys))
        hostgate = harness.Program("hostgate", self.work, node, ["./hostgate.ini"])
        self.addCleanup(hostgate.stop)
        harness.wait_for_text(self.work.file("hostgate.log"), "appc_receive_allocate()\n")
        return hostgate

    def hostcall(self, node, replay_file, timeout=10):
        if HOSTCALL is None:
            raise unittest.SkipTest("no --hostcall given")
        process = subprocess.run([HOSTCALL, replay_file, "--tp", "HOSTGATE", "--timeout",
                                  str(timeout)],
                                 cwd=self.work.path, env=node.environment(),
                                 capture_output=True, timeout=120)
        return process.returncode, process.stdout.decode("latin-1")

    def test_netgate_replies_replayed_byte_for_byte(self):
        node = harness.Node(self.work, harness.NODE_CONF)
        recorded = self.run_all_netgates(node)
        node.stop()
        # The echo came back (its packed field translated back like the rest of the reply).
        self.assertEqual(recorded[0][0], b"DPRE0001 " + to_ascii(PACKED) + b" SALDO")
        self.assertEqual(recorded[3], [None])  # the failed conversation: no reply frame

        # Logs with CRLF line ends are read alike.
        with open(self.work.file("netgate.log"), "rb") as stream:
            text = stream.read()
        self.work.write("netgate-crlf.log", text.replace(b"\n", b"\r\n").decode("latin-1"))
        code, out, err = self.record(["netgate.log", "netgate-crlf.log"], "replay.txt")
        self.assertEqual(code, 0, err)
        counts = "7 conversations, 6 entries; skipped 0 failed, 1 refused, 0 cut"
        self.assertIn("netgate.log: " + counts, out)
        self.assertIn("netgate-crlf.log: " + counts, out)
        self.assertIn("12 entries written to replay.txt", out)

        # Only the first file's entries: each request's replies in recorded order.
        code, out, err = self.record(["netgate.log"], "replay.txt")
        self.assertEqual(code, 0, err)
        replay_file = self.work.file("replay.txt")
        with open(replay_file) as stream:
            replay_text = stream.read()
        self.assertEqual(replay_text.count("\nentry netgate.log:"), 6)
        self.assertIn("\n< " + to_ebcdic(b"CONS").hex().upper(), replay_text)  # UPPERTP

        os.rename(self.work.file("netgate.log"), self.work.file("recorded-netgate.log"))
        node = harness.Node(self.work, replay_conf(replay_file))
        self.addCleanup(node.stop)
        self.assertIn("host TP ECHOTP replays 6 entries (5 different requests)",
                      harness.read_text(node.log_path))
        replayed = self.run_all_netgates(node)
        self.assertEqual(replayed, recorded)

        # What netgate sent the host and what came back, dump for dump, in both logs.
        def host_dumps(name):
            return re.findall(r"EBCDIC: \n([0-9A-F]*)\n",
                              harness.read_text(self.work.file(name)))
        self.assertEqual(host_dumps("netgate.log"), host_dumps("recorded-netgate.log"))

    def test_message_text_is_never_read_as_the_log(self):
        # A client's request that holds a whole conversation as netgate would log it.
        forged = (b"X\nASCII: \n4142\nA B \n\nappc_mc_allocate()\nappc_mc_recv_and_wait()\n"
                  b"CIERRE REMOTO OK.\nEBCDIC: \nC1C2\n. . \n")
        node = harness.Node(self.work, harness.NODE_CONF)
        self.addCleanup(node.stop)
        self.run_netgate(node, "ECHOTP", 0, {}, [forged, b"plain"])
        node.stop()
        code, out, err = self.record(["netgate.log"], "replay.txt")
        self.assertEqual(code, 0, err)
        self.assertIn("netgate.log: 2 conversations, 2 entries; skipped 0 failed, 0 refused, "
                      "0 cut", out)
        with open(self.work.file("replay.txt")) as stream:
            requests = [line[1:].replace(" ", "") for line in stream.read().split("\n")
                        if line.startswith(">")]
        self.assertEqual("".join(requests[:-1]), forged.hex().upper())
        self.assertEqual(requests[-1], b"plain".hex().upper())

        # The log copied while netgate wrote the last reply's dump: that conversation is cut.
        with open(self.work.file("netgate.log"), "rb") as stream:
            text = stream.read()
        dump = text.rindex(b"EBCDIC: \n") + len(b"EBCDIC: \n")
        with open(self.work.file("copied.log"), "wb") as stream:
            stream.write(text[:dump + 3])
        code, out, err = self.record(["copied.log"], "copied.txt")
        self.assertEqual(code, 0, err)
        self.assertIn("copied.log: 2 conversations, 1 entries; skipped 0 failed, 0 refused, "
                      "1 cut", out)

    def test_hostcall_sees_what_the_server_now_answers_differently(self):
        node = harness.Node(self.work, harness.NODE_CONF)
        self.addCleanup(node.stop)
        server = harness.FrameServer(lambda body: b"OK:" + body[:8])
        self.addCleanup(server.stop)
        hostgate = self.start_hostgate(node, server)
        for message in HOST_MESSAGES:
            self.work.write("probeout.ini", harness.ini(
                "APPC", LOCAL_LU="LOCALLU", LOCAL_TP="PROBEOUT", REMOTE_LU="HOSTLU",
                REMOTE_TP="HOSTGATE", MODE_NAME="#INTER", EBCDIC=1,
                MESSAGE=to_ascii(message).decode("latin-1")))
            self.assertEqual(harness.run("probeout", self.work, node, ["./probeout.ini"])[0], 0)
        harness.wait_until(lambda: harness.count_in(self.work.file("hostgate.log"), "READY.")
                           == len(HOST_MESSAGES), what="hostgate done")

        code, out, err = self.record(["hostgate.log"], "host.txt")
        self.assertEqual(code, 0, err)
        self.assertIn("hostgate.log: 2 conversations, 2 entries; skipped 0 failed, 0 refused, "
                      "0 cut", out)
        # Both the host's message (packed field as it came) and the reply, in EBCDIC.
        with open(self.work.file("host.txt")) as stream:
            host_text = stream.read().replace(" ", "")
        self.assertIn(">" + HOST_MESSAGES[0].hex().upper(), host_text)
        self.assertIn("<" + to_ebcdic(b"OK:DPRE0001").hex().upper(), host_text)

        code, out = self.hostcall(node, self.work.file("host.txt"))
        self.assertEqual(code, 0, out)
        self.assertIn("hostcall: 2 entries: 2 replied as recorded, 0 differed, 0 failed", out)

        server.behaviour = lambda body: b"OK!" + body[:8]
        code, out = self.hostcall(node, self.work.file("host.txt"))
        self.assertEqual(code, 1, out)
        offset = "offset 2: recorded %s, replied %s" % (to_ebcdic(b":").hex().upper(),
                                                       to_ebcdic(b"!").hex().upper())
        self.assertIn("entry 1 (hostgate.log:", out)
        self.assertEqual(out.count(offset), 2, out)
        self.assertIn("hostcall: 2 entries: 0 replied as recorded, 2 differed, 0 failed", out)
        self.assertTrue(hostgate.running())

    def test_hostcall_counts_a_conversation_without_reply_as_failed(self):
        cases = [  # (message, hostgate serving, what hostcall says of the entry)
            # A transaction code hostgate cannot route: it ends the conversation abnormally.
            (b"ABCD1", True, "entry 1 (by hand): the conversation failed: AP_DEALLOC_ABEND_PROG"),
            # Nobody takes the conversation: the node holds it for its local TP.
            (b"DPRE1", False, "entry 1 (by hand): no reply within 2 seconds"),
        ]
        for message, serving, said in cases:
            with self.subTest(message=message):
                node = harness.Node(self.work, harness.NODE_CONF)
                self.addCleanup(node.stop)
                if serving:
                    server = harness.FrameServer(lambda body: b"OK")
                    self.addCleanup(server.stop)
                    self.start_hostgate(node, server)
                self.work.write("host.txt", "entry by hand\n> %s\n< D6D2\n" %
                                to_ebcdic(message).hex())
                code, out = self.hostcall(node, self.work.file("host.txt"), timeout=2)
                self.assertEqual(code, 1, out)
                self.assertIn(said, out)
                self.assertIn("0 replied as recorded, 0 differed, 1 failed", out)

    def test_bad_input_is_named_and_leaves_nothing(self):
        self.work.write("notes.log", "nothing a service wrote\n")
        self.work.write("replay.txt", "entry kept\n")
        cases = [  # (logs, message)
            (["notes.log"], "notes.log:1: neither a netgate nor a hostgate log"),
            (["missing.log"], "missing.log: No such file or directory"),
            (["/dev/zero"], "/dev/zero: not a regular file"),
        ]
        for logs, message in cases:
            with self.subTest(logs=logs):
                code, out, err = self.record(logs, "replay.txt")
                self.assertEqual(code, 2)
                self.assertIn(message, err)
                with open(self.work.file("replay.txt")) as stream:
                    self.assertEqual(stream.read(), "entry kept\n")
                self.assertEqual(sorted(os.listdir(self.work.path)),
                                 ["node.out", "notes.log", "replay.txt"])
        self.assertEqual(self.record(["notes.log"], "")[0], 1)

        # A malformed replay file stops the node at start, naming the file and the line.
        bad = self.work.write("bad.txt", "# recorded\nentry a\n> C1C2\n< D6 D\n")
        conf = self.work.write("bad.ini", replay_conf(bad).replace("@PORT@", "0"))
        process = subprocess.run([harness.OPTIONS.node, "--config", conf], cwd=self.work.path,
                                 capture_output=True, timeout=60)
        self.assertEqual(process.returncode, 2)
        self.assertIn("[TP ECHOTP] FILE: %s:4: a hexadecimal digit without its pair" % bad,
                      process.stderr.decode("latin-1"))

        # A device is no replay file: refused before a byte is read.
        conf = self.work.write("zero.ini", replay_conf("/dev/zero").replace("@PORT@", "0"))
        process = subprocess.run([harness.OPTIONS.node, "--config", conf], cwd=self.work.path,
                                 capture_output=True, timeout=60)
        self.assertEqual(process.returncode, 2)
        self.assertIn("[TP ECHOTP] FILE: /dev/zero: not a regular file",
                      process.stderr.decode("latin-1"))

    def test_replay_file_lines_may_end_in_cr_alone(self):
        self.work.write("cr.txt", "# edited elsewhere\rentry a\r> C1\r< D6\rentry b\r> C2\r"
                        "< D7\r")
        node = harness.Node(self.work, replay_conf(self.work.file("cr.txt")))
        self.addCleanup(node.stop)
        self.assertIn("host TP ECHOTP replays 2 entries (2 different requests)",
                      harness.read_text(node.log_path))

    def test_endpoint_file_is_never_written_through_a_link(self):
        victim = self.work.write("victim.txt", "precious\n")
        endpoint = self.work.file("endpoint")
        for name in (endpoint + ".tmp", endpoint):
            os.symlink(victim, name)
        conf = self.work.write("plain.ini", harness.NODE_CONF.replace("@PORT@", "0"))
        node = subprocess.Popen([harness.OPTIONS.node, "--config", conf, "--listen",
                                 "127.0.0.1:0", "--endpoint-file", endpoint],
                                cwd=self.work.path, stderr=subprocess.DEVNULL)
        self.addCleanup(node.wait, 10)
        self.addCleanup(node.terminate)
        harness.wait_until(lambda: not os.path.islink(endpoint), what="the endpoint file")
        with open(endpoint) as stream:
            address, pid = stream.read().split("\n")[:2]
        self.assertRegex(address, r"^127\.0\.0\.1:[1-9][0-9]*$")
        self.assertEqual(int(pid), node.pid)
        with open(victim) as stream:
            self.assertEqual(stream.read(), "precious\n")


if __name__ == "__main__":
    harness.main()
