"""Scale-out as operators run it: several netgates behind HAProxy (started by
netgate-scale-out on the sample configuration), and several hostgates waiting on one LOCAL_TP.
Loopback only; HAProxy from the system (HAPROXY, default /usr/sbin/haproxy)."""

import socket
import ssl
import subprocess
import threading
import unittest

from scale_out_run import ACCEPTED, NODE_CONF, ScaleOut, exchange, harness

INSTANCES = 4
CLIENTS = 200


class NetgatesBehindHaproxyTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = harness.Workdir()
        cls.node = harness.Node(cls.work, NODE_CONF)
        # A self-signed certificate for the proxy's TLS side; the client trusts just it.
        cls.cert = cls.work.file("cert.pem")
        key = cls.work.file("key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                        "-keyout", key, "-out", cls.cert],
                       check=True, capture_output=True)
        cls.work.write("proxy.pem", harness.read_text(cls.cert) + harness.read_text(key))
        # Only 127.0.0.1 may come in; 127.0.0.2 is loopback too, and outside the list.
        cls.work.write("allow.lst", "127.0.0.1/32\n")
        try:
            cls.scale = ScaleOut(cls.work, cls.node, INSTANCES, pem=cls.work.file("proxy.pem"),
                                 allow=cls.work.file("allow.lst"))
        except AssertionError:
            cls.node.stop()
            cls.work.cleanup()
            raise
        cls.front = cls.scale.front
        cls.tls_front = cls.scale.tls_front

    @classmethod
    def tearDownClass(cls):
        cls.scale.stop()
        cls.node.stop()
        cls.work.cleanup()

    def accepted(self):
        """Connections each netgate has taken so far, from its log."""
        return self.scale.counts(ACCEPTED)

    def test_200_clients_at_once_are_all_answered_by_every_instance(self):
        before = self.accepted()
        replies = [None] * CLIENTS
        start = threading.Barrier(CLIENTS)

        def client(number):
            start.wait()
            replies[number] = exchange(self.front, b"REQUEST %04d FROM A CLIENT" % number)

        threads = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(120)
        lost = [n for n in range(CLIENTS) if replies[n] is None]
        self.assertEqual(lost, [], "clients without a reply")
        wrong = [n for n in range(CLIENTS) if replies[n] != b"REQUEST %04d FROM A CLIENT" % n]
        self.assertEqual(wrong, [], "clients with another reply")
        served = [after - was for after, was in zip(self.accepted(), before)]
        self.assertEqual(sum(served), CLIENTS, "connections the netgates took: %s" % served)
        self.assertTrue(all(served), "an instance served nobody: %s" % served)

    def test_idle_clients_never_reach_a_netgate(self):
        before = self.accepted()
        # More idle clients than instances: had any reached a netgate, it would hold it.
        idle = [socket.create_connection(("127.0.0.1", self.front), timeout=20)
                for _ in range(INSTANCES + 1)]
        try:
            for number in range(2 * INSTANCES):
                self.assertEqual(exchange(self.front, b"PAST THE IDLE %d" % number),
                                 b"PAST THE IDLE %d" % number)
            # They were served while the idle clients still waited at the proxy ...
            for conn in idle:
                conn.setblocking(False)
                with self.assertRaises(BlockingIOError):
                    conn.recv(1)
                conn.setblocking(True)
            # ... which closes them, without a byte, when its inspection delay ends.
            for conn in idle:
                try:
                    self.assertEqual(conn.recv(1), b"")
                except ConnectionResetError:
                    pass
        finally:
            for conn in idle:
                conn.close()
        served = [after - was for after, was in zip(self.accepted(), before)]
        self.assertEqual(sum(served), 2 * INSTANCES, "connections the netgates took: %s" % served)

    def test_clients_that_keep_their_connection_after_the_reply_hold_no_instance(self):
        # Each takes its reply and neither closes nor sends again; the proxy holds an
        # instance's slot for such a client only for its "timeout client-fin", not for its
        # "timeout client" (60 s), so the request after them is served long before that.
        lingering = []
        try:
            for number in range(INSTANCES):
                conn = socket.create_connection(("127.0.0.1", self.front), timeout=20)
                lingering.append(conn)
                conn.sendall(harness.frame_wire(b"LINGER %d" % number))
                self.assertEqual(harness.recv_exact(conn, 4 + len(b"LINGER %d" % number)),
                                 harness.frame_wire(b"LINGER %d" % number))
            self.assertEqual(exchange(self.front, b"AFTER THE LINGERING", timeout=20),
                             b"AFTER THE LINGERING")
        finally:
            for conn in lingering:
                conn.close()

    def test_a_request_through_tls(self):
        context = ssl.create_default_context(cafile=self.cert)
        self.assertEqual(exchange(self.tls_front, b"THROUGH TLS", context=context),
                         b"THROUGH TLS")
        # Without TLS the TLS side reads no frame: the proxy never passes it on.
        self.assertIsNone(exchange(self.tls_front, b"PLAIN ON THE TLS SIDE", timeout=15))

    def test_a_client_outside_the_allow_list_is_refused(self):
        before = self.accepted()
        for port, context in ((self.front, None),
                              (self.tls_front, ssl.create_default_context(cafile=self.cert))):
            with self.subTest(port=port):
                self.assertIsNone(exchange(port, b"FROM OUTSIDE", source="127.0.0.2",
                                           context=context))
        self.assertEqual(self.accepted(), before)
        self.assertEqual(exchange(self.front, b"FROM INSIDE"), b"FROM INSIDE")


class HostgatesOnOneTpTest(unittest.TestCase):
    """Three hostgates wait on LOCAL_TP HOSTGATE; the node hands each conversation the host
    starts to one waiting instance."""

    HOSTGATES = 3
    CONVERSATIONS = 100
    AT_ONCE = 10

    def test_100_conversations_each_answered_by_one_instance(self):
        work = harness.Workdir()
        self.addCleanup(work.cleanup)
        node = harness.Node(work, NODE_CONF)
        self.addCleanup(node.stop)
        server = harness.FrameServer(lambda body: b"ANSWER TO " + body)
        self.addCleanup(server.stop)
        keys = dict(LOCAL_LU="LOCALLU", LOCAL_TP="HOSTGATE", REMOTE_LU="HOSTLU",
                    REMOTE_TP="HOSTGATE", MODE_NAME="#INTER", EBCDIC=1,
                    DPRE_SERVER="127.0.0.1", DPRE_PORT=server.port, PACK1=0, PACK1_SIZE=0,
                    PACK2=0, PACK2_SIZE=0, PACK3=0, PACK3_SIZE=0)
        logs = []
        for number in range(self.HOSTGATES):
            instance = harness.Workdir()
            self.addCleanup(instance.cleanup)
            instance.write("hostgate.ini", harness.ini("APPC", **keys))
            gate = harness.Program("hostgate", instance, node, ["./hostgate.ini"])
            self.addCleanup(gate.stop)
            logs.append(instance.file("hostgate.log"))
            harness.wait_for_text(logs[-1], "appc_receive_allocate()\n")
        messages = ["DPRE%04d CONVERSATION" % n for n in range(self.CONVERSATIONS)]
        work.write("probeout.ini", "".join(
            harness.ini("C%d" % n, LOCAL_LU="LOCALLU", LOCAL_TP="PROBEOUT", REMOTE_LU="LOCALLU",
                        REMOTE_TP="HOSTGATE", MODE_NAME="#INTER", EBCDIC=1, MESSAGE=message)
            for n, message in enumerate(messages)))
        # probeout writes to probeout.out in its folder: one folder for each at once.
        folders = []
        for _ in range(self.AT_ONCE):
            folders.append(harness.Workdir())
            self.addCleanup(folders[-1].cleanup)
        outputs = {}
        for first in range(0, self.CONVERSATIONS, self.AT_ONCE):
            batch = [(n, harness.Program("probeout", folders[n - first], node,
                                         [work.file("probeout.ini"), "C%d" % n]))
                     for n in range(first, min(first + self.AT_ONCE, self.CONVERSATIONS))]
            for n, probe in batch:
                self.assertEqual(probe.wait(), 0, "conversation %d" % n)
                outputs[n] = probe.output().replace("\r\n", "\n")
        for n, message in enumerate(messages):
            # probeout shows at most 40 bytes of the reply.
            reply = ("ANSWER TO " + message).encode()[:40]
            self.assertIn(harness.dump(reply), outputs[n], "conversation %d" % n)
        self.assertEqual(sorted(server.requests), sorted(m.encode() for m in messages))
        # Each message is dumped (in ASCII) in the log of the instance that took it.
        texts = [harness.read_text(log) for log in logs]
        for message in messages:
            owners = [i for i, text in enumerate(texts) if message in text]
            self.assertEqual(len(owners), 1, "%s in the logs of %s" % (message, owners))
        per_instance = [sum(m in text for m in messages) for text in texts]
        self.assertTrue(all(per_instance), "conversations per instance: %s" % per_instance)


if __name__ == "__main__":
    harness.main()
