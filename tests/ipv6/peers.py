#!/usr/bin/env python3
"""Servers on ::1 for the IPv6 tests: the demo host listening on ::1, stunnel on ::1 in front
of it and of telnetd (certificates made at test time, the good one naming ::1), and busybox
telnetd under inetutils-inetd on ::1.

  peers.py ZELDEMO COMMAND [ARG...]

runs COMMAND with SSL_CERT_FILE naming the test CA and the ports in the environment:
ZEL_DEMO6_LINE_PORT, ZEL_DEMO6_3270_PORT, ZEL_TLS6_<SERVICE>_PORT for each service of
SERVICES, ZEL_TELNETD6_PORT and ZEL_CLOSED6_PORT (nothing listens there on ::1); then stops
every server by its PID and exits with the command's status. Runs as root, as inetd starts
telnetd as root.
"""

import contextlib
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "realhosts"), os.path.join(HERE, "..", "client")]

import harness  # noqa: E402
import hosts  # noqa: E402
import tls  # noqa: E402

# Service name: (kind of certificate, side of the demo host behind it).
SERVICES = {
    "good": ("good", "line"),
    "good3270": ("good", "3270"),
    "othername": ("othername", "line"),
    "telnetd": ("good", "telnetd"),
}


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    harness.ZELDEMO = argv[1]
    hosts._check_root()
    with contextlib.ExitStack() as stack:
        folder = stack.enter_context(tempfile.TemporaryDirectory(prefix="zel-ipv6-"))
        demo, _ = stack.enter_context(harness.demo_host("--address", hosts.LOOPBACK6))
        telnetd = stack.enter_context(hosts.telnetd(hosts.LOOPBACK6))
        certs = tls.certificates(folder)
        backends = dict(demo, telnetd=telnetd)
        services = {name: (kind, backends[side], hosts.LOOPBACK6)
                    for name, (kind, side) in SERVICES.items()}
        ports = stack.enter_context(tls.stunnel(services, certs, hosts.LOOPBACK6))
        env = dict(os.environ, SSL_CERT_FILE=certs["ca"], ZEL_DEMO6_LINE_PORT=str(demo["line"]),
                   ZEL_DEMO6_3270_PORT=str(demo["3270"]), ZEL_TELNETD6_PORT=str(telnetd),
                   ZEL_CLOSED6_PORT=str(hosts.free_port(hosts.LOOPBACK6)))
        env.update({"ZEL_TLS6_%s_PORT" % name.upper(): str(port)
                    for name, port in ports.items()})
        return subprocess.call(argv[2:], env=env, preexec_fn=hosts.die_with_parent)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
