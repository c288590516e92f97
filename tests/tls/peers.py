#!/usr/bin/env python3
"""TLS servers for the TLS tests, all on 127.0.0.1: the demo host behind stunnel with each kind
of certificate, the demo host's plain port, a port that takes connections and never answers,
and a port nobody listens on.

  peers.py ZELDEMO COMMAND [ARG...]

runs COMMAND with SSL_CERT_FILE naming the test CA and the ports in the environment:
ZEL_TLS_<SERVICE>_PORT for each service of SERVICES, ZEL_PLAIN_PORT, ZEL_SILENT_PORT and
ZEL_CLOSED_PORT, and the client certificates' files in the variables of CLIENT_FILES; then stops every server by its PID and exits with the command's status.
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

# stunnel's options for a server that requires a client certificate signed by the test CA
# (CAFILE stands for the CA's file), and for an old server: TLS 1.0 and 1.1 only, at OpenSSL's
# lowest security level, which today's defaults refuse.
CLIENT_CERT_OPTIONS = {"verify": "2", "CAfile": "CAFILE"}
LEGACY_OPTIONS = {"sslVersionMin": "TLSv1", "sslVersionMax": "TLSv1.1", "securityLevel": "0",
                  "ciphers": "ALL:@SECLEVEL=0"}

# Service name: (kind of certificate, side of the demo host behind it[, stunnel's options]).
SERVICES = {
    "good": ("good", "line"),
    "good3270": ("good", "3270"),
    "othername": ("othername", "line"),
    "expired": ("expired", "line"),
    "unknownca": ("unknownca", "line"),
    "selfsigned": ("selfsigned", "line"),
    "clientcert": ("good", "line", CLIENT_CERT_OPTIONS),
    "clientcert12": ("good", "line", dict(CLIENT_CERT_OPTIONS, sslVersionMax="TLSv1.2")),
    "legacy": ("good", "line", LEGACY_OPTIONS),
}

# Files of the client certificates, by the variable that passes each to the test.
CLIENT_FILES = {
    "ZEL_TEST_CLIENT_CERT": lambda certs: certs["client"][0],
    "ZEL_TEST_CLIENT_KEY": lambda certs: certs["client"][1],
    "ZEL_TEST_CLIENT_BOTH": lambda certs: certs["client.both"],
    "ZEL_TEST_CLIENT_ENCRYPTED_KEY": lambda certs: certs["client.encrypted"],
    "ZEL_TEST_OTHER_BOTH": lambda certs: certs["clientother.both"],
    "ZEL_TEST_OTHER_KEY": lambda certs: certs["clientother"][1],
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
        services = {}
        for name, (kind, side, *options) in SERVICES.items():
            options = {key: certs["ca"] if value == "CAFILE" else value
                       for key, value in (options[0] if options else {}).items()}
            services[name] = (kind, demo[side], hosts.LOOPBACK, options)
        with tls.stunnel(services, certs) as ports:
            env = dict(os.environ, SSL_CERT_FILE=certs["ca"], ZEL_PLAIN_PORT=str(demo["line"]),
                       ZEL_SILENT_PORT=str(silent.getsockname()[1]),
                       ZEL_CLOSED_PORT=str(harness.closed_port()))
            env.update({"ZEL_TLS_%s_PORT" % name.upper(): str(port)
                        for name, port in ports.items()})
            env.update({variable: path(certs) for variable, path in CLIENT_FILES.items()})
            return subprocess.call(argv[2:], env=env, preexec_fn=hosts.die_with_parent)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
