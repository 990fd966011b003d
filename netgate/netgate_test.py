"""netgate end to end: TCP clients, netgate, the APPC node and its host TPs; netgate.log read
line by line as an operator reads it."""

import os
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import harness  # noqa: E402
from harness import (TIME, dump, field, state, to_ascii, to_ebcdic, trace,  # noqa: E402
                     receive_extra)

# The node numbers both ends of a conversation; ours are the odd numbers, 1 first.

ALLOCATE, DEALLOCATE, RECEIVE, SEND_DATA, TP_ENDED, TP_STARTED, GET_STATE = (
    0x0001, 0x0005, 0x000B, 0x000F, 0x0013, 0x0014, 0x0009)
AP_DEALLOC_NORMAL = 0x0900

# Host TPs that fail: one whose command is killed at its time limit (the conversation ends
# abnormally), one whose reply does not fit netgate's 5000-byte buffer; and one that ends the
# conversation normally without a byte of reply.
FAILING_HOST_TPS = """
[TP EMPTYTP]
KIND=exec
COMMAND=cat >/dev/null

[TP ABENDTP]
KIND=exec
COMMAND=sleep 5
TIME_LIMIT=1

[TP BIGTP]
KIND=exec
COMMAND=head -c 6000 /dev/zero | tr '\\0' A
TRANSLATE=1
"""
NODE_CONF = harness.NODE_CONF.replace("HOST_TPS=", "HOST_TPS=ABENDTP,BIGTP,EMPTYTP,") + FAILING_HOST_TPS
BIG_REPLY_PIECE = to_ebcdic(b"A" * 5000)  # what the receive delivers of BIGTP's reply

WAITING = TIME + "\n\nEsperando conexion TCP ...\n"
ACCEPTED = TIME + "Conexion aceptada.\n"
STOPPED = TIME + "appc_tp_ended()\n" + trace(TP_ENDED)


def config(port, **overrides):
    keys = dict(PORT=port, LOCAL_LU="LOCALLU", LOCAL_TP="NETGATE", REMOTE_LU="HOSTLU",
                REMOTE_TP="ECHOTP", MODE_NAME="#INTER", EBCDIC=1, PACK1=0, PACK1_SIZE=0,
                PACK2=0, PACK2_SIZE=0, PACK3=0, PACK3_SIZE=0)
    keys.update(overrides)
    return keys


def config_log(keys, ini_file="./netgate.ini"):
    """The start line and the configuration, as netgate writes them before TP_STARTED."""
    return (TIME + harness.start_line("netgate", ini_file) + "\n*** GATEWAY SNA-TCP: TALK ***\n\n" +
            "\n-- TCP configuration --\n" +
            "PORT     :  %d\n" % keys["PORT"] +
            "\n-- SNA configuration --\n" +
            "LOCAL_LU : [%s]\n" % keys["LOCAL_LU"] +
            "LOCAL_TP : [%s]\n" % keys["LOCAL_TP"] +
            "REMOTE_LU: [%s]\n" % keys["REMOTE_LU"] +
            "REMOTE_TP: [%s]\n" % keys["REMOTE_TP"] +
            "MODE_NAME: [%s]\n" % keys["MODE_NAME"] +
            "EBCDIC   :  %d\n" % keys["EBCDIC"] +
            "SYNC_LEVEL:  0\n" + "DEALLOC_TYPEL:  1\n" + "\n")


def start_log(keys, tp_started_rcs=(0, 0)):
    """Everything netgate writes before it listens."""
    return config_log(keys) + tp_started_log(*tp_started_rcs)


def listening_log(keys, tp_started_rcs=(0, 0)):
    return start_log(keys, tp_started_rcs) + "\nStarting server in port %d\n" % keys["PORT"]


def closing_log(ending=""):
    """ending: "" after a complete exchange, else the line that names what ended it."""
    return ending + TIME + "Bajando conexion TCP\n" + TIME + "Conexion TCP cerrada\n"


def request_log(request):
    n = len(request)
    return ("Recibidos 4 bytes\nrc = 4\ntcp_req_size = %d\n" % n +
            TIME + "Recibidos %d bytes\nrc = %d\n" % (n, n) +
            "REQ: [%s]\n" % field(request) + "ASCII: \n" + dump(request) + "\n" +
            "sna_req_size = %d\n" % n)


def tp_started_log(rc1=0, rc2=0):
    """TP_STARTED as netgate logs it at start and when it starts its TP again."""
    return TIME + "appc_tp_started()\n" + trace(TP_STARTED, rc1, rc2, extra="TP_ID  : <tp id>\n")


def no_reply(reason):
    """The line of a conversation that gets no reply frame."""
    return "No reply frame for the client: %s\n" % reason


def conversation_log(keys, request, host_request, host_reply, receive_rc=0x0900,
                     receive_rc2=0, what=0x0200, packed=(), allocate=None, send=None, after_receive=None,
                     deallocate=trace(DEALLOCATE), abend=None, failure=None, reply_sent=None,
                     restart=""):
    """The log of one complete exchange from the length prefix to the reply frame.
    restart: the TP_STARTED netgate issues before the allocation; allocate / send: the traces
    of MC_ALLOCATE and MC_SEND_DATA with their state lines when they differ from a successful
    allocation; after_receive: the state line after a receive that did not end the
    conversation; deallocate: the trace of the local MC_DEALLOCATE, abend: that of the
    MC_DEALLOCATE of type abend that follows a refused one; failure: why no reply frame is sent
    (the connection is then closed at once); reply_sent: the lines after the RSP line when the
    reply frame does not go out as usual."""
    text = request_log(request)
    if keys["EBCDIC"] != 0:
        text += "".join("PACKED FIELD AT OFFSET %d (%d bytes)\n" % p for p in packed)
        text += "EBCDIC: \n" + dump(host_request) + "\n"
    text += restart + TIME + "appc_mc_allocate()\n"
    text += allocate if allocate is not None else (
        trace(ALLOCATE, extra="CONV_ID: %s\n" % harness.CONV_ID) + state("AP_SEND_STATE"))
    text += TIME + "appc_mc_send_data()\n" + "vcb.snddata.dlen = %u \n" % len(host_request)
    text += send if send is not None else trace(SEND_DATA) + state("AP_SEND_STATE")
    text += TIME + "appc_mc_recv_and_wait()\n"
    if receive_rc == AP_DEALLOC_NORMAL:
        text += "CIERRE REMOTO OK.\n"
    else:
        text += ("FALLO CIERRE REMOTO.\n" +
                 trace(RECEIVE, receive_rc, receive_rc2, extra=receive_extra(what, host_reply)) +
                 after_receive)
    text += "EBCDIC: \n" + dump(host_reply) + "\n"
    if receive_rc != AP_DEALLOC_NORMAL:
        text += TIME + "CIERRE LOCAL\n" + "appc_mc_deallocate()\n" + deallocate
    if abend is not None:
        text += "appc_mc_deallocate_abend()\n" + abend
    if failure is not None:
        return text + no_reply(failure) + closing_log()
    reply = to_ascii(host_reply)
    text += "RSP: [%s]\n" % field(reply)
    if reply_sent is not None:
        return text + reply_sent
    text += TIME + "Enviados 4 bytes por TCP\n"
    if reply:
        text += "Enviados %d bytes por TCP\n" % len(reply) + closing_log()
    else:
        text += closing_log("Connection closing\n")
    return text


class NetgateCase(unittest.TestCase):
    """A node with the test host TPs and a working directory; netgate started on demand."""

    def setUp(self):
        self.work = harness.Workdir()
        self.addCleanup(self.work.cleanup)
        self.log_path = self.work.file("netgate.log")
        self.node = None

    def start(self, node=True, **overrides):
        """Starts a fresh node and netgate (after stopping those of a previous start).
        node False: netgate starts while no node listens on the node's endpoint (self.node
        is then the endpoint only, on which a test may start a node later)."""
        if self.node is not None:
            self.netgate.stop(signal.SIGKILL)
            self.node.stop()
            os.remove(self.log_path)
        self.node = harness.Node(self.work, NODE_CONF) if node else harness.NoNode()
        self.addCleanup(self.node.stop)
        self.keys = config(harness.free_port(), **overrides)
        self.work.write("netgate.ini", harness.ini("APPC", **self.keys))
        self.netgate = harness.Program("netgate", self.work, self.node, ["./netgate.ini"])
        self.addCleanup(self.netgate.stop)
        self.waited = 1
        harness.wait_for_text(self.log_path, "Esperando conexion TCP ...\n")
        return self.keys["PORT"]

    def wait_next(self):
        """Waits until netgate waits for its next connection."""
        self.waited += 1
        harness.wait_until(lambda: harness.count_in(self.log_path, "Esperando conexion TCP")
                           >= self.waited, what="netgate waiting again")

    def stop_and_check(self, served, tp_started_rcs=(0, 0)):
        """Stops netgate with SIGTERM and compares its whole log."""
        code = self.netgate.stop(harness.STOP_SIGNAL)
        self.assertEqual(code, 0, self.netgate.stderr)
        expected = listening_log(self.keys, tp_started_rcs) + WAITING + "".join(
            ACCEPTED + part + WAITING for part in served) + STOPPED
        harness.assert_lines(self, harness.read_text(self.log_path), expected)


class ExchangeTest(NetgateCase):
    """Requests that reach the host and replies that come back."""

    def test_echo_in_ebcdic_and_back(self):
        port = self.start()
        request = b"CONSULTA SALDO 0001234 {ok} ~!|]"
        self.assertEqual(harness.frame_exchange(port, request), request)
        self.wait_next()
        self.stop_and_check([conversation_log(self.keys, request, to_ebcdic(request),
                                              to_ebcdic(request))])

    def test_packed_fields_reach_the_host_untranslated(self):
        request = b"AB\x01CDEFGHIJ\x00\x12\x34\x5c\xff" + b"KLMNOP\x9f\x0c\x00\x01"
        cases = [  # (packed-field keys, the fields restored as (offset, size))
            (dict(PACK1=10, PACK1_SIZE=5), [(10, 5)]),
            (dict(PACK1=0, PACK1_SIZE=2, PACK2=3, PACK2_SIZE=0, PACK3=18, PACK3_SIZE=4),
             [(0, 2), (18, 4)]),
            (dict(PACK1=4, PACK1_SIZE=6, PACK2=6, PACK2_SIZE=6, PACK3=1, PACK3_SIZE=-3),
             [(4, 6), (6, 6)]),
            (dict(PACK1=20, PACK1_SIZE=40), [(20, 40)]),  # beyond the request: nothing sent
        ]
        for keys, packed in cases:
            with self.subTest(packed=packed):
                port = self.start(**keys)
                host_request = bytearray(to_ebcdic(request))
                for offset, size in packed:
                    host_request[offset:offset + size] = request[offset:offset + size]
                host_request = bytes(host_request[:len(request)])
                self.assertEqual(harness.frame_exchange(port, request), to_ascii(host_request))
                self.wait_next()
                self.stop_and_check([conversation_log(self.keys, request, host_request,
                                                      host_request, packed=packed)])

    def test_ebcdic_0_passes_the_request_and_still_translates_the_reply(self):
        port = self.start(EBCDIC=0, PACK1=0, PACK1_SIZE=4)
        request = b"PLAIN ASCII REQUEST 42"
        self.assertEqual(harness.frame_exchange(port, request), to_ascii(request))
        self.wait_next()
        self.stop_and_check([conversation_log(self.keys, request, request, request)])

    def test_host_that_keeps_the_conversation_is_deallocated_locally(self):
        port = self.start(REMOTE_TP="KEEPTP")
        request = b"KEEP IT OPEN"
        self.assertEqual(harness.frame_exchange(port, request), request)
        self.wait_next()
        self.stop_and_check([conversation_log(
            self.keys, request, to_ebcdic(request), to_ebcdic(request),
            receive_rc=0x0000, what=0x0201, after_receive=state("AP_SEND_STATE"))])

    def test_connections_are_served_one_after_the_other_with_cleared_buffers(self):
        port = self.start(REMOTE_TP="UPPERTP")
        requests = [b"a long first request, longer than the next", b"short", b"x"]
        for request in requests:
            self.assertEqual(harness.frame_exchange(port, request), request.upper())
            self.wait_next()
        self.stop_and_check([
            conversation_log(self.keys, r, to_ebcdic(r), to_ebcdic(r.upper()))
            for r in requests])

    def test_prefix_split_over_segments(self):
        port = self.start()
        request = b"SPLIT PREFIX"
        for pieces in ([1], [1, 1, 1], [3, 5]):
            with self.subTest(pieces=pieces):
                self.assertEqual(harness.frame_exchange(port, request, pieces=pieces), request)
                self.wait_next()
        self.stop_and_check([conversation_log(self.keys, request, to_ebcdic(request),
                                              to_ebcdic(request))
                             for _ in range(3)])

    def test_framecli_shows_the_reply(self):
        if harness.OPTIONS.framecli is None:
            self.skipTest("no --framecli given")
        port = self.start()
        out = subprocess.run(harness.program("framecli") + ["127.0.0.1", str(port), "HOLA HOST"],
                             capture_output=True, timeout=30)
        self.assertEqual((out.returncode, out.stdout), (0, b"HOLA HOST"))
        self.assertEqual(out.stderr.replace(b"\r\n", b"\n"),
                         b"framecli: sent 9 bytes, received 9 bytes\n")
        self.wait_next()
        hex_out = subprocess.run(harness.program("framecli") + ["127.0.0.1", str(port), "-x",
                                  "00FF410D0A"], capture_output=True, timeout=30)
        # Standard output of a Windows console program is in text mode: LF becomes CR LF.
        shown = b"\x00\xffA\r\r\n" if harness.on_wine() else b"\x00\xffA\r\n"
        self.assertEqual((hex_out.returncode, hex_out.stdout), (0, shown))


class BrokenClientTest(NetgateCase):
    """Clients that end or stall before a whole request has arrived get no APPC work."""

    def test_requests_that_never_complete(self):
        cases = [  # (bytes sent before the half-close, what the log says ended it)
            (b"", ""),
            (struct.pack(">i", 0), "Recibidos 4 bytes\nrc = 4\ntcp_req_size = 0\n"),
            (b"\x00\x00", ""),
            (struct.pack(">i", 10) + b"12345",
             "Recibidos 4 bytes\nrc = 4\ntcp_req_size = 10\n"),
            (struct.pack(">i", -5), "Recibidos 4 bytes\nrc = 4\ntcp_req_size = -5\n"),
        ]
        port = self.start()
        served = []
        for wire, lines in cases:
            with self.subTest(wire=wire):
                self.assertEqual(harness.raw_exchange(port, wire), b"")
                self.wait_next()
                served.append(lines + closing_log("Connection closing\n"))
        self.stop_and_check(served)

    def test_oversized_frame_is_refused_before_its_body(self):
        port = self.start()
        served = []
        for length in (5001, 0x7FFFFFFF):
            with self.subTest(length=length):
                wire = struct.pack(">i", length) + b"A" * 6000
                self.assertEqual(harness.raw_exchange(port, wire), b"")
                self.wait_next()
                served.append("Recibidos 4 bytes\nrc = 4\ntcp_req_size = %d\n" % length +
                              "TCP frame of %d bytes refused: the limit is 5000\n" % length +
                              closing_log())
        request = b"M" * 5000  # the largest request that fits still goes through
        self.assertEqual(harness.frame_exchange(port, request), request)
        self.wait_next()
        served.append(conversation_log(self.keys, request, to_ebcdic(request),
                                       to_ebcdic(request)))
        self.stop_and_check(served)

    def test_idle_client_is_dropped_after_the_receive_timeout(self):
        port = self.start()
        started = time.monotonic()
        with socket.create_connection(("127.0.0.1", port)) as idle:
            idle.settimeout(30)
            self.assertEqual(idle.recv(16), b"")  # netgate closed it
        waited = time.monotonic() - started
        self.assertGreaterEqual(waited, 9.0)
        self.wait_next()
        # The next client is served as usual.
        self.assertEqual(harness.frame_exchange(port, b"AFTER"), b"AFTER")
        self.wait_next()
        timed_out = 10060 if harness.on_wine() else 11  # WSAETIMEDOUT, EAGAIN
        self.stop_and_check([
            closing_log("Socket failed: %d\n" % timed_out),
            conversation_log(self.keys, b"AFTER", to_ebcdic(b"AFTER"), to_ebcdic(b"AFTER"))])


class HostFailureTest(NetgateCase):
    """A conversation that fails gets no reply frame: the client sees its connection end before
    any reply byte, never an empty reply it could take for the host's."""

    def test_failed_conversations_get_no_reply_frame(self):
        ended = trace(GET_STATE, 0x0100, 0x02000000, extra="STAT: 00        UNKNOWN\n")
        no_conversation = trace(DEALLOCATE, 0x0100, 0x02000000)
        cases = [  # (REMOTE_TP, the receive's codes, what it delivered, the deallocation
                   #  traces, why no reply goes out)
            # The allocation goes ahead; the host's refusal of the TP name arrives with the
            # receive, which ends the conversation, so the local deallocation finds none.
            ("NOSUCHTP", (0x0300, 0x21600810, 0), b"", ended, no_conversation, None,
             "the host conversation failed with AP_ALLOCATION_ERROR"),
            ("ABENDTP", (0x0600, 0, 0), b"", ended, no_conversation, None,
             "the host conversation failed with AP_DEALLOC_ABEND_PROG"),
            # The rest of the reply waits: a deallocation of type flush is refused in receive
            # state, one of type abend ends the conversation.
            ("BIGTP", (0, 0, 0x0400), BIG_REPLY_PIECE, harness.state("AP_RECEIVE_STATE"),
             trace(DEALLOCATE, 0x0200, 0x52000000), trace(DEALLOCATE),
             "the host's reply is longer than 5000 bytes"),
        ]
        request = b"EXPECTING A REPLY"
        for remote_tp, (rc1, rc2, what), delivered, after_receive, flush, abend, why in cases:
            with self.subTest(remote_tp=remote_tp):
                port = self.start(REMOTE_TP=remote_tp)
                self.assertIsNone(harness.frame_exchange(port, request))
                self.wait_next()
                self.stop_and_check([conversation_log(
                    self.keys, request, to_ebcdic(request), delivered,
                    receive_rc=rc1, receive_rc2=rc2, what=what, after_receive=after_receive,
                    deallocate=flush, abend=abend, failure=why)])

    def test_host_that_ends_normally_without_data_gives_an_empty_reply(self):
        port = self.start(REMOTE_TP="EMPTYTP")
        request = b"NOTHING TO SAY"
        self.assertEqual(harness.frame_exchange(port, request), b"")
        self.wait_next()
        self.stop_and_check([conversation_log(self.keys, request, to_ebcdic(request), b"")])


class StartTest(unittest.TestCase):
    """Start-up paths that end the program."""

    def setUp(self):
        self.work = harness.Workdir()
        self.addCleanup(self.work.cleanup)

    def test_ports_outside_1_to_65535_are_refused_before_tp_started(self):
        node = harness.Node(self.work, harness.NODE_CONF)
        self.addCleanup(node.stop)
        for port in (0, -1, 65536, 99999):
            with self.subTest(port=port):
                keys = config(port)
                self.work.write("netgate.ini", harness.ini("APPC", **keys))
                log_path = self.work.file("netgate.log")
                if os.path.exists(log_path):
                    os.remove(log_path)
                code, _, err = harness.run("netgate", self.work, node, ["./netgate.ini"])
                self.assertEqual((code, err.replace("\r\n", "\n")), (2, "PUERTO NO VALIDO\n"))
                harness.assert_lines(self, harness.read_text(log_path),
                                     config_log(keys) + "PUERTO NO VALIDO\n")

    def test_command_line_and_configuration_errors(self):
        keys = config(7001)
        del keys["PACK2_SIZE"]
        self.work.write("partial.ini", harness.ini("APPC", **keys))
        long_section = "A SECTION NAME MUCH LONGER THAN FORTY CHARACTERS"
        self.work.write("named.ini", harness.ini(long_section, LOCAL_LU="X"))
        usage = "\nNETGATE  X:\\netgate.ini [section]\n"
        missing = "Key %s not found in section [%s] in file %s\n"
        # The log after its timestamp: the start line, then what the start came to.
        cases = [  # (arguments, exit code, standard output, standard error, the log)
            ([], 1, "", usage, usage),
            (["./missing.ini"], 2, "",
             "Cannot read the ini file ./missing.ini: No such file or directory\n",
             harness.start_line("netgate", "./missing.ini") +
             "Cannot read the ini file ./missing.ini: No such file or directory\n"),
            (["./partial.ini"], 2, missing % ("PACK2_SIZE", "APPC", "./partial.ini"), "",
             config_log(keys, "./partial.ini")[len(TIME):].split("SYNC_LEVEL")[0] +
             missing % ("PACK2_SIZE", "APPC", "./partial.ini")),
            (["./named.ini", long_section], 2, missing % ("PORT", long_section, "./named.ini"), "",
             harness.start_line("netgate", "./named.ini", long_section) +
             missing % ("PORT", long_section, "./named.ini")),
        ]
        for args, code, out, err, log in cases:
            with self.subTest(args=args):
                log_path = self.work.file("netgate.log")
                if os.path.exists(log_path):
                    os.remove(log_path)
                got_code, got_out, got_err = harness.run("netgate", self.work, None, args)
                self.assertEqual((got_code, got_out, got_err.replace("\r\n", "\n")),
                                 (code, out, err))
                harness.assert_lines(self, harness.read_text(log_path), TIME + log)

    def test_ini_file_that_cannot_be_read(self):
        """A folder in the ini file's place: the reason is the system's, named on standard
        error and in the log."""
        os.mkdir(self.work.file("folder.ini"))
        code, out, err = harness.run("netgate", self.work, None, ["./folder.ini"])
        self.assertEqual((code, out), (2, ""))
        self.assertRegex(err.replace("\r\n", "\n"),
                         r"^Cannot read the ini file \./folder\.ini: \S.*\n$")
        self.assertIn(err.replace("\r\n", "\n"),
                      harness.read_text(self.work.file("netgate.log")).replace("\r\n", "\n"))

    def test_bind_failure_names_the_system_reason(self):
        """A port another socket holds: "bind failed: N (reason)" in the log and on standard
        error, exit code 1."""
        holder = socket.socket()
        holder.bind(("0.0.0.0", 0))
        holder.listen(1)
        self.addCleanup(holder.close)
        node = harness.Node(self.work, harness.NODE_CONF)
        self.addCleanup(node.stop)
        keys = config(holder.getsockname()[1])
        self.work.write("netgate.ini", harness.ini("APPC", **keys))
        code, _, err = harness.run("netgate", self.work, node, ["./netgate.ini"])
        err = err.replace("\r\n", "\n")
        self.assertEqual(code, 1, err)
        self.assertRegex(err, r"^bind failed: [0-9]+ \([A-Za-z].*\)\n$")
        harness.assert_lines(self, harness.read_text(self.work.file("netgate.log")),
                             listening_log(keys) + err)

    def test_log_that_cannot_be_opened(self):
        os.mkdir(self.work.file("netgate.log"))
        code, out, err = harness.run("netgate", self.work, None, ["./netgate.ini"])
        self.assertEqual((code, out), (1, ""))
        self.assertRegex(err.replace("\r\n", "\n"),
                         r"^Cannot open the log file netgate\.log: \S.*\n$")


if __name__ == "__main__":
    harness.main()
