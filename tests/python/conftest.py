"""Fixtures of the Python package's tests: the demo host on free loopback ports for the whole
run, and TLS in front of it with certificates made for the run.

The package comes from the source tree's python/ folder and loads the library ZEL_LIBRARY
names (CTest sets both). Under the sanitizers CTest preloads the sanitizer's runtime into this
interpreter; the hosts started here must not inherit that, so it is taken out of the
environment first, and given back only to the Python programs the tests run
(python_environment()).
"""
import os
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [os.path.join(TOP, "python"), os.path.join(TOP, "tests", "client"),
                os.path.join(TOP, "tests", "realhosts")]
PRELOAD = os.environ.pop("LD_PRELOAD", "")

import harness  # noqa: E402
import zel  # noqa: E402

LOOPBACK = harness.LOOPBACK
WAIT = harness.WAIT_SECONDS
GREETING = ["Welcome to the zel demo host.", "Type help for the commands, bye to leave.",
            "zeldemo> ", zel.EVENT + "GA"]
INVITATION = "  Type into the fields (TAB moves to the next) and press ENTER; PF3 ends."
BOTTOM_ROW = "  ENTER=Send  PF3=End  CLEAR=Start over"


def python_environment(**variables):
    """The environment for a Python program that imports zel from the tree: this one's, with
    the sanitizer's runtime preloaded again when it was, and `variables`."""
    environment = dict(os.environ, PYTHONPATH=os.path.join(TOP, "python"), **variables)
    if PRELOAD:
        environment["LD_PRELOAD"] = PRELOAD
    return environment


@pytest.fixture(scope="session")
def demo():
    """{"line": port, "3270": port} of a demo host serving the whole run."""
    with harness.demo_host() as (ports, _):
        yield ports


@pytest.fixture(scope="session")
def tls_ports(demo, tmp_path_factory):
    """{"good": port, "unknownca": port}: stunnel in front of the demo host's line side, with a
    certificate of the test CA (trusted through SSL_CERT_FILE, set before the process's first
    TLS session) and one of a CA nobody trusts."""
    import tls

    certs = tls.certificates(str(tmp_path_factory.mktemp("certs")))
    os.environ["SSL_CERT_FILE"] = certs["ca"]
    services = {"good": ("good", demo["line"]), "unknownca": ("unknownca", demo["line"])}
    with tls.stunnel(services, certs) as ports:
        yield ports


def unmarked(line):
    """The line without the echo mark, which lines carry while the host echoes our input."""
    return line[1:] if line.startswith(zel.ECHO) else line


def until(session, wanted, timeout=WAIT):
    """Lines up to and including the first equal to wanted, echo marks taken off (quiet markers
    left out)."""
    deadline = time.monotonic() + timeout
    taken = []
    while True:
        line = unmarked(session.readline(max(0.0, deadline - time.monotonic())))
        if line != zel.QUIET:
            taken.append(line)
        if line == wanted:
            return taken


@pytest.fixture
def line(demo):
    """A line-mode session with the demo host, its greeting not read yet."""
    with zel.telnet(LOOPBACK, demo["line"]) as session:
        yield session


@pytest.fixture
def screen(demo):
    """A tn3270 session (model 2) with the demo host, its first screen read."""
    with zel.tn3270(LOOPBACK, demo["3270"]) as session:
        assert BOTTOM_ROW in session.read_until_quiet(WAIT)
        yield session
