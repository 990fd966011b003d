"""netgates behind HAProxy against N times one netgate alone, in one run.

One netgate alone (its clients queue in its listen backlog) gives the rate r1; then 1, 2, 4
and 8 netgates behind HAProxy (deploy/netgate-scale-out on the sample configuration), each
with 4 clients per instance in a closed loop, for a fixed time. Every reply is checked. The
table shows each rate beside N x r1 and their ratio (target at 8: 0.95 or more), p50 and p99
of the clients' round trips, and the CPU time per request of HAProxy, of the netgate that
served it (all instances' time over all requests), of the node and of the clients. One
netgate alone is measured before and after the rest: the unit of the ideal is their mean.
Loopback only; it stops by itself. HAPROXY names the proxy (default /usr/sbin/haproxy).
"""

import argparse
import os
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import harness  # noqa: E402

HOST_TP_MS = 5
SECONDS = 6.0
CLIENTS_PER_INSTANCE = 4
INSTANCES = (1, 2, 4, 8)

NODE_CONF = """[NODE]
LISTEN=127.0.0.1:@PORT@
LOCAL_LUS=LOCALLU
PARTNER_LUS=HOSTLU
MODES=#INTER
LOCAL_TPS=NETGATE
HOST_TPS=WAITTP
ATTACH_TIMEOUT=5

[TP WAITTP]
KIND=echo
DELAY_MS=%d
""" % HOST_TP_MS

NETGATE_KEYS = dict(PORT=0, LOCAL_LU="LOCALLU", LOCAL_TP="NETGATE", REMOTE_LU="HOSTLU",
                    REMOTE_TP="WAITTP", MODE_NAME="#INTER", EBCDIC=1, PACK1=0, PACK1_SIZE=0,
                    PACK2=0, PACK2_SIZE=0, PACK3=0, PACK3_SIZE=0)
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of a process so far."""
    with open("/proc/%d/stat" % pid) as stream:
        fields = stream.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def load(port, clients, seconds):
    """clients in a closed loop for seconds: (requests, sorted round trips, failures)."""
    stop_at = time.monotonic() + seconds
    trips, failures = [], []
    lock = threading.Lock()

    def client(number):
        mine, bad, count = [], 0, 0
        while time.monotonic() < stop_at:
            body = b"CLIENT %03d REQUEST %06d" % (number, count)
            began = time.monotonic()
            try:
                reply = harness.frame_exchange(port, body, timeout=30)
            except OSError:
                reply = None
            if reply == body:
                mine.append(time.monotonic() - began)
            else:
                bad += 1
            count += 1
        with lock:
            trips.extend(mine)
            failures.append(bad)

    threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    trips.sort()
    return len(trips), trips, sum(failures)


def percentile(trips, fraction):
    return trips[min(len(trips) - 1, int(fraction * len(trips)))] * 1000 if trips else 0.0


def measure(port, clients, pids):
    """Runs the load; the rate, round trips and CPU seconds per request of each pid group."""
    before = {name: [cpu_seconds(p) for p in group] for name, group in pids.items()}
    own_before = time.process_time()
    began = time.monotonic()
    count, trips, failures = load(port, clients, SECONDS)
    elapsed = time.monotonic() - began
    if failures:
        raise SystemExit("%d requests failed" % failures)
    cpu = {name: sum(cpu_seconds(p) for p in group) - sum(before[name]) for name, group in
           pids.items()}
    cpu["clients"] = time.process_time() - own_before
    return count / elapsed, trips, {name: value / max(count, 1) for name, value in cpu.items()}


def alone(options, work, node, name):
    """One netgate without the proxy, its clients queued in its listen backlog."""
    folder = work.file(name)
    os.mkdir(folder)
    port = harness.free_port()
    with open(os.path.join(folder, "netgate.ini"), "w") as stream:
        stream.write(harness.ini("APPC", **dict(NETGATE_KEYS, PORT=port)))
    netgate = subprocess.Popen([options.netgate, "netgate.ini"], cwd=folder,
                               env=node.environment())
    try:
        harness.wait_for_text(os.path.join(folder, "netgate.log"), "Esperando conexion TCP")
        rate, trips, cpu = measure(port, CLIENTS_PER_INSTANCE,
                                   dict(netgate=[netgate.pid], node=[node.process.pid]))
        return [name, 1, rate, 0.0, trips, dict(cpu, haproxy=0.0)]
    finally:
        netgate.send_signal(signal.SIGTERM)
        netgate.wait(30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--node", required=True)
    parser.add_argument("--netgate", required=True)
    parser.add_argument("--script", required=True)
    options = parser.parse_args()
    harness.OPTIONS = argparse.Namespace(node=options.node, wine=None)
    haproxy = os.environ.get("HAPROXY", "/usr/sbin/haproxy")
    work = harness.Workdir()
    node = harness.Node(work, NODE_CONF)
    rows = []
    try:
        before = alone(options, work, node, "alone-before")

        work.write("netgate.ini", harness.ini("APPC", **NETGATE_KEYS))
        for count in INSTANCES:
            run_dir = work.file("scale-%d" % count)
            front = harness.free_port()
            first = harness.free_port()
            while first + count > 65535:
                first = harness.free_port()
            env = node.environment()
            env.update(NETGATE=options.netgate, HAPROXY=haproxy)
            script = subprocess.Popen([options.script, "-n", str(count), "-c",
                                       work.file("netgate.ini"), "-p", str(first), "-d",
                                       run_dir, "-l", "127.0.0.1:%d" % front], env=env)
            try:
                ready = os.path.join(run_dir, "ready")
                harness.wait_until(lambda: os.path.exists(ready) or script.poll() is not None,
                                   30, "the scale-out")
                if script.poll() is not None:
                    raise SystemExit("netgate-scale-out ended with %d" % script.returncode)
                pids = [int(line) for line in open(ready).read().split()]
                rate, trips, cpu = measure(front, CLIENTS_PER_INSTANCE * count,
                                           dict(haproxy=pids[:1], netgate=pids[1:],
                                                node=[node.process.pid]))
                rows.append(["haproxy", count, rate, count, trips, cpu])
            finally:
                script.send_signal(signal.SIGTERM)
                script.wait(60)
        after = alone(options, work, node, "alone-after")
    finally:
        node.stop()
        work.cleanup()

    # The unit of the ideal: one netgate alone, the mean of its rate before and after.
    single = (before[2] + after[2]) / 2
    rows = [before, after] + rows
    for row in rows:
        row[3] = row[1] * single
    print("\nnetgates behind HAProxy (nbthread 1), host TP %d ms, %d clients per instance, "
          "%.0f s each" % (HOST_TP_MS, CLIENTS_PER_INSTANCE, SECONDS))
    print("%-12s %3s %9s %9s %6s %8s %8s   %s" % ("", "N", "req/s", "ideal", "ratio", "p50 ms",
                                                 "p99 ms", "CPU us/request: haproxy netgate "
                                                 "node clients"))
    for name, count, rate, ideal, trips, cpu in rows:
        print("%-12s %3d %9.1f %9.1f %6.3f %8.2f %8.2f   %7.1f %7.1f %7.1f %7.1f" % (
            name, count, rate, ideal, rate / ideal, percentile(trips, 0.5),
            percentile(trips, 0.99), cpu["haproxy"] * 1e6, cpu["netgate"] * 1e6,
            cpu["node"] * 1e6, cpu["clients"] * 1e6))
    eight = rows[-1]
    verdict = "met" if eight[2] / eight[3] >= 0.95 else "NOT met"
    print("target at 8 instances, 0.95 of the ideal: %s (%.3f)" % (verdict, eight[2] / eight[3]))


if __name__ == "__main__":
    main()
