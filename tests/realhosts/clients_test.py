#!/usr/bin/env python3
"""The console client tzel and the REXX functions (under Regina) against real servers.

  clients_test.py tzel-line TZEL       tzel through pipes, logged in to busybox telnetd
  clients_test.py rexx-line LIBDIR [PRELOAD]
                                       line_session.rexx, logged in to busybox telnetd (PRELOAD:
                                       a sanitizer runtime Regina must load first)
  clients_test.py tzel-3270 TZEL       tzel as a model 2 on Hercules' console, whose rows must be
                                       the rows s3270 shows for the same host

With --tls before the case, every client (s3270 too) reaches the server through stunnel with a
test CA's certificate (tls.py), as tls:localhost.

Both line-mode clients hold the same conversation as the C interface test: log in, echo,
a command with 300 lines of output, exit. Exit status 0 when every check passed.
"""

import contextlib
import os
import queue
import subprocess
import sys
import threading
import time

import hosts

HERE = os.path.dirname(os.path.abspath(__file__))
QUIET = b"\x04"
ECHO = b"\x06"
STATUS = b"\x1d"  # tzel's own messages begin with this byte
PROMPT = b"zel$ "
PATIENCE = 20  # seconds for any one answer of a host; real hosts answer within milliseconds
SILENCE = 2.5  # seconds without a line after which Hercules has finished painting

# The conversation: what is sent, and the lines that must come back before the quiet marker
# after the last of them. The host echoes every line typed except the password (the login
# program turns echoing off for it); the empty line it writes after the password takes the echo
# mark that the password earned.
STEPS = [
    (None, [line.encode() for line in hosts.ISSUE] + [b"login: "]),
    ("zel", [ECHO + b"zel", b"Password: "]),
    ("secret", [ECHO, PROMPT]),
    ("echo hello world", [ECHO + b"echo hello world", b"hello world", PROMPT]),
    ("seq 1 300", [ECHO + b"seq 1 300"] + [str(i).encode() for i in range(1, 301)] + [PROMPT]),
    ("exit", [ECHO + b"exit"]),
]
SECURE = False  # --tls: reach each server through stunnel
END = ("end",)
TIMEOUT = ("timeout",)


def expected_events():
    events = []
    for sent, lines in STEPS:
        if sent is not None:
            events.append(("sent", sent))
        events += [("line", line) for line in lines]
        events.append(("line", QUIET) if sent != "exit" else END)
    return events


def without_inner_quiet(events):
    """A busy machine may delay the host by a second anywhere, which earns an extra quiet
    marker; only the marker right after a prompt is the host's doing."""
    kept = []
    for i, event in enumerate(events):
        following = events[i + 1] if i + 1 < len(events) else None
        if event == ("line", QUIET) and following is not None and following[0] != "sent":
            continue
        kept.append(event)
    return kept


def check_conversation(events):
    got, want = without_inner_quiet(events), expected_events()
    if got == want:
        return True
    i = 0
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            print("event %d differs: got %r, expected %r" % (i, g, w))
            break
    else:
        print("got %d events, expected %d" % (len(got), len(want)))
    print("events around it:", got[max(0, i - 3):i + 4])
    return False


class Verdict:
    """The checks of one case: each failed check prints what was wrong and fails the case."""

    def __init__(self, ok=True):
        self.ok = ok

    def expect(self, good, *message):
        if not good:
            print(*message)
            self.ok = False


def listing(title, items):
    """title, then one item a line, indented."""
    return "\n  ".join([title, *map(str, items)])


class Output:
    """Lines of a child's standard output, read on a thread so that every wait is bounded."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.lines.put(line[:-1] if line.endswith(b"\n") else line)
        self.lines.put(None)

    def next(self, seconds=PATIENCE):
        """The next line; None at the end of the output; TIMEOUT when none came in time."""
        try:
            return self.lines.get(timeout=seconds)
        except queue.Empty:
            return TIMEOUT


def start(argv, **options):
    print("running:", " ".join(argv), flush=True)
    return subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            preexec_fn=hosts.die_with_parent, **options)


def finish(child, seconds=10):
    """Waits for the child's exit, or kills it by its PID; returns its status (None if it had
    to be killed)."""
    try:
        return child.wait(seconds)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
        return None


@contextlib.contextmanager
def reachable(port):
    """Yields (host text, port, CA file or None) for the server at 127.0.0.1:port: the server
    itself, or with --tls stunnel in front of it, with SSL_CERT_FILE naming its CA for every
    client started afterwards."""
    if not SECURE:
        yield hosts.LOOPBACK, port, None
        return
    import tls
    with tls.in_front_of(port) as (tls_port, cafile):
        os.environ["SSL_CERT_FILE"] = cafile
        yield "tls:localhost", tls_port, cafile


def tzel_line(tzel):
    with hosts.telnetd() as plain, reachable(plain) as (host, port, _):
        child = start([tzel, host, str(port)])
        try:
            output = Output(child.stdout)
            status, events = [], []

            def receive_until(last):
                previous = None
                while True:
                    line = output.next()
                    if line is None or line == TIMEOUT:
                        events.append(TIMEOUT)
                        return
                    if line.startswith(STATUS):
                        status.append(line)
                        if line == STATUS + b"press ENTER to finish":
                            events.append(END)
                            return
                        continue
                    events.append(("line", line))
                    if line == QUIET and previous == last:
                        return
                    previous = line

            for sent, lines in STEPS:
                if sent is not None:
                    events.append(("sent", sent))
                    child.stdin.write(sent.encode() + b"\n")
                    child.stdin.flush()
                receive_until(lines[-1])
            # The session has ended; the ENTER tzel asked for ends the program.
            child.stdin.write(b"\n")
            child.stdin.flush()
            code = finish(child)
        finally:
            finish(child, 0)
    verdict = Verdict(check_conversation(events))
    wanted_status = [STATUS + b"stdin ready", STATUS + b"stdout ready",
                     STATUS + b"press ENTER to finish"]
    verdict.expect(sorted(status) == sorted(wanted_status),
                   "tzel's messages:", status, "expected:", wanted_status)
    verdict.expect(code == 0, "tzel ended with status %r after ENTER, expected 0" % code)
    return verdict.ok


def rexx_line(libdir, preload=None):
    env = dict(os.environ)
    env["LD_LIBRARY_PATH"] = libdir + os.pathsep + env.get("LD_LIBRARY_PATH", "")
    if preload:
        # A sanitized libzel.so needs its sanitizer's runtime loaded first into Regina.
        env["LD_PRELOAD"] = preload
        env["ASAN_OPTIONS"] = "detect_leaks=0"
    with hosts.telnetd() as plain, reachable(plain) as (host, port, cafile):
        if cafile:
            env["SSL_CERT_FILE"] = cafile
        child = start(["regina", os.path.join(HERE, "line_session.rexx"), str(port), host],
                      env=env,
                      stderr=subprocess.STDOUT)
        child.stdin.close()
        try:
            output = Output(child.stdout)
            events, other = [], []
            deadline = time.monotonic() + 6 * PATIENCE
            while time.monotonic() < deadline:
                line = output.next(deadline - time.monotonic())
                if line is None or line == TIMEOUT:
                    break
                kind, _, rest = line.decode(errors="replace").partition(" ")
                if kind == "line":
                    events.append(("line", bytes.fromhex(rest)))
                elif kind == "sent":
                    events.append(("sent", rest))
                elif kind in ("end", "timeout"):
                    events.append((kind,))
                else:
                    other.append(line)
            code = finish(child)
        finally:
            finish(child, 0)
    verdict = Verdict(check_conversation(events))
    verdict.expect(not other, "the script reported:", other)
    verdict.expect(code == 0, "regina ended with status %r, expected 0" % code)
    return verdict.ok


def tzel_3270(tzel):
    with hosts.hercules() as hercules, reachable(hercules.port) as (host, port, cafile):
        rows = [row.rstrip(" ").encode() for row in hosts.s3270_screen(port, cafile)]
        expected = [row for row in rows if row]
        hercules.await_idle()
        child = start([tzel, host, str(port), "2"])
        try:
            output = Output(child.stdout)
            lines, status = [], []
            deadline = time.monotonic() + PATIENCE
            while time.monotonic() < deadline:
                line = output.next(SILENCE)
                if line is None or line == TIMEOUT:
                    break
                (status if line.startswith(STATUS) else lines).append(line)
            # End of input ends tzel while the host is still connected.
            child.stdin.close()
            code = finish(child)
        finally:
            finish(child, 0)
    verdict = Verdict()
    verdict.expect(expected, "s3270 saw a blank screen")
    # The rows of the logo in screen order, each at most 80 wide; the last row was still
    # pending when Hercules fell silent, so the quiet marker follows it.
    text = [line.rstrip(b" ") for line in lines if line != QUIET]
    verdict.expect(text == expected and lines and lines[-1] == QUIET,
                   listing("tzel's lines:", lines) + "\n" +
                   listing("s3270's non-blank rows:", expected))
    verdict.expect(all(len(line) <= 80 for line in lines), "a line wider than the screen")
    verdict.expect(sorted(status) == [STATUS + b"stdin ready", STATUS + b"stdout ready"],
                   "tzel's messages:", status)
    verdict.expect(code == 0,
                   "tzel ended with status %r at the end of its input, expected 0" % code)
    return verdict.ok


def main(argv):
    global SECURE
    cases = {"tzel-line": tzel_line, "rexx-line": rexx_line, "tzel-3270": tzel_3270}
    if len(argv) > 1 and argv[1] == "--tls":
        SECURE = True
        argv = argv[:1] + argv[2:]
    if len(argv) not in (3, 4) or argv[1] not in cases:
        print(__doc__)
        return 2
    ok = cases[argv[1]](*argv[2:])
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
