"""End-to-end test support for the console programs: a real APPC node, the program under test
(natively or under wine), framed TCP peers, and the log an operator reads.

The tests take their programs from the command line:
  --node PATH        the APPC node (a Linux program)
  --wine PATH        run the programs under test through this launcher (the Windows target)
  --netgate PATH, --hostgate PATH, --probeout PATH, --probein PATH, --framecli PATH
Every other argument goes to unittest.

One module per job; this package offers all of them under one name (harness.Node,
harness.trace, ...):
  command_line   the options above, main(), the command of a program, STOP_SIGNAL
  processes      the node's configuration, the node, the programs, their working directory
  logs           logs masked and compared as an operator reads them
  traces         the dumps, verb traces and conversation states the support library writes
  ebcdic         the gateway's ASCII and EBCDIC tables
  tcp_peers      framed and raw TCP clients and a framed server for hostgate
  host_side      a host program of a test, speaking the node's wire protocol
  proc_net       the kernel's loopback connections, from /proc
  waiting        polling a condition, a call on a thread of its own
  wine_machine   a Windows machine of a test's own under wine, its services
"""

from . import command_line
from .command_line import main, on_wine, program
from .ebcdic import to_ascii, to_ebcdic
from .host_side import HostSide
from .logs import (CONV_ID, TIME, TP_ID, assert_lines, count_in, masked_lines, read_text,
                   socket_error, start_line, wait_for_text)
from .proc_net import TCP_LISTEN, tcp_table, wait_connection_gone, wait_listening
from .processes import (GATE_FILE, NODE_CONF, Node, NoNode, Program, Workdir, ini, run,
                        windows_path)
from .tcp_peers import (RESET, FrameServer, frame_exchange, frame_wire, free_port, free_ports,
                        full_backlog_port, raw_exchange, recv_exact, refused_port, reset)
from .traces import OPCODES, PRIMARY, SECONDARY, WHAT, dump, field, receive_extra, state, trace
from .waiting import Background, wait_until
from .wine_machine import WineMachine


def __getattr__(name):
    """OPTIONS and STOP_SIGNAL as main() has set them (a copy taken at import would not be)."""
    if name in ("OPTIONS", "STOP_SIGNAL"):
        return getattr(command_line, name)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))
