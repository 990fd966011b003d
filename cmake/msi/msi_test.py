"""The MSI under wine, as a Windows site administrator uses it: installed with msiexec, the
services registered, netgate started with net start and answering a request through our
stand-in and the Linux node, stopped with net stop, a newer version installed over it, and the
whole removed again.

  msi_test.py --msi gateway-win32-X.msi --wxs gateway.wxs --build-msi build_msi.cmake
              --wixl PATH --msibuild PATH --version X --appc-dll NAME --csv-dll NAME
              --work DIR --node appcnode --wine scripts/wine-run

Every test runs in a wine prefix of its own under --work, copied from a template made there
once (wineboot), so that the services it installs and the wineserver that runs them disturb no
other test, and removed after it. The programs, services among them, find the node through the
stand-in's nodeappc.ini, as the operator sets it after installing: no environment names the
node (under wine a service's own environment does not reach it)."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import harness  # noqa: E402

MSI = None  # this script's own options, parsed before the harness's

SERVICES = {"gwnetgate": "netgate", "gwhostgate": "hostgate"}
PROGRAM_FILES = ["netgate.exe", "hostgate.exe", "probeout.exe", "probein.exe", "framecli.exe",
                 "zifrakit.dll", "kryptaj.dll", "kryptaj.jar", "QUICKSTART.txt", "README.md"]
CONF_FILES = ["conf\\netgate.ini", "conf\\hostgate.ini", "conf\\probeout.ini",
              "conf\\probein.ini"]
INSTALL_DIR = "C:\\Program Files\\gateway"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
SERVICE_KEY = "HKLM\\System\\CurrentControlSet\\Services\\"
# hostgate's last lines when a stop ends its wait for the host: RECEIVE_ALLOCATE cancelled.
CANCELLED_WAIT = "appc_receive_allocate()\n" + harness.trace(
    0x0016, 0x2100, extra="CONV_ID: 0\nTP_ID  : " + harness.TP_ID + "\n")
# Every wine command of a test ends within this many seconds, or the test fails.
COMMAND_LIMIT = 120


def stand_in_files():
    """The stand-in feature's files: the DLLs and their note, then the operator's file."""
    return [MSI.appc_dll, MSI.csv_dll, "STANDIN.txt", "nodeappc.ini"]


def template_prefix():
    """A fresh wine prefix made once per build directory, its wineserver ended."""
    template = os.path.join(MSI.work, "msi-wineprefix-template")
    if not os.path.isdir(os.path.join(template, "drive_c")):
        shutil.rmtree(template, ignore_errors=True)
        env = dict(os.environ, WINEPREFIX=template, WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=COMMAND_LIMIT, check=True)
        subprocess.run(["wineserver", "-w"], env=env, timeout=COMMAND_LIMIT, check=True)
    return template


class Machine(harness.WineMachine):
    """A Windows machine of the test's own, copied from the template, with the installer's
    view of it."""

    def __init__(self, name):
        super().__init__(os.path.join(MSI.work, "msi-wineprefix-" + name), template_prefix())

    def path(self, windows_path):
        """The Linux path of a path on drive C."""
        relative = windows_path[len("C:\\"):].replace("\\", "/")
        return os.path.join(self.prefix, "drive_c", relative)

    def msiexec(self, *args):
        return self.run("msiexec", *args, "/qn", check=False)[0]

    def registry(self, key):
        """The values of a registry key as {name: text}, or None without the key."""
        code, output = self.run("reg", "query", key, check=False)
        if code != 0:
            return None
        values = {}
        for line in output.split("\n"):
            found = re.match(r"\s+(\S+)\s+REG_\w+\s+(.*)$", line)
            if found:
                values[found.group(1)] = found.group(2)
        return values

    def products(self):
        """{display name: display version} of the installed products."""
        _, output = self.run("reg", "query", UNINSTALL_KEY, "/s", check=False)
        products, name = {}, None
        for line in output.split("\n"):
            found = re.match(r"\s+(DisplayName|DisplayVersion)\s+REG_SZ\s+(.*)$", line)
            if found and found.group(1) == "DisplayName":
                name = found.group(2)
            elif found and name is not None:
                products[name] = found.group(2)
        return products


def set_key(path, key, value):
    """Sets key=value in every section of an ini file, keeping its CRLF line ends."""
    with open(path, "rb") as stream:
        text = stream.read().decode("latin-1")
    text = re.sub(r"(?m)^%s=[^\r\n]*" % re.escape(key), "%s=%s" % (key, value), text)
    with open(path, "wb") as stream:
        stream.write(text.encode("latin-1"))


class MsiCase(unittest.TestCase):
    def setUp(self):
        if not os.path.isfile(MSI.msi):
            self.fail("no %s: build the msi target (it needs wixl)" % MSI.msi)
        self.workdir = harness.Workdir()
        self.addCleanup(self.workdir.cleanup)
        self.node = harness.Node(self.workdir, harness.NODE_CONF)
        self.addCleanup(self.node.stop)
        self.machine = Machine(self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.machine.shut_down)

    def installed(self, windows_path):
        return os.path.exists(self.machine.path(INSTALL_DIR + "\\" + windows_path))

    def assert_installed(self, names, present=True):
        for name in names:
            self.assertEqual(self.installed(name), present,
                             "%s %s" % (name, "missing" if present else "left behind"))

    def assert_services_registered(self):
        for service, program in SERVICES.items():
            values = self.machine.registry(SERVICE_KEY + service)
            self.assertIsNotNone(values, service + " not registered")
            # The program (left unquoted by wine's installer, quoted by Windows'; the manager
            # finds it either way), then its ini file, quoted.
            exe = "%s\\%s.exe" % (INSTALL_DIR, program)
            ini = '"%s\\conf\\%s.ini"' % (INSTALL_DIR, program)
            self.assertRegex(values["ImagePath"],
                             '^"?%s"? %s$' % (re.escape(exe), re.escape(ini)))
            self.assertEqual(values["Start"], "0x3", service + ": not a manual start")
            self.assertEqual(values["Type"], "0x10", service + ": not a process of its own")
            self.assertEqual(self.machine.service(service)[0], "STOPPED")

    def install_with_stand_in(self, msi):
        """Installs with the stand-in and names the node in its nodeappc.ini, as an operator
        does: the one place the programs, services among them, learn where the node is."""
        self.assertEqual(self.machine.msiexec("/i", msi, "ADDLOCAL=Gateway,StandIn"), 0)
        set_key(self.machine.path(INSTALL_DIR + "\\nodeappc.ini"), "ENDPOINT",
                self.node.endpoint)

    def build_next_version(self):
        """A package of the next patch version from the same files."""
        major, minor, patch = MSI.version.split(".")
        version = "%s.%s.%d" % (major, minor, int(patch) + 1)
        output = os.path.join(self.workdir.path, "gateway-win32-%s.msi" % version)
        subprocess.run(["cmake", "-DWIXL=" + MSI.wixl, "-DMSIBUILD=" + MSI.msibuild,
                        "-DWXS=" + MSI.wxs, "-DVERSION=" + version,
                        "-DFILE_VERSION=" + MSI.version, "-DOUTPUT=" + output,
                        "-P", MSI.build_msi], check=True, timeout=COMMAND_LIMIT)
        return version, output


class Packaging(MsiCase):
    """What the MSI installs, upgrades and removes, services registered but not run."""

    def test_default_install_upgrade_and_uninstall(self):
        self.assertEqual(self.machine.msiexec("/i", MSI.msi), 0)
        self.assert_installed(PROGRAM_FILES + CONF_FILES)
        # The stand-in is a feature of its own, off unless asked for.
        self.assert_installed(stand_in_files(), present=False)
        self.assertEqual(self.machine.products().get("SNA gateway"), MSI.version)
        self.assert_services_registered()

        with open(self.machine.path(INSTALL_DIR + "\\QUICKSTART.txt"), "rb") as stream:
            lines = stream.read().split(b"\r\n")
        self.assertEqual(lines[-1], b"", "the quick-start ends without a line end")
        self.assertNotIn(b"\n", b"".join(lines), "a line of the quick-start ends in LF alone")
        self.assertLessEqual(len(lines) - 1, 66, "the quick-start is longer than a page")
        self.assertLessEqual(max(len(line) for line in lines), 90)

        # The operator's edits and the logs survive a newer version, which replaces the old.
        netgate_ini = self.machine.path(INSTALL_DIR + "\\conf\\netgate.ini")
        set_key(netgate_ini, "PORT", "7999")
        log = self.machine.path(INSTALL_DIR + "\\conf\\netgate.log")
        with open(log, "w") as stream:
            stream.write("a log line\n")
        version, next_msi = self.build_next_version()
        self.assertEqual(self.machine.msiexec("/i", next_msi), 0)
        self.assertEqual(self.machine.products().get("SNA gateway"), version)
        self.assertEqual(len([n for n in self.machine.products() if n == "SNA gateway"]), 1)
        with open(netgate_ini, "rb") as stream:
            self.assertIn(b"PORT=7999\r\n", stream.read())
        self.assertTrue(os.path.exists(log))
        self.assert_installed(PROGRAM_FILES)
        self.assert_services_registered()

        # An older version does not install over a newer one.
        self.assertNotEqual(self.machine.msiexec("/i", MSI.msi), 0)
        self.assertEqual(self.machine.products().get("SNA gateway"), version)

        # Uninstall: the services and the program files go; the configuration and the logs
        # stay.
        self.assertEqual(self.machine.msiexec("/x", next_msi), 0)
        for service in SERVICES:
            self.assertIsNone(self.machine.service(service), service + " left behind")
            self.assertIsNone(self.machine.registry(SERVICE_KEY + service))
        self.assert_installed(PROGRAM_FILES, present=False)
        self.assert_installed(CONF_FILES)
        self.assertTrue(os.path.exists(log))
        self.assertNotIn("SNA gateway", self.machine.products())

    def test_stand_in_feature_installs_beside_the_programs(self):
        self.install_with_stand_in(MSI.msi)
        self.assert_installed(PROGRAM_FILES + CONF_FILES + stand_in_files())
        # The installed console programs load it: one conversation through the node.
        code, output = self.machine.run(INSTALL_DIR + "\\probeout.exe",
                                        INSTALL_DIR + "\\conf\\probeout.ini", check=False)
        self.assertEqual(code, 0, output)
        # The host's echo of the sample's MESSAGE, HELLO HOST, as the probe dumps it.
        received = output.split("appc_mc_receive_and_wait()", 1)[-1]
        self.assertIn("ASCII: \n" + "HELLO HOST".encode().hex().upper() + "\n", received)
        self.assertEqual(self.machine.msiexec("/x", MSI.msi), 0)
        self.assert_installed(stand_in_files()[:-1], present=False)
        self.assert_installed(stand_in_files()[-1:])


class Services(MsiCase):
    """The installed services run under the service control manager, on our stand-in."""

    def setUp(self):
        super().setUp()
        self.install_with_stand_in(MSI.msi)
        self.addCleanup(self.machine.msiexec, "/x", MSI.msi)

    def conf(self, name):
        return self.machine.path(INSTALL_DIR + "\\conf\\" + name)

    def wait_state(self, service, state):
        return harness.wait_until(lambda: (self.machine.service(service) or ("",))[0] == state,
                                  timeout=30, what="%s %s" % (service, state))

    def test_netgate_answers_and_stops_cleanly(self):
        port = harness.free_port()
        set_key(self.conf("netgate.ini"), "PORT", port)
        self.machine.run("net", "start", "gwnetgate")
        self.wait_state("gwnetgate", "RUNNING")
        log = self.conf("netgate.log")  # beside its configuration
        harness.wait_for_text(log, "Starting server in port %d\n" % port)

        request = b"THROUGH THE SERVICE"
        self.assertEqual(harness.frame_exchange(port, request), request)
        # The installed client too.
        _, output = self.machine.run(INSTALL_DIR + "\\framecli.exe", "127.0.0.1", str(port),
                                     "AND ITS CLIENT")
        self.assertIn("AND ITS CLIENT", output)
        harness.wait_for_text(log, "REQ: [AND ITS CLIENT]\n")
        self.assertEqual(harness.count_in(log, "REQ: [THROUGH THE SERVICE]\n"), 1)

        self.machine.run("net", "stop", "gwnetgate")
        self.wait_state("gwnetgate", "STOPPED")
        self.assertEqual(self.machine.service("gwnetgate"), ("STOPPED", 0, 0))
        text = harness.read_text(log).replace("\r\n", "\n")
        self.assertIn("appc_tp_ended()\n", text.split("REQ: [AND ITS CLIENT]", 1)[1])

        # Once it has run, uninstalling still removes the service and every program file,
        # the log staying beside the configuration.
        self.assertEqual(self.machine.msiexec("/x", MSI.msi), 0)
        self.assertIsNone(self.machine.service("gwnetgate"))
        self.assert_installed(PROGRAM_FILES + stand_in_files()[:-1], present=False)
        self.assertEqual(harness.read_text(log).replace("\r\n", "\n"), text)

    def test_an_upgrade_stops_the_running_service_and_keeps_it(self):
        port = harness.free_port()
        set_key(self.conf("netgate.ini"), "PORT", port)
        self.machine.run("net", "start", "gwnetgate")
        self.wait_state("gwnetgate", "RUNNING")
        version, next_msi = self.build_next_version()
        self.install_with_stand_in(next_msi)
        self.addCleanup(self.machine.msiexec, "/x", next_msi)
        self.assertEqual(self.machine.products().get("SNA gateway"), version)
        self.assertEqual(self.machine.service("gwnetgate")[0], "STOPPED")
        self.machine.run("net", "start", "gwnetgate")
        self.wait_state("gwnetgate", "RUNNING")
        self.assertEqual(harness.frame_exchange(port, b"AFTER THE UPGRADE"), b"AFTER THE UPGRADE")
        self.machine.run("net", "stop", "gwnetgate")
        self.wait_state("gwnetgate", "STOPPED")

    def start_hostgate(self):
        self.machine.run("net", "start", "gwhostgate")
        self.wait_state("gwhostgate", "RUNNING")
        # Beside its configuration, waiting for the host.
        harness.wait_for_text(self.conf("hostgate.log"), "appc_receive_allocate()\n")

    def test_hostgate_runs_with_its_log_beside_its_ini(self):
        self.start_hostgate()
        self.assertIn("hostgate (process ", harness.read_text(self.conf("hostgate.log")))

    def test_hostgate_stops_cleanly(self):
        self.start_hostgate()
        self.machine.run("net", "stop", "gwhostgate")
        self.wait_state("gwhostgate", "STOPPED")
        self.assertEqual(self.machine.service("gwhostgate"), ("STOPPED", 0, 0))
        # The stop cancelled the RECEIVE_ALLOCATE waiting at the node, the log's last verb.
        log = "\n".join(harness.masked_lines(harness.read_text(self.conf("hostgate.log"))))
        self.assertTrue(log.endswith(CANCELLED_WAIT), log)

    def test_a_missing_key_ends_the_service_with_code_2(self):
        ini = self.conf("netgate.ini")
        with open(ini, "rb") as stream:
            text = stream.read()
        with open(ini, "wb") as stream:
            stream.write(re.sub(rb"(?m)^MODE_NAME=[^\r\n]*\r\n", b"", text))
        self.machine.run("net", "start", "gwnetgate", check=False)
        self.wait_state("gwnetgate", "STOPPED")
        # ERROR_SERVICE_SPECIFIC_ERROR, and the program's own exit code.
        self.assertEqual(self.machine.service("gwnetgate"), ("STOPPED", 1066, 2))
        harness.wait_for_text(self.conf("netgate.log"), "Key MODE_NAME not found")


def main():
    global MSI
    parser = argparse.ArgumentParser(add_help=False)
    for name in ("msi", "wxs", "build-msi", "wixl", "msibuild", "version", "appc-dll",
                 "csv-dll", "work"):
        parser.add_argument("--" + name, required=True)
    MSI, rest = parser.parse_known_args()
    for name in ("msi", "wxs", "build_msi", "work"):
        setattr(MSI, name, os.path.abspath(getattr(MSI, name)))
    sys.argv = [sys.argv[0]] + rest
    harness.main()


if __name__ == "__main__":
    main()
