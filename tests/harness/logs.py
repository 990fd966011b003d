"""Logs as an operator reads them: timestamps and TP identifiers masked, compared line by line."""

import difflib
import re

from .waiting import wait_until

TIMESTAMP = re.compile(r"^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                       r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                       r"\d\d \d\d:\d\d:\d\d \d{4}$")
TP_ID_LINE = re.compile(r"^TP_ID  : [0-9A-F]{16}$")
# A conversation's identifier is the node's choice; 0 (no conversation) stays as it is.
CONV_ID_LINE = re.compile(r"^CONV_ID: [1-9][0-9]*$")
# The services' start line names their process.
START_LINE = re.compile(r"^(\w+) \(process [0-9]+\) started on (.*)$")

# What the masked log shows in place of the values that change from run to run.
TIME = "<time>\n\n"
TP_ID = "<tp id>"
CONV_ID = "<conv id>"


def start_line(program, ini_file, section="APPC"):
    """A service's start line as the masked log shows it, with its line end."""
    return "%s (process <pid>) started on %s [%s]\n" % (program, ini_file, section)


def masked_lines(text):
    """The log text as lines, line ends normalised, timestamps, TP identifiers, conversation
    identifiers and the process identifier of the start line masked.
    A timestamp line must be followed by its empty line; the mask keeps both."""
    lines = text.replace("\r\n", "\n").split("\n")
    out = []
    for line in lines:
        if TIMESTAMP.match(line):
            out.append("<time>")
        elif TP_ID_LINE.match(line):
            out.append("TP_ID  : " + TP_ID)
        elif CONV_ID_LINE.match(line):
            out.append("CONV_ID: " + CONV_ID)
        elif START_LINE.match(line):
            out.append(START_LINE.sub(r"\1 (process <pid>) started on \2", line))
        else:
            out.append(line)
    return out


def read_text(path):
    with open(path, "rb") as stream:
        return stream.read().decode("latin-1")


def assert_lines(test, actual_text, expected_text):
    """Compares two texts line by line (the actual one masked) and shows a diff on mismatch."""
    actual = masked_lines(actual_text)
    expected = expected_text.split("\n")
    if actual != expected:
        diff = "\n".join(difflib.unified_diff(expected, actual, "expected", "actual",
                                              lineterm="", n=4))
        test.fail("log differs from the expected one:\n" + diff)


def wait_for_text(path, text, timeout=30.0):
    """Waits until the file holds text (after line-end normalisation)."""
    def holds():
        try:
            return text in read_text(path).replace("\r\n", "\n")
        except FileNotFoundError:
            return False
    wait_until(holds, timeout, "%r in %s" % (text, path))


def count_in(path, text):
    try:
        return read_text(path).replace("\r\n", "\n").count(text)
    except FileNotFoundError:
        return 0
