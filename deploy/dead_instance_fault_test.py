"""One netgate of four behind HAProxy killed under load (netgate-scale-out on the sample
configuration): the proxy takes it out of the rotation at its first refused connection, so no
later request fails; the script starts it again, backing off while it cannot start, and the
proxy uses it again within seconds of its listening, having probed it rarely while it was up.
HAProxy ending stops every instance. Loopback only; HAProxy from the system (HAPROXY, default /usr/sbin/haproxy)."""

import os
import re
import signal
import sys
import threading
import time
import unittest

from scale_out_run import ACCEPTED, LISTENING, NODE_CONF, REQUEST, ScaleOut, exchange, harness

INSTANCES = 4
CLIENTS = 8
VICTIM = 2
# The restarted instance's first request comes after the proxy's next probe of it (1 s while
# it is down) and a queued client: well within this.
REUSE_LIMIT = 5.0


def write(path, text):
    with open(path, "w", encoding="latin-1") as stream:
        stream.write(text)


class Load:
    """CLIENTS clients in a closed loop through the proxy, each reply checked: for each request
    the time it was sent and whether its reply was right."""

    def __init__(self, port):
        self._port = port
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self.requests = []  # (sent at, answered right)
        self._threads = [threading.Thread(target=self._client, args=(n,), daemon=True)
                         for n in range(CLIENTS)]
        for thread in self._threads:
            thread.start()

    def _client(self, number):
        count = 0
        while not self._stop.is_set():
            body = b"CLIENT %d REQUEST %06d" % (number, count)
            sent = time.monotonic()
            right = exchange(self._port, body, timeout=30) == body
            with self._lock:
                self.requests.append((sent, right))
            count += 1

    def done(self):
        with self._lock:
            return len(self.requests)

    def stop(self):
        self._stop.set()
        for thread in self._threads:
            thread.join(60)
            if thread.is_alive():
                raise AssertionError("a client still waits for its reply")


class DeadInstanceTest(unittest.TestCase):

    def setUp(self):
        self.work = harness.Workdir()
        self.addCleanup(self.work.cleanup)
        self.node = harness.Node(self.work, NODE_CONF)
        self.addCleanup(self.node.stop)
        self.scale = ScaleOut(self.work, self.node, INSTANCES)
        self.addCleanup(self.scale.stop)

    def wait_for_error_line(self, pattern, timeout=30):
        """The first line of the script's standard error matching pattern, once there."""
        def found():
            return re.search(pattern, self.scale.errors(), re.M)
        return harness.wait_until(found, timeout, "%r from netgate-scale-out" % pattern)

    def test_a_killed_instance_fails_no_later_request_and_is_used_again_once_restarted(self):
        victim_log = self.scale.log(VICTIM)
        ini = os.path.join(self.scale.folder(VICTIM), "netgate.ini")
        good_ini = harness.read_text(ini)
        load = Load(self.scale.front)
        self.addCleanup(load.stop)
        harness.wait_until(lambda: load.done() >= 50, 30, "requests before the kill")

        # Until the test says otherwise the instance cannot start again (no keys: it ends at
        # once), so it stays dead while the script backs off.
        write(ini, "[APPC]\n")
        pid = self.scale.pid(VICTIM)
        os.kill(pid, signal.SIGKILL)
        killed_at = time.monotonic()
        self.wait_for_error_line(r"^netgate %d \(pid %d\) ended killed by signal 9; "
                                 r"starting it again in 1 s$" % (VICTIM, pid))
        # Each start that ends at once waits twice as long as the one before.
        self.wait_for_error_line(r"^netgate %d \(pid \d+\) ended with exit code \d+; "
                                 r"starting it again in 4 s$" % VICTIM)
        delays = re.findall(r"^netgate %d .*starting it again in (\d+) s$" % VICTIM,
                            self.scale.errors(), re.M)
        self.assertEqual(delays, ["1", "2", "4"])
        self.assertEqual(len(re.findall(r"^netgate %d started again \(pid \d+\)$" % VICTIM,
                                        self.scale.errors(), re.M)), 2)
        status_while_dead = self.scale.servers()[VICTIM]["status"]

        # Mended: the next start (after 4 s) listens, and the proxy uses it again.
        requests_before = harness.count_in(victim_log, REQUEST)
        listening_before = harness.count_in(victim_log, LISTENING)
        write(ini, good_ini)
        harness.wait_until(lambda: harness.count_in(victim_log, LISTENING) > listening_before,
                           15, "the instance to listen again")
        listening_at = time.monotonic()
        harness.wait_until(lambda: harness.count_in(victim_log, REQUEST) > requests_before,
                           REUSE_LIMIT, "the proxy to use the instance again")
        reused_after = time.monotonic() - listening_at
        dead_for = listening_at - killed_at
        reused_at_request = load.done()
        harness.wait_until(lambda: load.done() >= reused_at_request + 200, 30,
                           "requests after the restart")
        load.stop()

        before = [right for sent, right in load.requests if sent < killed_at]
        after = [right for sent, right in load.requests if sent >= killed_at]
        served_again = harness.count_in(victim_log, REQUEST) - requests_before
        # A probe is a connection without a request. The proxy's probe opens no connection
        # netgate could accept (SYN, SYN-ACK, reset: none logged when measured), and even one
        # that did would come once a minute to the instances that were up all along; the
        # victim's probes were refused while it was dead, and one brought it back.
        probes = [accepted - requests for accepted, requests in
                  zip(self.scale.counts(ACCEPTED), self.scale.counts(REQUEST))]
        back = self.scale.servers()[VICTIM]
        summary = ("%d requests, %d before the kill (%d failed), %d after it (%d failed); "
                   "instance %d dead %.1f s (%s to the proxy), clients handed to it and sent on to another %s "
                   "(failed connections %s), used again %.2f s after it listened (%d requests "
                   "since); probes netgate logged, per instance: %s" % (
                       len(load.requests), len(before), before.count(False), len(after),
                       after.count(False), VICTIM, dead_for, status_while_dead, back["wredis"], back["econ"],
                       reused_after, served_again, probes))
        sys.stderr.write("\n" + summary + "\n")
        self.assertEqual(after.count(False), 0, summary)
        self.assertEqual(status_while_dead, "DOWN", summary)
        # Only the request the instance was serving when it was killed may be lost.
        self.assertLessEqual(before.count(False), 1, summary)
        self.assertGreater(served_again, 0, summary)
        self.assertEqual(back["status"], "UP", summary)
        # The clients it refused were the few handed to it before the first refusal marked it
        # down (at most one each), not one per request while it was dead.
        self.assertLessEqual(int(back["wredis"]) + int(back["econ"]), CLIENTS, summary)
        self.assertTrue(all(count <= 1 for count in probes), summary)

    def test_the_proxy_ending_stops_every_instance(self):
        with open(os.path.join(self.scale.dir, "ready")) as stream:
            proxy, *instances = [int(line) for line in stream.read().split()]
        self.assertEqual(instances, [self.scale.pid(n) for n in range(1, INSTANCES + 1)])
        os.kill(proxy, signal.SIGKILL)
        self.assertEqual(self.scale.process.wait(30), 1)
        self.assertIn("HAProxy ended by itself; stopping the instances\n", self.scale.errors())
        self.assertNotIn("starting it again", self.scale.errors())
        for pid in instances:
            with self.assertRaises(ProcessLookupError, msg="instance %d still runs" % pid):
                os.kill(pid, 0)


if __name__ == "__main__":
    harness.main()
