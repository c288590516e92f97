"""The Python package against the demo host: both modes, every exception, timeouts, iteration,
threads, closing under a blocked reader, and the examples."""
import ctypes
import errno
import os
import pydoc
import socket
import struct
import subprocess
import sys
import threading
import time

import pytest

import harness
import zel
from zel import _errors, _library

from conftest import LOOPBACK, TOP

WAIT = harness.WAIT_SECONDS
GREETING = ["Welcome to the zel demo host.", "Type help for the commands, bye to leave.",
            "zeldemo> ", zel.EVENT + "GA"]
INVITATION = "  Type into the fields (TAB moves to the next) and press ENTER; PF3 ends."
BOTTOM_ROW = "  ENTER=Send  PF3=End  CLEAR=Start over"
# The screen of each model that the demo host paints on (Erase/Write Alternate).
SIZES = {2: (24, 80), 3: (32, 80), 4: (43, 80), 5: (27, 132)}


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
    with zel.telnet(LOOPBACK, demo["line"]) as session:
        yield session


@pytest.fixture
def screen(demo):
    with zel.tn3270(LOOPBACK, demo["3270"]) as session:
        assert BOTTOM_ROW in session.read_until_quiet(WAIT)
        yield session


class RstHost:
    """A host that takes one connection, says one line and then resets the connection."""

    def __enter__(self):
        self.listener = socket.socket()
        self.listener.bind((LOOPBACK, 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        return self

    def accept_and_reset(self):
        self.listener.settimeout(WAIT)
        connection, _ = self.listener.accept()
        connection.sendall(b"hello\r\n")
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        connection.close()

    def __exit__(self, *exc):
        self.listener.close()


# ---------------------------------------------------------------- line mode


def test_line_mode_conversation(line, demo):
    assert line.peer == (LOOPBACK, demo["line"])
    assert line.read_until_quiet(WAIT) == GREETING
    line.send("echo hello from Python")
    # The demo host echoes what we type: the echo mark shows which line is ours.
    assert line.read_until_quiet(WAIT) == [zel.ECHO + "echo hello from Python",
                                           "hello from Python"] + GREETING[2:]
    line.command("ayt")
    assert line.read_until_quiet(WAIT) == ["[zeldemo: yes, I am here]"]
    line.send(b"echo bytes too")
    assert until(line, "bytes too")[-1] == "bytes too"
    assert "line mode" in repr(line)


def test_iteration_yields_every_line_until_the_host_ends(line):
    line.send("list 300")
    line.send("bye")
    lines = [unmarked(text) for text in line]
    listed = [text for text in lines if text.startswith("line ")]
    assert listed == ["line %d of 300: the quick brown fox jumps over the lazy dog" % n
                      for n in range(1, 301)]
    assert lines[-1] == "goodbye"
    assert list(line) == []  # ended: iterating again yields nothing
    with pytest.raises(zel.Closed):
        line.readline(0)


def test_lines_longer_than_the_buffer_grow_it(line):
    # A reader whose buffer is too small for the next line gets the whole line all the same.
    line._buffer = ctypes.create_string_buffer(4)
    assert line.read_until_quiet(WAIT) == GREETING


def test_the_session_closes_at_the_end_of_its_with_block(demo):
    with zel.telnet(LOOPBACK, demo["line"]) as session:
        handle = session._handle
        assert not session.closed
    assert session.closed
    # The library no longer knows the handle.
    assert _library.zelpeek(handle, 0) == 0 and _library.zelquery(handle, None) == 0
    session.close()  # again: nothing happens
    for call in (session.readline, lambda: session.send("x"), session.screen,
                 lambda: session.peer, lambda: session.command("NOP")):
        with pytest.raises(zel.Closed):
            call()


# ---------------------------------------------------------------- 3270


@pytest.mark.parametrize("model", sorted(SIZES))
def test_3270_first_screen_of_each_model(demo, model):
    rows, columns = SIZES[model]
    with zel.tn3270(LOOPBACK, demo["3270"], model) as session:
        lines = session.read_until_quiet(WAIT)
        assert lines[0] == "  ZEL DEMO HOST"
        assert "  Terminal type: IBM-3278-%d, %d rows of %d columns" % (model, rows,
                                                                         columns) in lines
        assert INVITATION in lines and lines[-1] == BOTTOM_ROW
        assert session.size == (rows, columns)
        assert session.cursor == (6, 17)  # in the Userid field
        text = session.screen()
        assert text.count("\n") == rows
        assert all(len(row) == columns for row in text.splitlines())
        assert text.splitlines()[rows - 1].rstrip() == BOTTOM_ROW


def test_3270_fields_typed_and_entered(screen):
    screen.send("alice\tsecret")
    lines = screen.read_until_quiet(WAIT)
    assert "  In Userid field (row 6, column 17): 'alice'" in lines
    assert "  In Password field (row 8, column 17): '******'" in lines
    assert "  ENTER with the cursor at Password field (row 8, column 23), address 582." in lines
    assert "'alice'" in screen.screen()
    screen.send("bob", key="enter")  # key names in any case
    assert "  In Userid field (row 6, column 17): 'bob'" in screen.read_until_quiet(WAIT)


def test_3270_every_attention_key(screen):
    # The demo host names each key it has no use for; PF3 ends the session, so it comes last.
    keys = ["PF%d" % n for n in range(1, 25) if n != 3] + ["PA1", "PA2", "PA3"]
    for key in keys:
        screen.send(key=key)
        lines = until(screen, BOTTOM_ROW)
        assert "  %s has no use here: ENTER sends, PF3 ends." % key in lines, key
    screen.send(key="CLEAR")
    assert INVITATION in until(screen, BOTTOM_ROW)
    screen.send(key="PF3")
    assert list(screen)[-1] == " Goodbye from the zel demo host."


# ---------------------------------------------------------------- errors


def test_error_classes():
    assert issubclass(zel.Error, OSError)
    for cls in (zel.Timeout, zel.Closed, zel.Refused, zel.SendError):
        assert issubclass(cls, zel.Error)


def test_refused_connect_raises_connection_refused_error():
    port = harness.closed_port()
    with pytest.raises(ConnectionRefusedError) as raised:
        zel.telnet(LOOPBACK, port)
    assert raised.value.errno == errno.ECONNREFUSED and str(port) in str(raised.value)
    with pytest.raises(ConnectionRefusedError):
        zel.tn3270(LOOPBACK, port)


@pytest.mark.parametrize("reason, expected", [
    (errno.ECONNREFUSED, ConnectionRefusedError),
    (errno.ETIMEDOUT, TimeoutError),
    (errno.ENETUNREACH, OSError),
    (zel.ELOOKUP, zel.Error),
    (zel.ETLS, zel.Error),
    (zel.ECERT, zel.Error),
])
def test_each_reason_of_a_failed_open_gives_its_exception(monkeypatch, reason, expected):
    # A connect that times out takes minutes on loopback; the reason the library reports is
    # faked here, and the exception made from it is checked.
    monkeypatch.setattr(_library, "zelopen", lambda host, port: 0)
    monkeypatch.setattr(_library, "zelquery", lambda handle, query: reason)
    with pytest.raises(expected) as raised:
        zel.telnet("somewhere", 23)
    assert type(raised.value) is expected and raised.value.errno == reason
    assert "somewhere port 23" in str(raised.value)


def test_own_open_failures_raise_zel_error(demo, tls_ports):
    # 0.0.0.0 is no host to connect to: refused like a name not found, with no lookup made.
    cases = [("0.0.0.0", 23, zel.ELOOKUP, "host name not found"),
             ("tls:127.0.0.1", demo["line"], zel.ETLS, "no TLS handshake"),
             ("tls:127.0.0.1", tls_ports["unknownca"], zel.ECERT, "certificate was rejected")]
    for host, port, reason, message in cases:
        with pytest.raises(zel.Error) as raised:
            zel.telnet(host, port)
        assert raised.value.errno == reason and message in str(raised.value), host


def test_tls_session(tls_ports):
    with zel.telnet("tls:127.0.0.1", tls_ports["good"]) as session:
        assert session.read_until_quiet(WAIT) == GREETING
        session.send("echo over TLS")
        assert until(session, "over TLS")[-1] == "over TLS"


def test_arguments_refused_before_the_library(demo):
    for call in (lambda: zel.telnet(LOOPBACK, 70000), lambda: zel.telnet(LOOPBACK, -1),
                 lambda: zel.tn3270(LOOPBACK, demo["3270"], 6),
                 lambda: zel.tn3270(LOOPBACK, demo["3270"], 1)):
        with pytest.raises(ValueError):
            call()


def test_refused_requests(line, screen):
    with pytest.raises(zel.Refused):
        screen.send("\u65e5\u672c")  # no such characters in code page 037
    with pytest.raises(zel.Refused):
        line.command("FOO")
    for call in (line.screen, lambda: line.cursor, lambda: line.size):
        with pytest.raises(zel.Refused):
            call()
    with pytest.raises(ValueError):
        screen.send(key="PF25")
    with pytest.raises(ValueError):
        line.send("x", key="PF1")


def test_send_to_a_reset_connection_raises_send_error():
    with RstHost() as host:
        with zel.telnet(LOOPBACK, host.port) as session:
            host.accept_and_reset()
            assert session.readline(WAIT) == "hello"
            assert session.readline(WAIT) == zel.EVENT + "E%d" % errno.ECONNRESET
            with pytest.raises(zel.Closed):
                session.readline(WAIT)
            with pytest.raises(zel.SendError) as raised:
                session.send("too late")
            assert raised.value.errno == errno.EPIPE
            with pytest.raises(zel.SendError):
                session.command("NOP")


# ---------------------------------------------------------------- timeouts


def test_readline_times_out(line):
    line.read_until_quiet(WAIT)
    for timeout in (0.3, 0.05):
        started = time.monotonic()
        with pytest.raises(zel.Timeout):
            line.readline(timeout)
        assert timeout <= time.monotonic() - started < timeout + 2
    started = time.monotonic()
    with pytest.raises(zel.Timeout):
        line.readline(0)
    assert time.monotonic() - started < 0.5
    # After timeouts, lines still come, none lost.
    line.send("echo after")
    assert until(line, "after")[-1] == "after"


def test_read_until_quiet_times_out_with_what_it_read(line):
    line.read_until_quiet(WAIT)
    line.send("list 5")
    # The quiet marker comes a second after the last line: not within 0.5 s.
    with pytest.raises(zel.Timeout) as raised:
        line.read_until_quiet(0.5)
    assert [unmarked(text) for text in raised.value.lines if "line " in text] == [
        "line %d of 5: the quick brown fox jumps over the lazy dog" % n for n in range(1, 6)]


def test_a_line_that_comes_during_a_timed_wait_is_read(line):
    line.read_until_quiet(WAIT)
    threading.Timer(0.3, line.send, ["echo late"]).start()
    assert until(line, "late", timeout=5)[-1] == "late"


# ---------------------------------------------------------------- threads


def test_threads_reading_and_sending_at_once(line):
    line.read_until_quiet(WAIT)
    senders, per_sender, readers = 4, 40, 3
    received = [[] for _ in range(readers)]
    failures = []

    def send(index):
        try:
            for n in range(per_sender):
                line.send("echo t%d-%d" % (index, n))
        except Exception as error:  # noqa: BLE001 - reported by the main thread
            failures.append(error)

    def read(index):
        try:
            for text in line:
                received[index].append(unmarked(text))
        except Exception as error:  # noqa: BLE001
            failures.append(error)

    reading = [threading.Thread(target=read, args=(i,)) for i in range(readers)]
    sending = [threading.Thread(target=send, args=(i,)) for i in range(senders)]
    for thread in reading + sending:
        thread.start()
    for thread in sending:
        thread.join(WAIT)
    line.send("bye")
    for thread in reading:
        thread.join(WAIT)
    assert not any(thread.is_alive() for thread in reading + sending)
    assert failures == []
    # Each line went to exactly one reader, and every answer came.
    everything = [text for lines in received for text in lines]
    answers = sorted(text for text in everything if text.startswith("t"))
    assert answers == sorted("t%d-%d" % (i, n) for i in range(senders) for n in range(per_sender))
    assert everything.count("goodbye") == 1


@pytest.mark.parametrize("timeout", [None, 30.0])
def test_close_wakes_a_blocked_reader(line, timeout):
    line.read_until_quiet(WAIT)
    outcome = []
    ticks = []

    def read():
        started = time.monotonic()
        try:
            outcome.append(line.readline(timeout))
        except zel.Error as error:
            outcome.append(error)
        outcome.append(time.monotonic() - started)

    reader = threading.Thread(target=read)
    reader.start()
    # The reader holds no GIL while it waits: this thread runs on.
    deadline = time.monotonic() + 0.3
    while time.monotonic() < deadline:
        ticks.append(1)
        time.sleep(0.001)
    assert reader.is_alive() and len(ticks) > 10
    line.close()
    reader.join(WAIT)
    assert not reader.is_alive()
    assert isinstance(outcome[0], zel.Closed) and outcome[1] < 5


def test_close_from_another_thread_ends_iteration(line):
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(line))
    reader.start()
    time.sleep(0.3)
    line.close()
    reader.join(WAIT)
    assert not reader.is_alive() and lines[:2] == GREETING[:2]


# ---------------------------------------------------------------- documentation and loading


def test_help_shows_the_docstrings():
    text = pydoc.render_doc(zel.Session, renderer=pydoc.plaintext)
    for name in ("readline", "read_until_quiet", "send", "screen", "cursor", "size", "set",
                 "get", "command", "peer", "zel.Timeout", "zel.Closed"):
        assert name in text, name
    assert "ZEL_LIBRARY" in zel.__doc__
    assert os.path.exists(os.path.join(os.path.dirname(zel.__file__), "py.typed"))


def test_import_without_the_library_says_how_to_mend_it():
    environment = dict(os.environ, ZEL_LIBRARY="/nonexistent/libzel.so",
                       PYTHONPATH=os.path.join(TOP, "python"))
    done = subprocess.run([sys.executable, "-c", "import zel"], capture_output=True, text=True,
                          env=environment, timeout=WAIT)
    assert done.returncode != 0
    assert "ImportError" in done.stderr and "ZEL_LIBRARY" in done.stderr


def test_the_library_named_by_zel_library_is_loaded():
    assert os.path.samefile(zel.library_path, os.environ["ZEL_LIBRARY"])


# ---------------------------------------------------------------- the examples


def run_example(name, *arguments):
    environment = dict(os.environ, PYTHONPATH=os.path.join(TOP, "python"))
    done = subprocess.run([sys.executable, os.path.join(TOP, "examples", "python", name),
                           *map(str, arguments)], capture_output=True, text=True,
                          env=environment, timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout.splitlines()


def test_example_linemode(demo):
    output = run_example("linemode.py", LOOPBACK, demo["line"])
    assert output[0] == "-- connected to 127.0.0.1 port %d" % demo["line"]
    for expected in ("<< Welcome to the zel demo host.", "<< [zeldemo: yes, I am here]",
                     "<< hello from Python", "<< goodbye", "-- closed"):
        assert expected in output
    assert output[-1] == "-- closed"
    assert any(text.startswith("<< the time is ") for text in output)


def test_example_tn3270(demo):
    output = run_example("tn3270.py", LOOPBACK, demo["3270"], 3)
    assert "<<   Terminal type: IBM-3278-3, 32 rows of 80 columns" in output
    assert "-- screen of 32 rows of 80 columns, cursor at (6, 17)" in output
    assert "||   In Userid field (row 6, column 17): 'zeluser'" in output
    assert output[-2:] == ["<<  Goodbye from the zel demo host.", "-- closed"]


def test_example_usage():
    done = subprocess.run([sys.executable, os.path.join(TOP, "examples", "python",
                                                        "linemode.py")],
                          capture_output=True, text=True, timeout=WAIT,
                          env=dict(os.environ, PYTHONPATH=os.path.join(TOP, "python")))
    assert done.returncode == 2 and done.stdout.startswith("usage:")


def test_example_of_the_manual_page(demo, tmp_path):
    # The program of zel-python(7)'s EXAMPLES, as the reader sees it, and the output it shows.
    sys.path.insert(0, os.path.join(TOP, "man"))
    import page_example

    page = os.path.join(TOP, "man", "zel-python.7")
    program = tmp_path / "prog.py"
    program.write_text(page_example.example_text(page))
    with open(page) as text:
        blocks = text.read().split(".SH EXAMPLES")[1].split(".EX\n")
    shown = page_example.unescape(blocks[2].split(".EE\n")[0], page).splitlines()
    environment = dict(os.environ, PYTHONPATH=os.path.join(TOP, "python"))
    done = subprocess.run([sys.executable, str(program), LOOPBACK, str(demo["line"])],
                          capture_output=True, text=True, env=environment, timeout=60)
    assert done.returncode == 0, done.stderr
    assert [row.rstrip() for row in done.stdout.splitlines()] == shown


def test_example_of_the_readme(demo):
    # The README's Python block, run against the demo host's port instead of 2323.
    with open(os.path.join(TOP, "README.md")) as readme:
        program = readme.read().split("```python\n")[1].split("```")[0]
    assert "2323" in program
    program = program.replace("2323", str(demo["line"]))
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=os.path.join(TOP, "python")),
                          timeout=60)
    assert done.returncode == 0, done.stderr
    output = done.stdout.splitlines()
    assert output[0] == repr(GREETING)
    assert output[1:4] == ["echo hello", "hello", "zeldemo> "]
