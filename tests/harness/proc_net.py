"""The loopback connections as the kernel holds them, read from /proc/net/tcp without touching
them (the programs under wine use the host's sockets too)."""

from .waiting import wait_until

# The loopback connections the kernel holds, from /proc/net/tcp (the programs under wine use
# the host's sockets too): (local port, remote port) -> state.
TCP_LISTEN = "0A"


def tcp_table():
    table = {}
    with open("/proc/net/tcp") as stream:
        next(stream)
        for line in stream:
            fields = line.split()
            local, remote, status = fields[1], fields[2], fields[3]
            table[(int(local.split(":")[1], 16), int(remote.split(":")[1], 16))] = status
    return table


def wait_listening(port, timeout=20.0):
    """Waits until a socket listens on port, without connecting to it."""
    wait_until(lambda: tcp_table().get((port, 0)) == TCP_LISTEN, timeout,
               "a listener on port %d" % port)


def wait_connection_gone(local_port, remote_port, timeout=20.0):
    """Waits until the kernel no longer holds the connection local_port -> remote_port, as
    after a reset has reached that end."""
    wait_until(lambda: (local_port, remote_port) not in tcp_table(), timeout,
               "the connection %d -> %d to go" % (local_port, remote_port))
