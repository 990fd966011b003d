"""The processes of a test: the APPC node on its configuration and the programs under test, each
in a temporary working directory."""

import os
import signal
import socket
import subprocess
import tempfile
import unittest

from . import command_line
from .logs import read_text
from .tcp_peers import free_port
from .waiting import wait_until

# GATETP echoes a message once the test has created this file in the node's directory (or
# after half a minute, so that no command outlives a failed test); SLOWTP answers after ten
# minutes, that is never within a test.
GATE_FILE = "gate.open"

# The node of the tests: the host TPs every test may call and the local TP names.
NODE_CONF = """[NODE]
LISTEN=127.0.0.1:@PORT@
LOCAL_LUS=LOCALLU
PARTNER_LUS=HOSTLU
MODES=#INTER
LOCAL_TPS=NETGATE,HOSTGATE,PROBEOUT,PROBEIN
HOST_TPS=ECHOTP,KEEPTP,REPLYTP,UPPERTP,SLOWTP,GATETP
ATTACH_TIMEOUT=5

[TP ECHOTP]
KIND=echo

[TP KEEPTP]
KIND=echo
END=keep

[TP REPLYTP]
KIND=reply
TEXT=REPLY FROM THE HOST: ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789

[TP UPPERTP]
KIND=exec
COMMAND=tr a-z A-Z
TRANSLATE=1

[TP SLOWTP]
KIND=echo
DELAY_MS=600000

[TP GATETP]
KIND=exec
COMMAND=for i in $(seq 1500); do [ -e """ + GATE_FILE + """ ] && break; sleep 0.02; done; cat
TRANSLATE=1
TIME_LIMIT=60
"""


class Workdir:
    """A temporary working directory: log files are written to the current directory."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="gateway-e2e-")
        self.path = self._dir.name

    def file(self, name):
        return os.path.join(self.path, name)

    def write(self, name, text):
        with open(self.file(name), "w", newline="", encoding="latin-1") as stream:
            stream.write(text)
        return self.file(name)

    def cleanup(self):
        self._dir.cleanup()


def windows_path(path):
    """A path of this machine as the programs under test name it (under wine, on drive Z:)."""
    if not command_line.on_wine():
        return path
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def ini(section, **keys):
    return "[%s]\n" % section + "".join("%s=%s\n" % item for item in keys.items())


class Node:
    """The APPC node on a loopback port (a free one unless given), started on a configuration
    text. Its standard error is appended to appcnode.out in the working directory. A node that
    listens on every address (LISTEN=0.0.0.0:@PORT@) is reached over loopback too. secret_file:
    the file the programs prove the node's secret from (APPCNODE_SECRET_FILE), if any."""

    def __init__(self, workdir, conf_text, port=None, secret_file=None):
        if command_line.OPTIONS.node is None:
            raise unittest.SkipTest("no --node given")
        self.port = port if port is not None else free_port()
        self.endpoint = "127.0.0.1:%d" % self.port
        self.secret_file = secret_file
        conf = workdir.write("appcnode.ini", conf_text.replace("@PORT@", str(self.port)))
        self.log_path = workdir.file("appcnode.out")
        self._out = open(self.log_path, "ab")
        self.process = subprocess.Popen([command_line.OPTIONS.node, "--config", conf],
                                        cwd=workdir.path, stdout=self._out,
                                        stderr=subprocess.STDOUT)
        wait_until(self._accepting, what="the node on " + self.endpoint)

    def _accepting(self):
        if self.process.poll() is not None:
            raise AssertionError("the node ended at start: " + read_text(self.log_path))
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
            return True
        except OSError:
            return False

    def environment(self):
        env = dict(os.environ)
        env["APPCNODE_ENDPOINT"] = self.endpoint
        if self.secret_file is not None:
            env["APPCNODE_SECRET_FILE"] = windows_path(self.secret_file)
        return env

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._out.close()

    def kill(self):
        """Ends the node as a crash would: SIGKILL, no chance to tell its clients."""
        self.process.kill()
        self.process.wait()
        self._out.close()


class NoNode:
    """The endpoint of a node that is not running: a free loopback port, on which a test may
    start a Node later (Node(..., port=no_node.port))."""

    def __init__(self):
        self.port = free_port()
        self.endpoint = "127.0.0.1:%d" % self.port

    secret_file = None
    environment = Node.environment

    def stop(self):
        pass


class Program:
    """A program under test in the working directory, talking to the node."""

    def __init__(self, name, workdir, node, args):
        self.workdir = workdir
        self.out_path = workdir.file(name + ".out")
        self._out = open(self.out_path, "wb")
        env = node.environment() if node else dict(os.environ)
        self.process = subprocess.Popen(command_line.program(name) + list(args),
                                        cwd=workdir.path, env=env, stdout=self._out,
                                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.stderr = b""

    def wait(self, timeout=60):
        try:
            _, self.stderr = self.process.communicate(timeout=timeout)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.communicate()
            self._out.close()
        return self.process.returncode

    def output(self):
        return read_text(self.out_path)

    def running(self):
        return self.process.poll() is None

    def stop(self, sig=signal.SIGTERM, timeout=30):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        return self.wait(timeout)


def run(name, workdir, node, args, timeout=60):
    """Runs a program to its end; returns (exit code, standard output, standard error)."""
    prog = Program(name, workdir, node, args)
    code = prog.wait(timeout)
    return code, prog.output().replace("\r\n", "\n"), prog.stderr.decode("latin-1")
