"""Fixtures of the Python package's tests: the demo host on free loopback ports for the whole
run, and TLS in front of it with certificates made for the run.

The package comes from the source tree's python/ folder and loads the library ZEL_LIBRARY
names (CTest sets both). Under the sanitizers CTest preloads the sanitizer's runtime into this
interpreter; the hosts started here must not inherit that, so it is taken out of the
environment first.
"""
import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [os.path.join(TOP, "python"), os.path.join(TOP, "tests", "client"),
                os.path.join(TOP, "tests", "realhosts")]
os.environ.pop("LD_PRELOAD", None)

import harness  # noqa: E402

LOOPBACK = harness.LOOPBACK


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
