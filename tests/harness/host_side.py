"""A host-side program of a test: one client of the APPC node speaking its wire protocol
directly (README, "The node's wire protocol"), for host behaviour the node's own host TPs do
not play, such as a reply in several records or a message longer than the services' buffers.
Every verb is one request and one reply; each call returns the reply as a VerbReply."""

import collections
import os
import socket
import struct

from .tcp_peers import recv_exact

MAGIC, VERSION = 0x4E435041, 3
HELLO, HELLO_REPLY, VERB, VERB_REPLY = 1, 2, 3, 4
TP_STARTED, ALLOCATE, SEND_DATA, RECEIVE_AND_WAIT, DEALLOCATE, RECEIVE_ALLOCATE = (
    0x0014, 0x0001, 0x000F, 0x000B, 0x0005, 0x0016)
MAPPED = 1
FLUSH, ABEND = 1, 5

VerbReply = collections.namedtuple("VerbReply", "rc1 rc2 tp_id conv_id what data")


def _name(text, width, codec):
    return text.encode(codec).ljust(width, " ".encode(codec))


class HostSide:
    """A connection to the node at port; tp_id and conv_id are those of the last verb that
    set them."""

    def __init__(self, port, timeout=30.0):
        self.conn = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self._send(struct.pack("<BIHI", HELLO, MAGIC, VERSION, os.getpid()))
        kind, magic, _, status = struct.unpack("<BIHH", self._receive())
        if (kind, magic, status) != (HELLO_REPLY, MAGIC, 0):
            raise AssertionError("the node refused the hello")
        self.tp_id = bytes(8)
        self.conv_id = 0

    def close(self):
        self.conn.close()

    def _send(self, body):
        self.conn.sendall(struct.pack("<I", len(body)) + body)

    def _receive(self):
        length, = struct.unpack("<I", recv_exact(self.conn, 4))
        return recv_exact(self.conn, length)

    def verb(self, opcode, opext=0, lu="", plu="", mode="", tp="", dealloc_type=0,
             rtn_status=0, max_len=0, data=b""):
        body = (struct.pack("<BHB", VERB, opcode, opext) + self.tp_id +
                struct.pack("<I", self.conv_id) + _name(lu, 8, "ascii") +
                _name(plu, 8, "ascii") + _name(mode, 8, "cp037") + _name(tp, 64, "cp037") +
                bytes([0, 0, 0, dealloc_type, 0, rtn_status, 0]) +
                struct.pack("<HH", max_len, len(data)) + data)
        self._send(body)
        reply = self._receive()
        kind, rc1, rc2, tp_id, conv_id, what, _, length = struct.unpack("<BHI8sIHBH",
                                                                        reply[:24])
        if kind != VERB_REPLY:
            raise AssertionError("not a verb reply: %r" % reply[:1])
        if rc1 == 0 and opcode in (TP_STARTED, RECEIVE_ALLOCATE):
            self.tp_id = tp_id
        if rc1 == 0 and opcode in (ALLOCATE, RECEIVE_ALLOCATE):
            self.conv_id = conv_id
        return VerbReply(rc1, rc2, tp_id, conv_id, what, reply[24:24 + length])

    def receive_allocate(self, tp):
        return self.verb(RECEIVE_ALLOCATE, tp=tp)

    def tp_started(self, lu, tp):
        return self.verb(TP_STARTED, lu=lu, tp=tp)

    def allocate(self, plu, mode, tp):
        return self.verb(ALLOCATE, MAPPED, plu=plu, mode=mode, tp=tp)

    def send_data(self, data):
        return self.verb(SEND_DATA, MAPPED, data=data)

    def receive(self, max_len=5000):
        return self.verb(RECEIVE_AND_WAIT, MAPPED, rtn_status=1, max_len=max_len)

    def deallocate(self, dealloc_type=FLUSH):
        return self.verb(DEALLOCATE, MAPPED, dealloc_type=dealloc_type)
