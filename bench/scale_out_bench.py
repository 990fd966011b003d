"""netgates behind HAProxy against N times one netgate alone, in one run.

For N = 1, 2, 4 and 8: N netgates behind HAProxy (deploy/netgate-scale-out on the sample
configuration) and one netgate alone (its clients queue in its listen backlog), each with 4
clients per instance in a closed loop, in alternating rounds of a fixed time (which side goes
first alternates), so that both see the same machine. The ratio of a round is the proxied
rate over N times the lone netgate's; the table shows the medians of the rounds (target at 8
instances: 0.95 or more), p50 and p99 of the proxied round trips, and the CPU time per
request of HAProxy, of the netgate that served it (all instances' time over all requests),
of the node and of the clients. Every reply is checked. Loopback only; it stops by itself.
HAPROXY names the proxy (default /usr/sbin/haproxy).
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
SECONDS = 3.0   # one round of one side
ROUNDS = 5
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
    """Runs the load; the request count, elapsed time, round trips and CPU seconds of each
    pid group."""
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
    return count, elapsed, trips, cpu


def start_alone(options, work, node):
    """One netgate without the proxy; (process, port)."""
    folder = work.file("alone")
    os.mkdir(folder)
    port = harness.free_port()
    with open(os.path.join(folder, "netgate.ini"), "w") as stream:
        stream.write(harness.ini("APPC", **dict(NETGATE_KEYS, PORT=port)))
    netgate = subprocess.Popen([options.netgate, "netgate.ini"], cwd=folder,
                               env=node.environment())
    harness.wait_for_text(os.path.join(folder, "netgate.log"), "Esperando conexion TCP")
    return netgate, port


def start_scale_out(options, work, node, count):
    """count netgates behind HAProxy; (script process, front port, [haproxy pid, netgate
    pids...])."""
    run_dir = work.file("scale-%d" % count)
    first = harness.free_ports(count)
    front = harness.free_ports(1, taken=range(first, first + count))
    env = node.environment()
    env.update(NETGATE=options.netgate,
               HAPROXY=os.environ.get("HAPROXY", "/usr/sbin/haproxy"))
    script = subprocess.Popen([options.script, "-n", str(count), "-c", work.file("netgate.ini"),
                               "-p", str(first), "-d", run_dir, "-l", "127.0.0.1:%d" % front],
                              env=env)
    ready = os.path.join(run_dir, "ready")
    harness.wait_until(lambda: os.path.exists(ready) or script.poll() is not None, 30,
                       "the scale-out")
    if script.poll() is not None:
        raise SystemExit("netgate-scale-out ended with %d" % script.returncode)
    with open(ready) as stream:
        return script, front, [int(line) for line in stream.read().split()]


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def compare(alone, node, scaled, count):
    """Alternating rounds of the lone netgate and count netgates behind the proxy."""
    (netgate, alone_port), (_, front, pids) = alone, scaled
    alone_rates, rates, ratios, trips = [], [], [], []
    totals = dict(haproxy=0.0, netgate=0.0, node=0.0, clients=0.0)
    requests = 0
    for round_number in range(ROUNDS):
        sides = ["alone", "scaled"] if round_number % 2 == 0 else ["scaled", "alone"]
        for side in sides:
            if side == "alone":
                done, elapsed, _, _ = measure(alone_port, CLIENTS_PER_INSTANCE,
                                              dict(node=[node.process.pid]))
                alone_rates.append(done / elapsed)
            else:
                done, elapsed, round_trips, cpu = measure(
                    front, CLIENTS_PER_INSTANCE * count,
                    dict(haproxy=pids[:1], netgate=pids[1:], node=[node.process.pid]))
                rates.append(done / elapsed)
                trips.extend(round_trips)
                requests += done
                for name in totals:
                    totals[name] += cpu[name]
        ratios.append(rates[-1] / (count * alone_rates[-1]))
    trips.sort()
    return dict(count=count, rate=median(rates), ideal=count * median(alone_rates),
                ratio=median(ratios), p50=percentile(trips, 0.5), p99=percentile(trips, 0.99),
                cpu={name: value / max(requests, 1) for name, value in totals.items()})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--node", required=True)
    parser.add_argument("--netgate", required=True)
    parser.add_argument("--script", required=True)
    options = parser.parse_args()
    harness.command_line.OPTIONS = argparse.Namespace(node=options.node, wine=None)
    work = harness.Workdir()
    node = harness.Node(work, NODE_CONF)
    work.write("netgate.ini", harness.ini("APPC", **NETGATE_KEYS))
    rows = []
    alone = None
    try:
        alone = start_alone(options, work, node)
        for count in INSTANCES:
            scaled = start_scale_out(options, work, node, count)
            try:
                rows.append(compare(alone, node, scaled, count))
            finally:
                scaled[0].send_signal(signal.SIGTERM)
                scaled[0].wait(60)
    finally:
        if alone:
            alone[0].send_signal(signal.SIGTERM)
            alone[0].wait(30)
        node.stop()
        work.cleanup()

    print("\nnetgates behind HAProxy (nbthread 1) against N x one netgate alone; host TP %d ms,"
          " %d clients per instance, %d alternating rounds of %.0f s, medians"
          % (HOST_TP_MS, CLIENTS_PER_INSTANCE, ROUNDS, SECONDS))
    print("%3s %9s %9s %6s %8s %8s   %s" % ("N", "req/s", "ideal", "ratio", "p50 ms", "p99 ms",
                                            "CPU us/request: haproxy netgate node clients"))
    for row in rows:
        cpu = row["cpu"]
        print("%3d %9.1f %9.1f %6.3f %8.2f %8.2f   %7.1f %7.1f %7.1f %7.1f" % (
            row["count"], row["rate"], row["ideal"], row["ratio"], row["p50"], row["p99"],
            cpu["haproxy"] * 1e6, cpu["netgate"] * 1e6, cpu["node"] * 1e6,
            cpu["clients"] * 1e6))
    eight = rows[-1]["ratio"]
    print("target at 8 instances, 0.95 of the ideal: %s (%.3f)"
          % ("met" if eight >= 0.95 else "NOT met", eight))


if __name__ == "__main__":
    main()
