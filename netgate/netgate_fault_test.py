"""netgate under faults: the node lost while netgate waits for the host, a host TP that never
answers while clients queue, a client that resets its connection before the reply, a log file
on a full disk, an APPC service that was not there at start or forgot netgate's TP, replies too
long for netgate. netgate.log is read line by line as an operator reads it."""

import os
import re
import select
import socket
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import harness  # noqa: E402
from harness import TIME, socket_error, to_ebcdic, trace  # noqa: E402
import netgate_test  # noqa: E402
from netgate_test import (ACCEPTED, ALLOCATE, BIG_REPLY_PIECE, DEALLOCATE,  # noqa: E402
                          GET_STATE, RECEIVE, SEND_DATA, STOPPED, WAITING, config,
                          conversation_log, listening_log, tp_started_log)

AP_COMM_SUBSYSTEM_ABENDED, AP_CANCELLED = 0x03F0, 0x2100
AP_COMM_SUBSYSTEM_NOT_LOADED, AP_PARAMETER_CHECK, AP_STATE_CHECK = 0x04F0, 0x0100, 0x0200
AP_BAD_TP_ID, AP_BAD_LOCAL_LU_ALIAS = 0x01000000, 0x03000001
RECEIVE_WAIT = "appc_mc_recv_and_wait()\n"


def reset_send_failure():
    """What netgate's closing steps write after its reply met a connection the client reset:
    the failed send and, on Linux, the failed half-close (wine's socket layer lets the
    half-close of a reset connection succeed)."""
    if harness.on_wine():
        return "Socket failed: %s\n" % socket_error(10054) + TIME + "Bajando conexion TCP\n"
    return ("Socket failed: %s\n" % socket_error(104) + TIME + "Bajando conexion TCP\n" +
            "Shutdown failed: %s\n" % socket_error(107))


def until_receive(log):
    """The part of an exchange's log up to the receive netgate is waiting in."""
    return log[:log.index(RECEIVE_WAIT) + len(RECEIVE_WAIT)]


class SilentHostCase(netgate_test.NetgateCase):

    def waiting_client(self, request):
        """Starts netgate towards the host TP that never answers and sends it request from a
        client of its own; returns that client once netgate waits for the host's reply."""
        port = self.start(REMOTE_TP="SLOWTP")
        client = harness.Background(harness.frame_exchange, port, request)
        harness.wait_for_text(self.log_path, RECEIVE_WAIT)
        return port, client


class NodeLostTest(SilentHostCase):

    def test_node_killed_while_netgate_waits_for_the_host(self):
        request = b"WHILE THE NODE GOES DOWN"
        port, client = self.waiting_client(request)
        self.node.kill()
        # The verb fails, the conversation is given up and the client's connection ends
        # without a reply frame.
        self.assertIsNone(client.result())
        self.wait_next()
        self.assertTrue(self.netgate.running())
        # A node again on the same endpoint, whose host answers at once this time.
        self.node = harness.Node(self.work, harness.NODE_CONF.replace("DELAY_MS=600000",
                                                                      "DELAY_MS=0"),
                                 port=self.node.port)
        self.addCleanup(self.node.stop)
        after = b"ONCE THE NODE IS BACK"
        self.assertEqual(harness.frame_exchange(port, after), after)
        self.wait_next()
        lost = trace(GET_STATE, AP_COMM_SUBSYSTEM_ABENDED, extra="STAT: 00        UNKNOWN\n")
        self.stop_and_check([
            conversation_log(self.keys, request, to_ebcdic(request), b"",
                             receive_rc=AP_COMM_SUBSYSTEM_ABENDED, what=0, after_receive=lost,
                             deallocate=trace(DEALLOCATE, AP_COMM_SUBSYSTEM_ABENDED),
                             failure="the host conversation failed with "
                                     "AP_COMM_SUBSYSTEM_ABENDED"),
            conversation_log(self.keys, after, to_ebcdic(after), to_ebcdic(after))])


class SilentHostTest(SilentHostCase):

    def test_clients_queued_behind_a_host_that_never_answers(self):
        request = b"NO ANSWER WILL COME"
        port, first = self.waiting_client(request)
        queued = []
        for n in range(3):
            conn = socket.create_connection(("127.0.0.1", port), timeout=30)
            self.addCleanup(conn.close)
            conn.sendall(harness.frame_wire(b"QUEUED %d" % n))
            queued.append(conn)
        # The queued requests sit in the listener's backlog: netgate took none of them, and
        # waits in the receive of the first conversation.
        cancelled = conversation_log(
            self.keys, request, to_ebcdic(request), b"", receive_rc=AP_CANCELLED,
            what=0, after_receive=harness.state("AP_RECEIVE_STATE"),
            deallocate=trace(DEALLOCATE, AP_STATE_CHECK, 0x52000000), abend=trace(DEALLOCATE),
            failure="the host conversation failed with AP_CANCELLED")
        harness.assert_lines(self, harness.read_text(self.log_path),
                             listening_log(self.keys) + WAITING + ACCEPTED +
                             until_receive(cancelled))
        self.assertEqual(select.select(queued, [], [], 0)[0], [])
        # Stopping netgate cancels the receive, ends the conversation and runs the stop
        # sequence: every client sees its connection end without a reply frame.
        self.assertEqual(self.netgate.stop(harness.STOP_SIGNAL), 0, self.netgate.stderr)
        self.assertIsNone(first.result())
        for conn in queued:
            try:
                self.assertEqual(conn.recv(16), b"")
            except ConnectionResetError:
                pass
        harness.assert_lines(self, harness.read_text(self.log_path),
                             listening_log(self.keys) + WAITING + ACCEPTED + cancelled +
                             STOPPED)


class ResetClientTest(netgate_test.NetgateCase):

    def test_client_that_resets_before_its_reply(self):
        port = self.start(REMOTE_TP="GATETP")
        request = b"GONE BEFORE THE REPLY"
        conn = socket.create_connection(("127.0.0.1", port), timeout=30)
        conn.sendall(harness.frame_wire(request))
        harness.wait_for_text(self.log_path, RECEIVE_WAIT)
        client_port = conn.getsockname()[1]
        harness.reset(conn)
        harness.wait_connection_gone(port, client_port)
        self.work.write(harness.GATE_FILE, "")  # the host answers now
        self.wait_next()
        self.assertTrue(self.netgate.running())
        after = b"THE NEXT CLIENT"
        self.assertEqual(harness.frame_exchange(port, after), after)
        self.wait_next()
        self.stop_and_check([
            conversation_log(self.keys, request, to_ebcdic(request), to_ebcdic(request), reply_sent=reset_send_failure() + TIME +
                             "Conexion TCP cerrada\n"),
            conversation_log(self.keys, after, to_ebcdic(after), to_ebcdic(after))])


def failed_verb(opcode, rc1, rc2, extra=""):
    """The trace of a verb that failed and the failed GET_STATE that follows it."""
    return (trace(opcode, rc1, rc2, extra=extra) +
            trace(GET_STATE, rc1, rc2, extra="STAT: 00        UNKNOWN\n"))


class TpRestartTest(netgate_test.NetgateCase):
    """netgate starts its TP again when the APPC service did not start it or no longer knows
    it, so that the first request once the service is back is served."""

    def test_started_before_the_node(self):
        port = self.start(node=False)
        self.node = harness.Node(self.work, netgate_test.NODE_CONF, port=self.node.port)
        self.addCleanup(self.node.stop)
        request = b"FIRST REQUEST ONCE THE NODE IS UP"
        self.assertEqual(harness.frame_exchange(port, request), request)
        self.wait_next()
        self.stop_and_check([conversation_log(self.keys, request, to_ebcdic(request),
                                              to_ebcdic(request),
                                              restart=tp_started_log())],
                            tp_started_rcs=(AP_COMM_SUBSYSTEM_NOT_LOADED, 0))

    def test_node_restarted_without_the_tp(self):
        port = self.start()
        first = b"BEFORE THE RESTART"
        self.assertEqual(harness.frame_exchange(port, first), first)
        self.wait_next()
        # The node comes back without netgate's LU, so it refuses to take netgate's TP back
        # and every verb finds the TP identifier unknown.
        self.node.kill()
        self.node = harness.Node(self.work, netgate_test.NODE_CONF.replace(
            "LOCAL_LUS=LOCALLU", "LOCAL_LUS=OTHERLU"), port=self.node.port)
        self.addCleanup(self.node.stop)
        forgotten = b"THE TP IS FORGOTTEN"
        self.assertIsNone(harness.frame_exchange(port, forgotten))
        self.wait_next()
        # Again a node that has the LU: the TP is started before the next allocation.
        self.node.kill()
        self.node = harness.Node(self.work, netgate_test.NODE_CONF, port=self.node.port)
        self.addCleanup(self.node.stop)
        after = b"SERVED ONCE THE TP IS BACK"
        self.assertEqual(harness.frame_exchange(port, after), after)
        self.wait_next()
        bad_tp = (AP_PARAMETER_CHECK, AP_BAD_TP_ID)
        self.stop_and_check([
            conversation_log(self.keys, first, to_ebcdic(first), to_ebcdic(first)),
            conversation_log(self.keys, forgotten, to_ebcdic(forgotten), b"",
                             allocate=failed_verb(ALLOCATE, *bad_tp, extra="CONV_ID: 0\n"),
                             send=failed_verb(SEND_DATA, *bad_tp),
                             receive_rc=AP_PARAMETER_CHECK, receive_rc2=AP_BAD_TP_ID, what=0,
                             after_receive=trace(GET_STATE, *bad_tp,
                                                 extra="STAT: 00        UNKNOWN\n"),
                             deallocate=trace(DEALLOCATE, *bad_tp),
                             failure="the host conversation failed with AP_PARAMETER_CHECK"),
            conversation_log(self.keys, after, to_ebcdic(after), to_ebcdic(after),
                             restart=tp_started_log())])


class LongReplyTest(netgate_test.NetgateCase):

    def test_long_replies_leave_no_conversation_behind(self):
        port = self.start(REMOTE_TP="BIGTP")
        for n in range(20):
            self.assertIsNone(harness.frame_exchange(port, b"LONG REPLY %d" % n))
        harness.wait_until(lambda: harness.count_in(self.log_path, "Esperando conexion TCP")
                           == 21, what="netgate waiting after the 20th connection")
        # A client of the node that comes and goes makes it count what remains: netgate's TP,
        # and no conversation (the host TPs end theirs once their reply is sent).
        self.work.write("probeout.ini", harness.ini(
            "APPC", LOCAL_LU="NOSUCHLU", LOCAL_TP="PROBEOUT", REMOTE_LU="HOSTLU",
            REMOTE_TP="ECHOTP", MODE_NAME="#INTER", EBCDIC=1, MESSAGE="COUNT"))
        def counts():
            return re.findall(r"(\d+) TPs and (\d+) conversations remain",
                              harness.read_text(self.node.log_path))
        before = len(counts())
        # The unknown LU fails probeout's TP_STARTED: exit code 4, after its visit.
        self.assertEqual(harness.run("probeout", self.work, self.node, ["./probeout.ini"])[0], 4)
        harness.wait_until(lambda: len(counts()) > before, what="the node's count")
        self.assertEqual(counts()[-1], ("1", "0"))
        self.assertEqual(harness.count_in(self.log_path, "appc_mc_deallocate_abend()"), 20)


class CutReplyTest(netgate_test.NetgateCase):

    def test_reply_of_several_records_gets_no_reply_frame(self):
        """A host program that answers in two records before it ends the conversation: the
        first receive brings the first record alone, which is not the host's whole reply."""
        port = self.start(REMOTE_TP="PARTSTP")
        host = harness.HostSide(self.node.port)
        self.addCleanup(host.close)

        def answer_in_two_records():
            taken = host.receive_allocate("PARTSTP")
            request = host.receive()
            sends = [host.send_data(to_ebcdic(part)) for part in (b"PART1-", b"PART2-IMPORTANT")]
            return taken.rc1, request.rc1, [r.rc1 for r in sends], host.deallocate().rc1
        played = harness.Background(answer_in_two_records)
        request = b"WHOLE REPLY OR NONE"
        self.assertIsNone(harness.frame_exchange(port, request))
        self.assertEqual(played.result(), (0, 0, [0, 0], 0))
        self.wait_next()
        self.stop_and_check([conversation_log(
            self.keys, request, to_ebcdic(request), to_ebcdic(b"PART1-"), receive_rc=0,
            what=0x0200, after_receive=harness.state("AP_RECEIVE_STATE"),
            deallocate=trace(DEALLOCATE, AP_STATE_CHECK, 0x52000000), abend=trace(DEALLOCATE),
            failure="the host's reply is more than one record")])


class FullDiskLogTest(unittest.TestCase):

    def test_service_goes_on_when_the_log_cannot_be_written(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full on this system")
        work = harness.Workdir()
        self.addCleanup(work.cleanup)
        os.symlink("/dev/full", work.file("netgate.log"))
        node = harness.Node(work, harness.NODE_CONF)
        self.addCleanup(node.stop)
        keys = config(harness.free_port())
        work.write("netgate.ini", harness.ini("APPC", **keys))
        netgate = harness.Program("netgate", work, node, ["./netgate.ini"])
        self.addCleanup(netgate.stop)
        harness.wait_listening(keys["PORT"])
        for request in (b"FIRST ON A FULL DISK", b"SECOND", b"THIRD, LONGER THAN THE OTHERS"):
            self.assertEqual(harness.frame_exchange(keys["PORT"], request), request)
        self.assertEqual(netgate.stop(harness.STOP_SIGNAL), 0)
        # One line for the operator, the first time; nothing more however many lines are lost.
        self.assertEqual(netgate.stderr.decode("latin-1").replace("\r\n", "\n"),
                         "Cannot write the log to netgate.log: No space left on device; "
                         "further log lines may be lost\n")


if __name__ == "__main__":
    harness.main()
