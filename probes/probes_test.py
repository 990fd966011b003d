"""probeout and probein end to end through the APPC node: against the node's host TPs and
against each other. Their standard output (own lines, dumps and traces) is read line by line."""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import harness  # noqa: E402
from harness import dump, receive_extra, state, to_ascii, to_ebcdic, trace  # noqa: E402

ALLOCATE, RECEIVE, SEND_DATA, TP_ENDED, TP_STARTED, RECEIVE_ALLOCATE, GET_STATE = (
    0x0001, 0x000B, 0x000F, 0x0013, 0x0014, 0x0016, 0x0009)
AP_DEALLOC_NORMAL = 0x0900
REPLY_TEXT = b"REPLY FROM THE HOST: ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789"
# The state query on a conversation the partner has already ended.
ENDED_STATE = trace(GET_STATE, 0x0100, 0x02000000, extra="STAT: 00        UNKNOWN\n")


def probeout_keys(**overrides):
    keys = dict(LOCAL_LU="LOCALLU", LOCAL_TP="PROBEOUT", REMOTE_LU="HOSTLU",
                REMOTE_TP="ECHOTP", MODE_NAME="#INTER", EBCDIC=1, MESSAGE="HELLO HOST")
    keys.update(overrides)
    return keys


def probeout_output(keys, host_reply, receive_rc=AP_DEALLOC_NORMAL, what=0x0200,
                    after_receive=ENDED_STATE):
    """host_reply: the bytes the receive delivers (at most 40)."""
    message = keys["MESSAGE"].encode("latin-1")
    ebcdic = keys["EBCDIC"] != 0
    text = ("\n*** GATEWAY SNA-TCP: SEND (test only) ***\n\n" +
            "LOCAL LU : [%s]\n" % keys["LOCAL_LU"] + "LOCAL TP : [%s]\n" % keys["LOCAL_TP"] +
            "REMOTE LU: [%s]\n" % keys["REMOTE_LU"] + "REMOTE TP: [%s]\n" % keys["REMOTE_TP"] +
            "MODE NAME: [%s]\n" % keys["MODE_NAME"] + "EBCDIC   : %d\n" % keys["EBCDIC"] +
            "CONFIRM  : 0\n" + "  SYNC_LEVEL: [AP_NONE]\n" +
            "DEALLOC  : 0\n" + "  DEALLOC_TYPE: [AP_FLUSH]\n" +
            "REQUEST  : [%s]\n" % keys["MESSAGE"] + "\n" +
            "appc_tp_started()\n" + trace(TP_STARTED, extra="TP_ID  : <tp id>\n") +
            "appc_mc_allocate()\n" + trace(ALLOCATE, extra="CONV_ID: %s\n" % harness.CONV_ID) +
            state("AP_SEND_STATE") +
            "ASCII: \n" + dump(message))
    if ebcdic:
        text += "\nEBCDIC: \n" + dump(to_ebcdic(message)) + "\n"
    text += ("appc_mc_send_data()\n" + "vcb.snddata.dlen = %u \n" % len(message) +
             trace(SEND_DATA) + state("AP_SEND_STATE") +
             "appc_mc_receive_and_wait()\n" +
             trace(RECEIVE, receive_rc, extra=receive_extra(what, host_reply)) + after_receive)
    if ebcdic:
        text += ("\nEBCDIC: \n" + dump(host_reply) + "\nASCII: \n" + dump(to_ascii(host_reply)) +
                 "\n")
    else:
        text += "\nASCII: \n" + dump(host_reply)
    return text + ("appc_mc_deallocate_flush()\n" + "appc_tp_ended()\n" + trace(TP_ENDED))


def probein_output(keys, message):
    """message: the bytes the conversation delivers."""
    ebcdic = keys["EBCDIC"] != 0
    label = "EBCDIC" if ebcdic else "ASCII"
    ack = keys["ACK"].encode("latin-1")
    text = ("\n*** GATEWAY SNA-TCP: RECV (test only) ***\n\n" +
            "LOCAL_LU: [%s]\n" % keys["LOCAL_LU"] + "LOCAL_TP: [%s]\n" % keys["LOCAL_TP"] +
            "ACK     : [%s]\n" % keys["ACK"] + "EBCDIC  :  %d\n" % keys["EBCDIC"] + "\n" +
            "appc_receive_allocate()\n" +
            trace(RECEIVE_ALLOCATE, extra="CONV_ID: %s\nTP_ID  : <tp id>\n" % harness.CONV_ID) +
            state("AP_RECEIVE_STATE") +
            "appc_mc_receive_and_wait()\n" + trace(RECEIVE, extra=receive_extra(0x0201, message)))
    if message:
        text += "\n%s: \n" % label + dump(message)
        if ebcdic:
            text += "\nASCII: \n" + dump(to_ascii(message)) + "\n"
    text += state("AP_SEND_STATE") + "building ack\n" + "\n%s: \n" % label + dump(ack)
    if ebcdic:
        text += "\nEBCDIC: \n" + dump(to_ebcdic(ack)) + "\n"
    return text + ("appc_mc_send_data()\n" + "vcb.snddata.dlen = %u \n" % len(ack) +
                   trace(SEND_DATA) + state("AP_SEND_STATE") +
                   "appc_tp_ended()\n" + trace(TP_ENDED))


class ProbeCase(unittest.TestCase):

    def setUp(self):
        self.work = harness.Workdir()
        self.addCleanup(self.work.cleanup)
        self.node = harness.Node(self.work, harness.NODE_CONF)
        self.addCleanup(self.node.stop)

    def probeout(self, keys):
        self.work.write("probeout.ini", harness.ini("APPC", **keys))
        return harness.run("probeout", self.work, self.node, ["./probeout.ini"])


class ProbeoutTest(ProbeCase):

    def test_against_the_host_tps(self):
        cases = [  # (ini overrides, the bytes the receive delivers)
            (dict(), to_ebcdic(b"HELLO HOST")),
            (dict(EBCDIC=0, MESSAGE="plain ascii"), b"plain ascii"),
            (dict(REMOTE_TP="UPPERTP", MESSAGE="make me loud"), to_ebcdic(b"MAKE ME LOUD")),
            # Only 40 bytes of a longer reply are taken.
            (dict(REMOTE_TP="REPLYTP"), to_ebcdic(REPLY_TEXT[:40])),
            (dict(REMOTE_TP="REPLYTP", EBCDIC=0), to_ebcdic(REPLY_TEXT[:40])),
        ]
        for overrides, host_reply in cases:
            with self.subTest(overrides=overrides):
                keys = probeout_keys(**overrides)
                code, out, _ = self.probeout(keys)
                self.assertEqual(code, 0)
                if keys["REMOTE_TP"] == "REPLYTP":
                    expected = probeout_output(keys, host_reply, 0x0000, 0x0400,
                                               state("AP_RECEIVE_STATE"))
                else:
                    expected = probeout_output(keys, host_reply)
                harness.assert_lines(self, out, expected)

    def test_usage_and_missing_keys(self):
        self.work.write("empty.ini", harness.ini("APPC", **probeout_keys(MESSAGE="")))
        cases = [
            ([], 1, "\nPROBEOUT  X:\\probeout.ini [section]"),
            (["./empty.ini"], 2, "Data MESSAGE not found in section [APPC] in file ./empty.ini\n"),
            (["./empty.ini", "OTHER"], 2,
             "Key LOCAL_LU not found in section [OTHER] in file ./empty.ini\n"),
        ]
        for args, code, out in cases:
            with self.subTest(args=args):
                self.assertEqual(harness.run("probeout", self.work, self.node, args)[:2],
                                 (code, out))


class ProbeinTest(ProbeCase):

    def probein(self, **overrides):
        keys = dict(LOCAL_LU="LOCALLU", LOCAL_TP="PROBEIN", ACK="RECIBIDO", EBCDIC=1)
        keys.update(overrides)
        self.work.write("probein.ini", harness.ini("APPC", **keys))
        return keys, harness.Program("probein", self.work, self.node, ["./probein.ini"])

    def test_probeout_calls_probein(self):
        cases = [  # (probein overrides, probeout overrides)
            (dict(), dict()),
            (dict(ACK="0123456789"), dict(MESSAGE="TEN BYTES ACK")),  # exactly 10: sent whole
            (dict(EBCDIC=0, ACK="ascii ack"), dict(EBCDIC=0, MESSAGE="ascii both ways")),
        ]
        for in_overrides, out_overrides in cases:
            with self.subTest(probein=in_overrides):
                self.setUp()
                in_keys, probein = self.probein(**in_overrides)
                harness.wait_until(lambda: "appc_receive_allocate()" in probein.output(),
                                   what="probein waiting")
                out_keys = probeout_keys(REMOTE_TP="PROBEIN", **out_overrides)
                code, out, _ = self.probeout(out_keys)
                self.assertEqual((code, probein.wait(30)), (0, 0))
                message = out_keys["MESSAGE"].encode()
                ack = in_keys["ACK"].encode()
                if out_keys["EBCDIC"]:
                    message = to_ebcdic(message)
                if in_keys["EBCDIC"]:
                    ack = to_ebcdic(ack)
                harness.assert_lines(self, probein.output(), probein_output(in_keys, message))
                # The acknowledgement arrives before probein's end of the conversation.
                harness.assert_lines(self, out, probeout_output(
                    out_keys, ack, 0x0000, 0x0200, state("AP_RECEIVE_STATE")))

    def test_usage_and_refused_ack(self):
        self.work.write("long.ini", harness.ini("APPC", LOCAL_LU="LOCALLU", LOCAL_TP="PROBEIN",
                                                ACK="ELEVEN CHAR", EBCDIC=1))
        cases = [
            ([], 1, "\nPROBEIN  X:\\probein.ini [section]"),
            (["./long.ini"], 2, "ACK [ELEVEN CHAR] in section [APPC] in file ./long.ini has 11 "
                              "characters: at most 10 are allowed\n"),
            (["./long.ini", "NONE"], 2, "Key LOCAL_LU not found in section [NONE] in file "
                                      "./long.ini\n"),
        ]
        for args, code, out in cases:
            with self.subTest(args=args):
                self.assertEqual(harness.run("probein", self.work, self.node, args)[:2],
                                 (code, out))


class ExitCodeTest(ProbeCase):
    """The exit code tells a script whether the conversation worked: 4 when a verb of the
    conversation failed, 0 when it worked (a reply cut to 40 bytes included)."""

    NODE_CONF = harness.NODE_CONF.replace("HOST_TPS=", "HOST_TPS=ABENDTP,") + (
        "\n[TP ABENDTP]\nKIND=echo\nFAULT=abend\nFAULT_RATE=100\n")

    def test_probeout_exit_code(self):
        cases = [  # (ini overrides, whether a node runs, exit code)
            (dict(), True, 0),
            (dict(REMOTE_TP="REPLYTP"), True, 0),
            (dict(REMOTE_TP="NOSUCHTP"), True, 4),  # AP_ALLOCATION_ERROR on the receive
            (dict(REMOTE_TP="ABENDTP"), True, 4),  # AP_DEALLOC_ABEND_PROG
            (dict(LOCAL_LU="NOSUCHLU"), True, 4),  # TP_STARTED refused
            (dict(), False, 4),  # every verb fails
        ]
        for overrides, node_runs, code in cases:
            with self.subTest(overrides=overrides, node_runs=node_runs):
                node = harness.Node(self.work, self.NODE_CONF) if node_runs else harness.NoNode()
                self.addCleanup(node.stop)
                self.work.write("probeout.ini", harness.ini("APPC", **probeout_keys(**overrides)))
                got, out, _ = harness.run("probeout", self.work, node, ["./probeout.ini"])
                self.assertEqual(got, code, out)
                node.stop()

    def test_probein_exit_code_without_a_node(self):
        self.work.write("probein.ini", harness.ini("APPC", LOCAL_LU="LOCALLU", LOCAL_TP="PROBEIN",
                                                   ACK="ACK", EBCDIC=1))
        code, out, _ = harness.run("probein", self.work, harness.NoNode(), ["./probein.ini"])
        self.assertEqual(code, 4, out)


class StopTest(ProbeCase):
    """A stop request ends the verb a probe waits in; the probe ends its TP and exits."""

    def test_stop_while_waiting(self):
        cases = [  # (program, its ini keys, what it waits in)
            ("probein", dict(LOCAL_LU="LOCALLU", LOCAL_TP="PROBEIN", ACK="NEVER", EBCDIC=1),
             "appc_receive_allocate()\n"),
            ("probeout", probeout_keys(REMOTE_TP="SLOWTP"), "appc_mc_receive_and_wait()\n"),
        ]
        for name, keys, waiting in cases:
            with self.subTest(program=name):
                self.work.write(name + ".ini", harness.ini("APPC", **keys))
                probe = harness.Program(name, self.work, self.node, ["./%s.ini" % name])
                self.addCleanup(probe.stop, signal.SIGKILL)
                harness.wait_until(lambda: waiting in probe.output().replace("\r\n", "\n"),
                                   what=name + " waiting")
                self.assertEqual(probe.stop(harness.STOP_SIGNAL), 0)
                out = probe.output().replace("\r\n", "\n")
                # The trace of the verb it waited in.
                verb_trace = out[out.index(waiting):].split("\n")[1:3]
                self.assertRegex(verb_trace[0], r"^OPER: ", out)
                self.assertEqual(verb_trace[1], "RC1 : 2100      AP_CANCELLED", out)
                self.assertIn("\nappc_tp_ended()\nOPER: 0013      AP_TP_ENDED\n", out)


if __name__ == "__main__":
    harness.main()
