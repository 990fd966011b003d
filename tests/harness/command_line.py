"""The harness's command line: which node and programs the tests drive, and how they are run
(natively, or under wine for the Windows target)."""

import argparse
import os
import signal
import sys
import unittest

# The parsed options (None until main() has run); read as command_line.OPTIONS, never copied,
# since main() sets it.
OPTIONS = None

# What asks a service to stop: SIGTERM, or under wine SIGINT, which wine turns into the
# console's Ctrl-C event.
STOP_SIGNAL = signal.SIGTERM

PROGRAMS = ("node", "wine", "netgate", "hostgate", "probeout", "probein", "framecli")


def main():
    """Parses the harness options and runs the unittest cases of the calling module."""
    global OPTIONS, STOP_SIGNAL
    parser = argparse.ArgumentParser(add_help=False)
    for name in PROGRAMS:
        parser.add_argument("--" + name)
    OPTIONS, rest = parser.parse_known_args()
    if OPTIONS.wine:
        STOP_SIGNAL = signal.SIGINT
    for name, value in vars(OPTIONS).items():  # the programs run in their own directories
        if value is not None:
            setattr(OPTIONS, name, os.path.abspath(value))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


def program(name):
    """The command that starts the program named on the command line."""
    path = getattr(OPTIONS, name)
    if path is None:
        raise unittest.SkipTest("no --%s given" % name)
    return [OPTIONS.wine, path] if OPTIONS.wine else [path]


def on_wine():
    return OPTIONS.wine is not None
