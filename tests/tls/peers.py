#!/usr/bin/env python3
"""TLS servers for the TLS tests, all on 127.0.0.1: the demo host behind stunnel with each kind
of certificate, the demo host's plain port, a port that takes connections and never answers,
and a port nobody listens on.

  peers.py ZELDEMO COMMAND [ARG...]

runs COMMAND with SSL_CERT_FILE naming the test CA and the ports in the environment:
ZEL_TLS_<SERVICE>_PORT for each service of SERVICES, ZEL_PLAIN_PORT, ZEL_SILENT_PORT and
ZEL_CLOSED_PORT; then stops every server by its PID and exits with the command's status.
"""

import os
import socket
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
    "expired": ("expired", "line"),
    "unknownca": ("unknownca", "line"),
    "selfsigned": ("selfsigned", "line"),
}


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    harness.ZELDEMO = argv[1]
    with tempfile.TemporaryDirectory(prefix="zel-tls-") as folder, \
            harness.demo_host() as (demo, _), \
            socket.socket() as silent:
        certs = tls.certificates(folder)
        # Listening without ever accepting: the kernel completes the connection, and then
        # nothing answers the client's hello.
        silent.bind((hosts.LOOPBACK, 0))
        silent.listen(64)
        services = {name: (kind, demo[side]) for name, (kind, side) in SERVICES.items()}
        with tls.stunnel(services, certs) as ports:
            env = dict(os.environ, SSL_CERT_FILE=certs["ca"], ZEL_PLAIN_PORT=str(demo["line"]),
                       ZEL_SILENT_PORT=str(silent.getsockname()[1]),
                       ZEL_CLOSED_PORT=str(harness.closed_port()))
            env.update({"ZEL_TLS_%s_PORT" % name.upper(): str(port)
                        for name, port in ports.items()})
            return subprocess.call(argv[2:], env=env, preexec_fn=hosts.die_with_parent)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
