#!/usr/bin/env python3
"""Real servers for the test suite, started and stopped by the tests themselves.

- telnetd(): busybox telnetd in line mode under inetutils-inetd, which listens on 127.0.0.1 and
  starts one `busybox telnetd -i` with login.py per connection (busybox's own listener stops
  answering after a few sessions).
- hercules(): the Hercules emulator without an operating system; its tn3270 console server
  paints the Hercules logo on every 3270 client.
- s3270_screen(): what the independent 3270 client s3270 as a 3278 of a model shows for a host,
  row by row.

Each server listens on 127.0.0.1 at a free port and is stopped by its own PID when its `with`
block ends, whether the test passed or not. Should this process be killed outright (as CTest
does on a timeout), the kernel kills the servers and the command it runs too (parent-death
signal); inetd's telnetd sessions then end with their connections.

Run as a program, it starts one server and runs a command with the server's port in the
environment (ZEL_TELNETD_PORT or ZEL_HERCULES_PORT; for Hercules also ZEL_S3270_SCREEN_2 to _5,
files holding s3270's screen as a 3278 of that model, one row per line, and ZEL_S3270_SCREEN, model
2's) and the host text to open it with in ZEL_HOST, then stops the server and exits with the
command's status. With --tls the server is reached through stunnel (tls.py) with a test CA's
certificate, which SSL_CERT_FILE names, and ZEL_HOST is tls:localhost:
hosts.py [--tls] telnetd|hercules COMMAND [ARG...]
"""

import contextlib
import ctypes
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

LOOPBACK = "127.0.0.1"
LOOPBACK6 = "::1"
HERE = os.path.dirname(os.path.abspath(__file__))
LOGIN = os.path.join(HERE, "login.py")

# What busybox telnetd shows before the login program's first prompt.
ISSUE = ["zel test host", "busybox telnetd"]

# The device group of Hercules' configuration (see hercules()).
GROUP = "ZELGRP"

# Bounds for waiting on servers: they start in well under a second on an idle machine.
START_SECONDS = 20
STOP_SECONDS = 5


class HostError(Exception):
    pass


def _family(address):
    return socket.AF_INET6 if ":" in address else socket.AF_INET


def free_port(address=LOOPBACK):
    """A TCP port on address (127.0.0.1 or ::1) that nothing listens on right now."""
    with socket.socket(_family(address), socket.SOCK_STREAM) as probe:
        probe.bind((address, 0))
        return probe.getsockname()[1]


def die_with_parent():
    """Run in a child before exec: the child gets SIGKILL when the process that started it
    dies (PR_SET_PDEATHSIG), so that no server outlives a test that was killed."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL, 0, 0, 0)


def _start(argv, log, **options):
    return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                            preexec_fn=die_with_parent, **options)


def _stop(process, grace=STOP_SECONDS):
    """Stops one server by its PID: SIGTERM, then SIGKILL if it lingers beyond grace seconds
    (at once for grace 0)."""
    if process.poll() is not None:
        return
    if grace > 0:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(grace)
            return
        except subprocess.TimeoutExpired:
            pass
    process.kill()
    process.wait()


def _listening(port, address=LOOPBACK):
    """Whether some socket listens on address:port, address 127.0.0.1 or ::1 (read from /proc,
    so that no probing connection takes a terminal away from the server)."""
    if address == LOOPBACK6:
        table_path, wanted = "/proc/net/tcp6", "00000000000000000000000001000000:%04X" % port
    else:
        table_path, wanted = "/proc/net/tcp", "0100007F:%04X" % port
    with open(table_path) as table:
        for row in table.readlines()[1:]:
            fields = row.split()
            if fields[1] == wanted and fields[3] == "0A":
                return True
    return False


def _await_listening(process, port, logpath, address=LOOPBACK):
    deadline = time.monotonic() + START_SECONDS
    while not _listening(port, address):
        if process.poll() is not None:
            raise HostError("server ended with status %s before listening on port %d:\n%s" %
                            (process.returncode, port, _tail(logpath)))
        if time.monotonic() > deadline:
            raise HostError("server not listening on port %d after %d s:\n%s" %
                            (port, START_SECONDS, _tail(logpath)))
        time.sleep(0.05)


def _tail(path, lines=30):
    with open(path, errors="replace") as log:
        return "".join(log.readlines()[-lines:])


def _check_root():
    # inetd starts telnetd as root and the login program switches to nobody; CI runs as root.
    if os.geteuid() != 0:
        raise HostError("the real-host tests must run as root (they start telnetd and switch "
                        "to the user nobody); run them through sudo or as root")


@contextlib.contextmanager
def telnetd(address=LOOPBACK):
    """Yields the port of a busybox telnetd (under inetutils-inetd) on address (127.0.0.1 or
    ::1)."""
    _check_root()
    if re.search(r"\s", LOGIN):
        raise HostError("inetd cannot start a login program whose path holds blanks: " + LOGIN)
    with tempfile.TemporaryDirectory(prefix="zel-telnetd-") as folder:
        port = free_port(address)
        issue = os.path.join(folder, "issue")
        with open(issue, "w") as out:
            out.write("".join(line + "\n" for line in ISSUE))
        config = os.path.join(folder, "inetd.conf")
        with open(config, "w") as out:
            # inetd takes an IPv6 address without brackets, and tcp6 as its protocol.
            protocol = "tcp6" if address == LOOPBACK6 else "tcp"
            out.write("%s:%d stream %s nowait root /bin/busybox busybox telnetd -i -l %s -f %s\n"
                      % (address, port, protocol, LOGIN, issue))
        logpath = os.path.join(folder, "inetd.log")
        with open(logpath, "w") as log:
            # -d keeps inetd in the foreground; the pid file would otherwise be the system's.
            inetd = _start(["inetutils-inetd", "-d", "--pidfile=" + os.path.join(folder, "pid"),
                            config], log)
        try:
            _await_listening(inetd, port, logpath, address)
            yield port
        finally:
            _stop(inetd)


class Hercules:
    """A running Hercules: its console port, and its log to tell when terminals are free."""

    def __init__(self, port, logpath):
        self.port = port
        self.logpath = logpath

    def await_idle(self):
        """Waits until every terminal connection Hercules accepted has been closed on its side
        too, so that the next client gets the same (first) device as the previous one."""
        deadline = time.monotonic() + START_SECONDS
        while True:
            with open(self.logpath, errors="replace") as log:
                text = log.read()
            if text.count("HHCTE009I") == text.count("HHCTE007I"):
                return
            if time.monotonic() > deadline:
                raise HostError("Hercules still holds a terminal:\n" + _tail(self.logpath))
            time.sleep(0.05)


@contextlib.contextmanager
def hercules():
    """Yields a Hercules whose tn3270 console listens on 127.0.0.1."""
    with tempfile.TemporaryDirectory(prefix="zel-hercules-") as folder:
        port = free_port()
        config = os.path.join(folder, "hercules.cnf")
        with open(config, "w") as out:
            # ESA/390: in S/370 mode a closed connection never gives its device back.
            # Device 0020 belongs to the group ZELGRP, which a client reaches by asking for it
            # after its terminal type (IBM-3278-2@ZELGRP); clients that name no group get
            # 0010 to 0013.
            out.write("ARCHMODE ESA/390\nMAINSIZE 2\nNUMCPU 1\n"
                      "CNSLPORT %s:%d\n0010.4 3270\n0020 3270 %s\n" % (LOOPBACK, port, GROUP))
        logpath = os.path.join(folder, "hercules.log")
        with open(logpath, "w") as log:
            # -d: no panel, so it needs no terminal; its log goes to stdout.
            process = _start(["hercules", "-d", "-f", config], log, cwd=folder)
        try:
            _await_listening(process, port, logpath)
            yield Hercules(port, logpath)
        finally:
            # Hercules' orderly shutdown on SIGTERM takes seconds and now and then never ends;
            # it keeps nothing worth an orderly end here.
            _stop(process, grace=0)


def s3270_screen(port, cafile=None, model=2):
    """The rows (as text, each as wide as the screen) that s3270 as a 3278 of this model shows
    once the host at 127.0.0.1:port has painted its screen and been silent for a second; over
    TLS when cafile names the CA that signed the server's certificate (s3270 checks the name
    localhost against it: it takes no address)."""
    tls = ["-cafile", cafile] if cafile else []
    script = ("Connect(%s:%d)\nWait(15,Output)\nWait(1,Seconds)\nAscii\nDisconnect\nQuit\n"
              % ("L:localhost" if cafile else LOOPBACK, port))
    # A UTF-8 locale, so that characters beyond ASCII come out as zelscreen writes them.
    env = dict(os.environ, LC_ALL="C.UTF-8")
    try:
        done = subprocess.run(["s3270", "-model", "3278-%d" % model, *tls], input=script,
                              capture_output=True, text=True, encoding="utf-8",
                              errors="replace", timeout=60, env=env)
    except subprocess.TimeoutExpired as timeout:
        raise HostError("s3270 did not finish: %r" % timeout.stdout) from None
    rows = [line[len("data: "):] for line in done.stdout.splitlines() if line.startswith("data: ")]
    failed = [line for line in done.stdout.splitlines() if line == "error"]
    if failed or len(rows) not in (24, 32, 43, 27):
        raise HostError("s3270 gave no screen:\n%s%s" % (done.stdout, done.stderr))
    return rows


def main(argv):
    secure = len(argv) > 1 and argv[1] == "--tls"
    if secure:
        argv = argv[:1] + argv[2:]
    if len(argv) < 3 or argv[1] not in ("telnetd", "hercules"):
        print("usage: hosts.py [--tls] telnetd|hercules COMMAND [ARG...]", file=sys.stderr)
        return 2
    command = argv[2:]
    env = dict(os.environ, ZEL_HOST=LOOPBACK)
    with contextlib.ExitStack() as stack:
        if argv[1] == "telnetd":
            port = stack.enter_context(telnetd())
            host = None
        else:
            host = stack.enter_context(hercules())
            port = host.port
        cafile = None
        if secure:
            import tls
            port, cafile = stack.enter_context(tls.in_front_of(port))
            env.update(ZEL_HOST="tls:localhost", SSL_CERT_FILE=cafile)
        if host is None:
            env["ZEL_TELNETD_PORT"] = str(port)
            return subprocess.call(command, env=env, preexec_fn=die_with_parent)
        # s3270's screen for every model, one file each; ZEL_S3270_SCREEN names model 2's.
        folder = stack.enter_context(tempfile.TemporaryDirectory(prefix="zel-s3270-"))
        for model in (2, 3, 4, 5):
            screen = os.path.join(folder, "screen%d" % model)
            with open(screen, "w", encoding="utf-8") as out:
                out.write("".join(row + "\n" for row in s3270_screen(port, cafile, model)))
            host.await_idle()
            env["ZEL_S3270_SCREEN_%d" % model] = screen
        env["ZEL_HERCULES_PORT"] = str(port)
        env["ZEL_S3270_SCREEN"] = env["ZEL_S3270_SCREEN_2"]
        return subprocess.call(command, env=env, preexec_fn=die_with_parent)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
