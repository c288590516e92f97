"""Fixtures for running tzel and zeldemo as processes: tzel with pipes on its standard input and
output, a scripted telnet host that records every byte it receives, and the demo host on free
loopback ports. Every process is stopped by its own PID when its `with` block ends, whether the
test passed or not; should the test process die outright, the kernel kills them too.
"""

import contextlib
import ctypes
import os
import pty
import queue
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time

TZEL = os.environ.get("TZEL", "tzel")
ZELDEMO = os.environ.get("ZELDEMO", "zeldemo")
LOOPBACK = "127.0.0.1"

# Bounds for every wait: generous for a loaded two-core machine, small against CTest's timeout.
WAIT_SECONDS = 10
STOP_SECONDS = 5

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
TTYPE, EOR_OPTION, BINARY, ECHO = 24, 25, 0, 1

STATUS = b"\x1d"
QUIET = b"\x04"


def _die_with_parent():
    # PR_SET_PDEATHSIG: the child gets SIGKILL when the test process dies.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL, 0, 0, 0)


def stop_process(process, grace=STOP_SECONDS):
    """SIGTERM, then SIGKILL after grace seconds; both by the process's own PID."""
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def closed_port(address=LOOPBACK):
    """A port on address that nothing listens on right now."""
    with socket.socket() as probe:
        probe.bind((address, 0))
        return probe.getsockname()[1]


class Tzel:
    """tzel as a child process; its output lines are collected by a reader thread. With
    terminal_input its standard input is a pseudo-terminal (as when a person types), its output
    still a pipe."""

    def __init__(self, *args, terminal_input=False, stderr=None):
        """stderr: where tzel's standard error goes (a file object), by default the test's."""
        self.terminal = None
        stdin = subprocess.PIPE
        if terminal_input:
            self.terminal, stdin = pty.openpty()
        self.process = subprocess.Popen([TZEL, *args], stdin=stdin,
                                        stdout=subprocess.PIPE, stderr=stderr,
                                        preexec_fn=_die_with_parent)
        if terminal_input:
            os.close(stdin)  # the child has its own copy
            # The terminal echoes what is typed to this side; reading it keeps its buffer from
            # filling up.
            threading.Thread(target=self._drain_terminal, daemon=True).start()
        self.lines = queue.Queue()
        self.seen = []  # every line taken so far, for messages
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _drain_terminal(self):
        with contextlib.suppress(OSError):
            while os.read(self.terminal, 4096):
                pass

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for stream in (self.process.stdin, self.process.stdout):
            with contextlib.suppress(OSError, AttributeError):
                stream.close()
        if self.terminal is not None:
            with contextlib.suppress(OSError):
                os.close(self.terminal)

    def line(self, timeout=WAIT_SECONDS):
        """The next output line without its line end; None at the end of the output."""
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("tzel printed no line within %s s; so far: %r" %
                                 (timeout, self.seen[-20:])) from None
        if line is None:
            self.lines.put(None)  # keep reporting the end
            return None
        line = line[:-1] if line.endswith(b"\n") else line
        self.seen.append(line)
        return line

    def until(self, wanted, timeout=WAIT_SECONDS):
        """Lines up to and including the first that equals wanted (bytes) or satisfies it (a
        predicate). Fails when the output ends or stays silent first."""
        match = wanted if callable(wanted) else (lambda line: line == wanted)
        deadline = time.monotonic() + timeout
        taken = []
        while True:
            line = self.line(max(0.01, deadline - time.monotonic()))
            if line is None:
                raise AssertionError("tzel's output ended before %r; got %r" % (wanted, taken))
            taken.append(line)
            if match(line):
                return taken

    def rest(self, timeout=WAIT_SECONDS):
        """All remaining lines up to the end of the output."""
        taken = []
        while True:
            line = self.line(timeout)
            if line is None:
                return taken
            taken.append(line)

    def type(self, text):
        """Types a line (bytes or str) and its line end."""
        data = text.encode("latin-1") if isinstance(text, str) else text
        if self.terminal is not None:
            os.write(self.terminal, data + b"\n")
            return
        self.process.stdin.write(data + b"\n")
        self.process.stdin.flush()

    def end_input(self):
        self.process.stdin.close()

    def wait(self, timeout=WAIT_SECONDS):
        return self.process.wait(timeout)


class ScriptedHost:
    """A telnet host on a loopback address that takes one connection, records what the client
    sends and sends what the test tells it to."""

    def __init__(self, address=LOOPBACK, port=0):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((address, port))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.connection = None
        self.received = bytearray()
        self._changed = threading.Condition()
        self._closed_by_peer = False

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.connection:
            self.close()
        self.listener.close()

    def accept(self, timeout=WAIT_SECONDS):
        self.listener.settimeout(timeout)
        self.connection, _ = self.listener.accept()
        self.connection.settimeout(None)
        threading.Thread(target=self._receive, daemon=True).start()

    def _receive(self):
        while True:
            try:
                data = self.connection.recv(65536)
            except OSError:
                data = b""
            with self._changed:
                if not data:
                    self._closed_by_peer = True
                    self._changed.notify_all()
                    return
                self.received += data
                self._changed.notify_all()

    def send(self, data):
        self.connection.sendall(data)

    def close(self):
        # shutdown first: a close alone waits for the receiving thread's recv to return before
        # the kernel sends the end of the stream.
        with contextlib.suppress(OSError):
            self.connection.shutdown(socket.SHUT_RDWR)
        self.connection.close()
        self.connection = None

    def wait_for(self, wanted, timeout=WAIT_SECONDS):
        """Waits until the bytes received contain wanted; returns all bytes received."""
        with self._changed:
            if not self._changed.wait_for(lambda: wanted in self.received, timeout):
                raise AssertionError("host never received %r; got %r" %
                                     (wanted, bytes(self.received[-200:])))
            return bytes(self.received)

    def wait_closed(self, timeout=WAIT_SECONDS):
        with self._changed:
            if not self._changed.wait_for(lambda: self._closed_by_peer, timeout):
                raise AssertionError("the client did not close the connection")


@contextlib.contextmanager
def demo_host(*options):
    """Starts zeldemo on free loopback ports; yields a dict {"line": port, "3270": port} and
    the process. Stopped by its PID afterwards."""
    with tempfile.TemporaryDirectory() as folder:
        ports_file = os.path.join(folder, "ports")
        log_path = os.path.join(folder, "log")
        with open(log_path, "wb") as log:
            process = subprocess.Popen([ZELDEMO, "--line", "0", "--3270", "0", "--port-file",
                                        ports_file, *options],
                                       stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)
        try:
            deadline = time.monotonic() + WAIT_SECONDS
            while not os.path.exists(ports_file):
                if process.poll() is not None or time.monotonic() > deadline:
                    with open(log_path, "rb") as log:
                        raise AssertionError("zeldemo did not start: %r" % log.read())
                time.sleep(0.02)
            with open(ports_file) as file:
                ports = {name: int(port) for name, port in (row.split() for row in file)}
            yield ports, process
        finally:
            stop_process(process)


class Terminal:
    """A detached tmux session (100 x 40 unless told) on a tmux server of its own, running a shell
    command as a person would in a terminal. Once the command ends, the shell prints
    "[ended with status N]" and whether the terminal echoes ("[terminal: echo]" or
    "[terminal: -echo]"), and stays."""

    def __init__(self, command, columns=100, lines=40):
        self.folder = tempfile.TemporaryDirectory()
        self.socket = os.path.join(self.folder.name, "tmux")
        # The shell stays after the command, so that its end and status can be seen.
        script = ("%s; echo \"[ended with status $?]\"; "
                  "echo \"[terminal: $(stty -a | grep -o -- '-\\?echo ' | head -n 1)]\"; "
                  "sleep 600" % command)
        env = dict(os.environ, TERM="xterm")
        self.tmux("new-session", "-d", "-x", str(columns), "-y", str(lines), "bash", "-c", script,
                  env=env)
        self.server_pid = int(self.tmux("display-message", "-p", "#{pid}").strip())

    def tmux(self, *args, env=None):
        return subprocess.run(["tmux", "-S", self.socket, *args], check=True, capture_output=True,
                              text=True, env=env, timeout=WAIT_SECONDS).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-J")

    def lines(self):
        """The visible screen, line by line, as wide as the terminal (no line joined)."""
        return self.tmux("capture-pane", "-p").split("\n")

    def history(self):
        """Everything the terminal shows or has scrolled away."""
        return self.tmux("capture-pane", "-p", "-J", "-S", "-")

    def wait_for(self, pattern, timeout=WAIT_SECONDS * 6):
        """Waits until the screen matches pattern (a regular expression); returns the screen."""
        deadline = time.monotonic() + timeout
        while True:
            screen = self.screen()
            if re.search(pattern, screen, re.MULTILINE):
                return screen
            if time.monotonic() > deadline:
                raise AssertionError("the screen never showed %r; it shows:\n%s" % (pattern, screen))
            time.sleep(0.1)

    def keys(self, text):
        """Types text and ENTER."""
        self.tmux("send-keys", "-l", text)
        self.tmux("send-keys", "Enter")

    def press(self, *names):
        """Presses keys by tmux's names for them (F3, Enter, C-d)."""
        self.tmux("send-keys", *names)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        # The tmux server is ours alone: stop it by its PID, with everything it runs.
        with contextlib.suppress(ProcessLookupError):
            os.kill(self.server_pid, signal.SIGTERM)
        self.folder.cleanup()
