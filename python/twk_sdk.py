"""Helpers for scripts that Tarnwick runs as outside tools.

Tarnwick reads the script's standard output (and standard error) line by line.
Lines starting with "TWK:progress ", "TWK:result " or "TWK:error " are protocol
lines; every other line shows up in the log.  This folder also marks where the
bundled scripts live: Tarnwick looks for it beside its programs.
"""

import sys

__all__ = ["progress", "result", "error", "log"]


def _line(text):
    # One protocol line must stay one line.
    return str(text).replace("\r", " ").replace("\n", " ")


def progress(fraction, message=""):
    """Report progress: fraction from 0 to 1 and a short message."""
    print("TWK:progress %r %s" % (float(fraction), _line(message)), flush=True)


def result(text):
    """Report the result (the last one written counts)."""
    print("TWK:result " + _line(text), flush=True)


def error(text):
    """Report a failure (the first one written counts)."""
    print("TWK:error " + _line(text), flush=True)


def log(text):
    """Write a plain log line."""
    print(_line(text), flush=True)
