"""probeout on recording DLLs (Windows): the DLLs stand under the names probeout imports the
APPC interface and the common service verbs from, in a folder of probeout's own, so the loader
binds probeout to them. They record every call and answer each verb; probeout's whole
sequence through them shows the binding by name and the calling convention (a caller and an
entry point that disagreed on who removes the arguments would not get through a dozen calls).

  probeout_double_test.py --wine PATH --probeout EXE --recording-dir DIR
"""

import argparse
import glob
import os
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import harness  # noqa: E402
from probes_test import probeout_keys, probeout_output  # noqa: E402

RECORDING_DIR = None

# What the recording DLLs answer (platform/recording_double).
TP_ID = "54500001807FFF2A"
CONV_ID = 0x2A
CONVERT_HEADER = "opcode=0x1A header=00000000000000000000 direction=0x0 char_set=0x0"


def padded(name, width):
    return name.encode("latin-1")[:width].ljust(width, b" ")


def recorded_conversion(data):
    """The recording CONVERT: the EBCDIC codes of what host names are made of, 0x6F else."""
    names = b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 #@$"
    return bytes(data[i:i + 1].decode("latin-1").encode("cp037")[0] if data[i] in names else 0x6F
                 for i in range(len(data)))


def convert_line(data):
    return "ACSSVC_C %s length=0x%X in_place=0x1 text=%s" % (CONVERT_HEADER, len(data),
                                                            data.hex().upper())


def conversation(verb):
    return "APPC opext=0x%X %s tp=%s conv=0x%X" % (0 if verb == "GET_STATE" else 1, verb, TP_ID,
                                                   CONV_ID)


def expected_calls(keys):
    local_tp, remote_tp = padded(keys["LOCAL_TP"], 64), padded(keys["REMOTE_TP"], 64)
    mode = padded(keys["MODE_NAME"], 8)
    message = keys["MESSAGE"].encode("latin-1")
    if keys["EBCDIC"] != 0:
        message = harness.to_ebcdic(message)
    return [
        "WinAPPCStartup version=0x1 information=0x1",
        "WinAPPCSetBlockingHook hook=0x1",
        convert_line(local_tp),
        "APPC opext=0x0 TP_STARTED lu=%s tp_name=%s" % (
            padded(keys["LOCAL_LU"], 8).hex().upper(), recorded_conversion(local_tp).hex().upper()),
        convert_line(mode),
        convert_line(remote_tp),
        "APPC opext=0x1 MC_ALLOCATE tp=%s sync=0x0 rtn_ctl=0x0 plu=%s mode=%s tp_name=%s "
        "security=0x0" % (TP_ID, padded(keys["REMOTE_LU"], 8).hex().upper(),
                          recorded_conversion(mode).hex().upper(),
                          recorded_conversion(remote_tp).hex().upper()),
        conversation("GET_STATE"),
        conversation("MC_SEND_DATA") + " type=0x0 data=" + message.hex().upper(),
        conversation("GET_STATE"),
        conversation("MC_RECEIVE_AND_WAIT") + " rtn_status=0x1 max_len=0x28 hooked=0x1",
        conversation("GET_STATE"),
        conversation("MC_DEALLOCATE") + " type=0x1",
        "APPC opext=0x0 TP_ENDED tp=%s type=0x0" % TP_ID,
        "WinAPPCUnhookBlockingHook",
        "WinAPPCCleanup",
    ]


class ProbeoutOnRecordingDlls(unittest.TestCase):

    def setUp(self):
        if not harness.on_wine():
            raise unittest.SkipTest("the recording DLLs are Windows DLLs")
        self.work = harness.Workdir()
        self.addCleanup(self.work.cleanup)
        dlls = glob.glob(os.path.join(RECORDING_DIR, "*.dll"))
        self.assertEqual(len(dlls), 2, dlls)
        for path in dlls + [harness.OPTIONS.probeout]:
            shutil.copy(path, self.work.path)

    def start_probeout(self, keys, environment=None):
        self.work.write("probeout.ini", harness.ini("APPC", **keys))
        calls = self.work.file("calls.txt")
        if os.path.exists(calls):
            os.remove(calls)
        return subprocess.Popen([harness.OPTIONS.wine, self.work.file("probeout.exe"),
                                 "./probeout.ini"], cwd=self.work.path,
                                env=dict(os.environ, **(environment or {})),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run_probeout(self, keys):
        probeout = self.start_probeout(keys)
        out, _ = probeout.communicate(timeout=120)
        return probeout.returncode, out.decode("latin-1"), harness.read_text(
            self.work.file("calls.txt"))

    def test_the_whole_sequence_through_the_recording_dlls(self):
        cases = [  # ini overrides
            dict(),
            # Names cut at their widths, ASCII data sent as it stands; a 48-byte message comes
            # back (reversed) as the 40 bytes probeout receives.
            dict(LOCAL_LU="LONGLUNAME", REMOTE_LU="HOST@LU2", LOCAL_TP="T" * 70,
                 REMOTE_TP="$REMOTE#TP@" * 7, MODE_NAME="#BATCHMODE", EBCDIC=0,
                 MESSAGE="plain ascii message of forty-eight characters..."),
        ]
        for overrides in cases:
            with self.subTest(overrides=overrides):
                keys = probeout_keys(**overrides)
                code, out, calls = self.run_probeout(keys)
                self.assertEqual(code, 0, out)
                self.assertEqual(calls.splitlines(), expected_calls(keys))
                sent = keys["MESSAGE"].encode("latin-1")
                if keys["EBCDIC"] != 0:
                    sent = harness.to_ebcdic(sent)
                harness.assert_lines(self, out, probeout_output(keys, sent[::-1][:40]))

    def test_a_stop_request_cancels_the_blocking_receive_through_the_hook(self):
        # The recording receive blocks for up to a minute, calling probeout's blocking hook;
        # Ctrl-C makes the hook cancel it through the interface, and probeout runs its
        # remaining steps.
        keys = probeout_keys()
        probeout = self.start_probeout(keys, {"RECORDING_APPC_HOLD_MS": "60000"})
        try:
            def in_receive():
                path = self.work.file("calls.txt")
                calls = harness.read_text(path) if os.path.exists(path) else ""
                return "MC_SEND_DATA" in calls and "GET_STATE" in calls.split("MC_SEND_DATA")[1]
            harness.wait_until(in_receive, what="probeout in its receive")
            probeout.send_signal(signal.SIGINT)  # wine's console gets Ctrl-C
            out, _ = probeout.communicate(timeout=60)
        finally:
            if probeout.poll() is None:
                probeout.kill()
                probeout.communicate()
        self.assertEqual(probeout.returncode, 0, out)
        expected = expected_calls(keys)
        receive = [n for n, line in enumerate(expected) if "MC_RECEIVE_AND_WAIT" in line][0]
        expected.insert(receive, "WinAPPCCancelBlockingCall blocking=0x1")
        self.assertEqual(harness.read_text(self.work.file("calls.txt")).splitlines(), expected)
        self.assertIn("RC1 : 2100      AP_CANCELLED", out.decode("latin-1"))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--recording-dir", required=True)
    options, sys.argv[1:] = parser.parse_known_args()
    RECORDING_DIR = options.recording_dir
    harness.main()
