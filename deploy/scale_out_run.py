"""deploy/netgate-scale-out under a test: the node's and the instances' configuration, the
script started on them and stopped, the instances' logs, and a framed client through the
proxy. Loopback only; HAProxy from the system (HAPROXY, default /usr/sbin/haproxy)."""

import os
import signal
import socket
import ssl
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import harness  # noqa: E402

HAPROXY = os.environ.get("HAPROXY", "/usr/sbin/haproxy")

# The host TP answers after 20 ms: one netgate serves at most 50 requests a second.
NODE_CONF = """[NODE]
LISTEN=127.0.0.1:@PORT@
LOCAL_LUS=LOCALLU
PARTNER_LUS=HOSTLU
MODES=#INTER
LOCAL_TPS=NETGATE,HOSTGATE,PROBEOUT
HOST_TPS=WAITTP
ATTACH_TIMEOUT=5

[TP WAITTP]
KIND=echo
DELAY_MS=20
"""

NETGATE_KEYS = dict(PORT=0, LOCAL_LU="LOCALLU", LOCAL_TP="NETGATE", REMOTE_LU="HOSTLU",
                    REMOTE_TP="WAITTP", MODE_NAME="#INTER", EBCDIC=1, PACK1=0, PACK1_SIZE=0,
                    PACK2=0, PACK2_SIZE=0, PACK3=0, PACK3_SIZE=0)

# What netgate logs for each connection it takes, and for each request it reads.
ACCEPTED = "Conexion aceptada."
REQUEST = "REQ: ["
LISTENING = "Esperando conexion TCP"


def exchange(port, body, source="127.0.0.1", context=None, timeout=30.0):
    """One framed request from source; the reply body, or None when the connection ended
    (or was refused) without a whole reply frame."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                      source_address=(source, 0)) as raw:
            conn = context.wrap_socket(raw, server_hostname="localhost") if context else raw
            with conn:
                conn.sendall(harness.frame_wire(body))
                prefix = harness.recv_exact(conn, 4)
                if prefix is None:
                    return None
                (length,) = struct.unpack(">i", prefix)
                return harness.recv_exact(conn, length) if length > 0 else b""
    except (ConnectionError, ssl.SSLError):
        return None


class ScaleOut:
    """netgate-scale-out with `instances` netgates of the section GATE of work's netgate.ini,
    on the node; the proxy's clients come in on 127.0.0.1:front, TLS ones on tls_front when a
    .pem is given. The script's standard error goes to script.err in work."""

    def __init__(self, work, node, instances, pem=None, allow=None):
        if not os.access(HAPROXY, os.X_OK):
            raise AssertionError("HAProxy is not installed at %s (scripts/install-deps.sh)"
                                 % HAPROXY)
        self.work = work
        self.instances = instances
        work.write("netgate.ini", harness.ini("GATE", **NETGATE_KEYS))
        first_port = harness.free_ports(instances)
        self.front = harness.free_ports(2, taken=range(first_port, first_port + instances))
        self.tls_front = self.front + 1
        self.dir = work.file("scale")
        self.err_path = work.file("script.err")
        command = [os.path.join(HERE, "netgate-scale-out"), "-n", str(instances),
                   "-c", work.file("netgate.ini"), "-s", "GATE", "-p", str(first_port),
                   "-d", self.dir, "-l", "127.0.0.1:%d" % self.front]
        if pem:
            command += ["-t", "127.0.0.1:%d" % self.tls_front, "-k", pem]
        if allow:
            command += ["-a", allow]
        env = node.environment()
        env.update(NETGATE=harness.OPTIONS.netgate, HAPROXY=HAPROXY)
        self._err = open(self.err_path, "wb")
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                        stderr=self._err)
        try:
            harness.wait_until(self._ready, 30, "the scale-out to be ready")
        except AssertionError:
            self.stop()
            raise

    def _ready(self):
        if self.process.poll() is not None:
            raise AssertionError("netgate-scale-out ended: " + self.errors())
        return os.path.exists(os.path.join(self.dir, "ready"))

    def errors(self):
        """What the script has said on its standard error so far."""
        return harness.read_text(self.err_path)

    def folder(self, number):
        return os.path.join(self.dir, "netgate-%d" % number)

    def log(self, number):
        return os.path.join(self.folder(number), "netgate.log")

    def pid(self, number):
        """The process id of instance number as last started."""
        with open(os.path.join(self.folder(number), "pid")) as stream:
            return int(stream.read())

    def counts(self, text):
        """How often each instance's log holds text so far."""
        return [harness.count_in(self.log(n), text) for n in range(1, self.instances + 1)]

    def servers(self):
        """The proxy's view of each instance (its statistics: status, econ the connections
        it failed, wredis the clients sent on to another, ...), by instance number."""
        with socket.socket(socket.AF_UNIX) as conn:
            conn.settimeout(10)
            conn.connect(os.path.join(self.dir, "haproxy.sock"))
            conn.sendall(b"show stat\n")
            text = b""
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                text += chunk
        lines = text.decode().lstrip("# ").splitlines()
        names = lines[0].split(",")
        rows = [dict(zip(names, line.split(","))) for line in lines[1:] if line]
        return {int(row["svname"][len("netgate"):]): row for row in rows
                if row["svname"].startswith("netgate")}

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(30)
        self._err.close()
