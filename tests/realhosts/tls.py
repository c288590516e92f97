#!/usr/bin/env python3
"""TLS peers for the tests: certificates made with the openssl command, and stunnel4 in front of
plain servers.

- certificates(folder): a test CA and the server certificates the tests need (see KINDS).
- stunnel(services, certs, address): one stunnel process with a TLS listener on a free port of
  address (127.0.0.1 or ::1) for each service; yields {name: port}; stopped by its PID.

Clients trust the test CA through OpenSSL's SSL_CERT_FILE (the "ca" file of certificates()).
"""

import contextlib
import os
import subprocess
import tempfile

import hosts

# The server certificates, by kind: who signs it, the names it holds, its validity.
KINDS = {
    "good": ("ca", "DNS:localhost,IP:127.0.0.1,IP:::1", None),
    "othername": ("ca", "DNS:other.example,IP:192.0.2.7", None),
    "expired": ("ca", "DNS:localhost,IP:127.0.0.1", ("20200101000000Z", "20200201000000Z")),
    "unknownca": ("otherca", "DNS:localhost,IP:127.0.0.1", None),
    "selfsigned": (None, "DNS:localhost,IP:127.0.0.1", None),
}

# The client certificates, by kind: who signs it. Each comes as its certificate, its key, and
# both in one file ("<kind>.both.pem").
CLIENT_KINDS = {
    "client": "ca",
    "clientother": "otherca",
}

CA_CONFIG = """[ca]
default_ca = test
[test]
dir = {folder}
database = {folder}/{ca}.index
new_certs_dir = {folder}
serial = {folder}/{ca}.serial
default_md = sha256
policy = anything
copy_extensions = copy
unique_subject = no
[anything]
commonName = supplied
"""


def _openssl(*args, cwd):
    done = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        raise hosts.HostError("openssl %s failed:\n%s" % (args[0], done.stderr))


def _key(folder, name):
    _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-out", name + ".key", cwd=folder)


def _authority(folder, name):
    _key(folder, name)
    _openssl("req", "-x509", "-new", "-key", name + ".key", "-out", name + ".pem", "-days", "30",
             "-subj", "/CN=zel test " + name, "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    with open(os.path.join(folder, name + ".index"), "w"):
        pass
    with open(os.path.join(folder, name + ".serial"), "w") as serial:
        serial.write("1000\n")
    with open(os.path.join(folder, name + ".cnf"), "w") as config:
        config.write(CA_CONFIG.format(folder=folder, ca=name))


def certificates(folder):
    """Makes the test CA ("ca"), a second CA nobody trusts ("otherca"), a certificate with its
    key for each of KINDS and CLIENT_KINDS in folder. Returns {kind: (certificate, key)}, "ca":
    path, "<client kind>.both": the path of certificate and key in one file, and
    "client.encrypted": the client's key under a passphrase."""
    _authority(folder, "ca")
    _authority(folder, "otherca")
    made = {"ca": os.path.join(folder, "ca.pem")}
    for kind, (signer, names, dates) in KINDS.items():
        _key(folder, kind)
        subject = "/CN=" + names.split(",")[0].split(":")[1]
        extensions = ["-addext", "subjectAltName=" + names]
        if signer is None:
            _openssl("req", "-x509", "-new", "-key", kind + ".key", "-out", kind + ".pem",
                     "-days", "30", "-subj", subject, *extensions, cwd=folder)
        else:
            _openssl("req", "-new", "-key", kind + ".key", "-out", kind + ".csr", "-subj",
                     subject, *extensions, cwd=folder)
            validity = (["-startdate", dates[0], "-enddate", dates[1]] if dates
                        else ["-days", "30"])
            _openssl("ca", "-batch", "-notext", "-config", signer + ".cnf", "-cert",
                     signer + ".pem", "-keyfile", signer + ".key", "-in", kind + ".csr",
                     "-out", kind + ".pem", *validity, cwd=folder)
        made[kind] = (os.path.join(folder, kind + ".pem"), os.path.join(folder, kind + ".key"))
    for kind, signer in CLIENT_KINDS.items():
        _key(folder, kind)
        _openssl("req", "-new", "-key", kind + ".key", "-out", kind + ".csr", "-subj",
                 "/CN=zel test " + kind, cwd=folder)
        _openssl("ca", "-batch", "-notext", "-config", signer + ".cnf", "-cert", signer + ".pem",
                 "-keyfile", signer + ".key", "-in", kind + ".csr", "-out", kind + ".pem",
                 "-days", "30", cwd=folder)
        both = os.path.join(folder, kind + ".both.pem")
        with open(both, "w") as out:
            for part in (kind + ".pem", kind + ".key"):
                with open(os.path.join(folder, part)) as piece:
                    out.write(piece.read())
        made[kind] = (os.path.join(folder, kind + ".pem"), os.path.join(folder, kind + ".key"))
        made[kind + ".both"] = both
    # The client's key under a passphrase, which the library must not ask for.
    _openssl("pkey", "-in", "client.key", "-aes256", "-passout", "pass:secret", "-out",
             "client.encrypted.key", cwd=folder)
    made["client.encrypted"] = os.path.join(folder, "client.encrypted.key")
    return made


@contextlib.contextmanager
def stunnel(services, certs, address=hosts.LOOPBACK):
    """Starts one stunnel that serves TLS on a free port of address (127.0.0.1 or ::1) per
    service: services maps a name to (kind of certificate, backend port on 127.0.0.1) or (kind,
    backend port, backend address), and a service may name its options too (kind, port,
    backend address, {option: value}). Yields {name: port}."""
    with tempfile.TemporaryDirectory(prefix="zel-stunnel-") as folder:
        ports = {name: hosts.free_port(address) for name in services}
        config = os.path.join(folder, "stunnel.conf")
        logpath = os.path.join(folder, "stunnel.log")
        with open(config, "w") as out:
            out.write("foreground = yes\npid =\ndebug = notice\noutput = %s\n" % logpath)
            for name, (kind, backend, *more) in services.items():
                backend_address = more[0] if more else hosts.LOOPBACK
                options = more[1] if len(more) > 1 else {}
                certificate, key = certs[kind]
                # stunnel takes an IPv6 address without brackets; the last colon ends it.
                out.write("[%s]\naccept = %s:%d\nconnect = %s:%d\ncert = %s\nkey = %s\n"
                          % (name, address, ports[name], backend_address, backend,
                             certificate, key))
                out.writelines("%s = %s\n" % option for option in options.items())
        with open(os.path.join(folder, "stdout"), "w") as log:
            process = hosts._start(["stunnel4", config], log)
        try:
            for port in ports.values():
                hosts._await_listening(process, port, logpath, address)
            yield ports
        finally:
            hosts._stop(process)


@contextlib.contextmanager
def in_front_of(port):
    """stunnel with a certificate for 127.0.0.1 signed by a fresh test CA, in front of the plain
    server at 127.0.0.1:port. Yields (TLS port, path of the CA's certificate)."""
    with tempfile.TemporaryDirectory(prefix="zel-certs-") as folder:
        certs = certificates(folder)
        with stunnel({"tls": ("good", port)}, certs) as ports:
            yield ports["tls"], certs["ca"]
