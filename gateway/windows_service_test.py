"""netgate and hostgate as services of the service control manager, under wine: created with
`sc create`, started and stopped with `net start` / `net stop`, their state and exit codes read
with `sc query`, as a Windows site runs them (without the installer).

The services run in a wine prefix of their own, a copy of the one the other tests use (or a new
one), from a folder of their own that holds the programs and the stand-in's DLLs, as an
installation does; they find the node through the stand-in's nodeappc.ini there alone (under
wine a service's own environment does not reach it, and the test's environment names no node).
Under wine the manager and its services end when the prefix's wineserver ends: it is kept up
between the commands.
"""

import glob
import os
import re
import shutil
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", folder) for folder in ("tests", "netgate", "hostgate")]
import harness  # noqa: E402
from hostgate_test import STOPPED as HOSTGATE_STOPPED  # noqa: E402
from hostgate_test import config as hostgate_keys  # noqa: E402
from hostgate_test import start_log as hostgate_start_log  # noqa: E402
from netgate_test import config as netgate_keys  # noqa: E402

# sc query's states and the exit code of a service that reported its own.
RUNNING, STOPPED = "RUNNING", "STOPPED"
ERROR_SERVICE_SPECIFIC_ERROR = 1066
# A console start that asked the dispatcher first would wait this long for its refusal.
DISPATCHER_REFUSAL_SECONDS = 10


def install_programs(folder, endpoint):
    """netgate and hostgate copied into folder beside the DLLs of their build folder (the
    stand-in's), with the stand-in's nodeappc.ini naming the node; {program: its path}."""
    os.mkdir(folder)
    programs = {name: getattr(harness.OPTIONS, name) for name in ("netgate", "hostgate")}
    build_folder = os.path.dirname(programs["netgate"])
    for path in list(programs.values()) + glob.glob(os.path.join(build_folder, "*.dll")):
        shutil.copy(path, folder)
    with open(os.path.join(folder, "nodeappc.ini"), "w", newline="\r\n") as stream:
        stream.write(harness.ini("NODE", ENDPOINT=endpoint))
    return {name: os.path.join(folder, os.path.basename(path))
            for name, path in programs.items()}


class ServiceTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if not harness.on_wine():
            raise unittest.SkipTest("the service control manager is the Windows build's")
        cls.work = harness.Workdir()
        cls.node = harness.Node(cls.work, harness.NODE_CONF)
        cls.programs = install_programs(os.path.join(cls.work.path, "gateway"),
                                        cls.node.endpoint)
        # A copy of the prefix the other tests use (or a new one).
        cls.prefix = harness.WineMachine(
            os.path.join(cls.work.path, "prefix"),
            os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine-gateway")))

    @classmethod
    def tearDownClass(cls):
        cls.prefix.shut_down()
        cls.node.stop()
        cls.work.cleanup()

    def create(self, service, program, ini_text, folder):
        """The service on a folder of its own holding its ini file; deleted after the test."""
        folder = os.path.join(self.work.path, folder)
        os.mkdir(folder)
        ini_path = os.path.join(folder, program + ".ini")
        with open(ini_path, "w", newline="\r\n") as stream:
            stream.write(ini_text)
        binary = harness.windows_path(self.programs[program])
        command_line = "%s %s" % (binary, harness.windows_path(ini_path))
        code, out = self.prefix.run("sc", "create", service, "binPath=", command_line,
                                    check=False)
        self.assertEqual(code, 0, out)
        self.addCleanup(self.prefix.run, "sc", "delete", service, check=False)
        return folder, harness.windows_path(ini_path)

    def wait_state(self, service, state, timeout=60):
        return harness.wait_until(
            lambda: (self.prefix.service(service) or ("",))[0] == state and
            self.prefix.service(service), timeout, "%s in state %s" % (service, state))

    def test_netgate_runs_serves_and_stops_as_a_service(self):
        port = harness.free_port()
        folder, ini = self.create("gwnetgate", "netgate",
                                  harness.ini("APPC", **netgate_keys(port)), "netgate-service")
        started = time.monotonic()
        code, out = self.prefix.run("net", "start", "gwnetgate", check=False)
        print("net start gwnetgate: %.1f s" % (time.monotonic() - started))
        self.assertEqual(code, 0, out)
        self.assertEqual(self.prefix.service("gwnetgate")[0], RUNNING)

        self.assertEqual(harness.frame_exchange(port, b"HELLO FROM THE SERVICE"),
                         b"HELLO FROM THE SERVICE")
        log_path = os.path.join(folder, "netgate.log")  # beside its ini file
        harness.wait_for_text(log_path, "RSP: [HELLO FROM THE SERVICE]\n")
        self.assertRegex(harness.read_text(log_path).replace("\r\n", "\n"),
                         r"^\w{3} \w{3} \d\d [0-9:]{8} \d{4}\n\nnetgate \(process \d+\) started "
                         r"on %s \[APPC\]\n" % re.escape(ini))

        code, out = self.prefix.run("net", "stop", "gwnetgate", check=False)
        self.assertEqual(code, 0, out)
        self.assertEqual(self.wait_state("gwnetgate", STOPPED), (STOPPED, 0, 0))
        log = harness.read_text(log_path).replace("\r\n", "\n")
        self.assertIn("appc_tp_ended()\n" + harness.trace(0x0013), log)

    def test_a_start_that_fails_reports_its_exit_code(self):
        keys = netgate_keys(harness.free_port())
        del keys["MODE_NAME"]
        folder, ini = self.create("gwbroken", "netgate", harness.ini("APPC", **keys),
                                  "broken-service")
        self.prefix.run("net", "start", "gwbroken", check=False)
        self.assertEqual(self.wait_state("gwbroken", STOPPED),
                         (STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 2))
        log = harness.read_text(os.path.join(folder, "netgate.log")).replace("\r\n", "\n")
        self.assertTrue(log.endswith("Key MODE_NAME not found in section [APPC] in file %s\n" %
                                     ini), log)

    def test_hostgate_runs_and_stops_as_a_service_with_its_log_beside_its_ini(self):
        keys = hostgate_keys(harness.refused_port())
        folder, ini = self.create("gwhostgate", "hostgate", harness.ini("APPC", **keys),
                                  "hostgate-service")
        code, out = self.prefix.run("net", "start", "gwhostgate", check=False)
        self.assertEqual(code, 0, out)
        self.assertEqual(self.prefix.service("gwhostgate")[0], RUNNING)
        # Waiting for the host's conversations, on the node of nodeappc.ini.
        log_path = os.path.join(folder, "hostgate.log")
        harness.wait_for_text(log_path, "appc_receive_allocate()\n")

        # The stop cancels the RECEIVE_ALLOCATE waiting at the node; the service ends with 0.
        code, out = self.prefix.run("net", "stop", "gwhostgate", check=False)
        self.assertEqual(code, 0, out)
        self.assertEqual(self.wait_state("gwhostgate", STOPPED), (STOPPED, 0, 0))
        harness.assert_lines(self, harness.read_text(log_path),
                             hostgate_start_log(keys, ini) + HOSTGATE_STOPPED)

    def test_a_console_start_does_not_wait_for_the_service_manager(self):
        """Started from a console the program runs at once as a console program: it does not
        ask the service manager first (under wine its refusal takes about 10 s)."""
        started = time.monotonic()
        code, _ = self.prefix.run(harness.OPTIONS.netgate, check=False, cwd=self.work.path)
        elapsed = time.monotonic() - started
        self.assertEqual(code, 1)
        self.assertLess(elapsed, DISPATCHER_REFUSAL_SECONDS)


if __name__ == "__main__":
    harness.main()
