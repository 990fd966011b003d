"""Framed and raw TCP peers of the programs under test, on loopback."""

import select
import socket
import struct
import threading
import time


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def free_ports(count, taken=range(0)):
    """The first of count consecutive free loopback ports, none of them in taken."""
    while True:
        first = free_port()
        if first + count > 65535 or any(p in taken for p in range(first, first + count)):
            continue
        try:
            probes = []
            for port in range(first, first + count):
                probe = socket.socket()
                probes.append(probe)
                probe.bind(("127.0.0.1", port))
            return first
        except OSError:
            pass
        finally:
            for probe in probes:
                probe.close()


def refused_port():
    """A loopback port on which nobody listens (bound and closed at once)."""
    return free_port()


def recv_exact(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def frame_wire(body):
    return struct.pack(">i", len(body)) + body


def reset(conn):
    """Closes a connection with a reset (SO_LINGER 0) instead of the orderly close."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def frame_exchange(port, body, pieces=None, timeout=30.0):
    """Sends one framed request and returns the reply body, or None when the connection ended
    without a complete reply frame. pieces: sizes of the segments the frame is sent in."""
    wire = frame_wire(body)
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as conn:
        if pieces:
            position = 0
            for size in pieces:
                conn.sendall(wire[position:position + size])
                position += size
                time.sleep(0.2)
            conn.sendall(wire[position:])
        else:
            conn.sendall(wire)
        prefix = recv_exact(conn, 4)
        if prefix is None:
            return None
        (length,) = struct.unpack(">i", prefix)
        reply = recv_exact(conn, length) if length > 0 else b""
        return reply


def raw_exchange(port, wire, timeout=30.0):
    """Sends raw bytes, half-closes, and returns everything the peer sent before it closed
    (a peer that closes before taking all the bytes may reset the connection)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as conn:
        received = b""
        try:
            if wire:
                conn.sendall(wire)
            conn.shutdown(socket.SHUT_WR)
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    return received
                received += chunk
        except ConnectionError:
            return received
        except OSError as error:
            if error.errno == 107:  # ENOTCONN: reset before the half-close
                return received
            raise


RESET = "reset"


class FrameServer(threading.Thread):
    """A TCP server for hostgate: answers each framed request as behaviour(request) says.
    behaviour returns the reply body (bytes), the raw bytes to send (a tuple ("raw", bytes)),
    RESET to reset the connection, or None to close without replying. Every request body
    received is kept in requests."""

    def __init__(self, behaviour):
        super().__init__(daemon=True)
        self.behaviour = behaviour
        self.requests = []
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self._stopping = False
        self.start()

    def run(self):
        while not self._stopping:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(30)
                prefix = recv_exact(conn, 4)
                if prefix is None:
                    continue
                (length,) = struct.unpack(">i", prefix)
                body = recv_exact(conn, length) if length > 0 else b""
                self.requests.append(body)
                answer = self.behaviour(body)
                if answer is None:
                    continue
                if answer == RESET:
                    reset(conn)
                    continue
                if isinstance(answer, tuple):  # raw bytes, then the close
                    conn.sendall(answer[1])
                    continue
                conn.sendall(frame_wire(answer))
                try:
                    while conn.recv(4096):
                        pass
                except OSError:
                    pass

    def stop(self):
        """Stops accepting. A close alone would leave the thread blocked in accept on the
        closed socket, to take, once its descriptor is reused, the connections of a later
        server; the shutdown wakes it first."""
        self._stopping = True
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        self.join(5)


def full_backlog_port(test):
    """A loopback port whose listener's backlog is full: connections it never accepts fill it,
    and the system answers no further connection (a connect to it waits). The sockets are
    closed by test's cleanups."""
    listener = socket.socket()
    test.addCleanup(listener.close)
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    for _ in range(16):
        filler = socket.socket()
        test.addCleanup(filler.close)
        filler.setblocking(False)
        filler.connect_ex(listener.getsockname())
        if not select.select([], [filler], [], 0.5)[1]:
            return listener.getsockname()[1]
    raise AssertionError("the listener's backlog never filled")
