"""Waiting for what the programs under test do: polling a condition, and a call on a thread of
its own for a client that waits while the test acts."""

import threading
import time


def wait_until(condition, timeout=20.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


class Background(threading.Thread):
    """function(*args) on a thread of its own, for a client that waits while the test acts;
    result() waits for its value or raises what it raised."""

    def __init__(self, function, *args):
        super().__init__(daemon=True)
        self._call = (function, args)
        self._value = self._error = None
        self.start()

    def run(self):
        function, args = self._call
        try:
            self._value = function(*args)
        except BaseException as error:  # handed to result()
            self._error = error

    def result(self, timeout=30.0):
        self.join(timeout)
        if self.is_alive():
            raise AssertionError("still waiting after %.0f s" % timeout)
        if self._error is not None:
            raise self._error
        return self._value
