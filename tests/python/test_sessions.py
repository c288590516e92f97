"""Sessions of both modes against the demo host: conversations, iteration, the screen, keys,
timeouts."""
import ctypes
import threading
import time

import pytest

import zel
from zel import _library

from conftest import BOTTOM_ROW, GREETING, INVITATION, LOOPBACK, WAIT, unmarked, until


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


# The screen of each model that the demo host paints on (Erase/Write Alternate).
SIZES = {2: (24, 80), 3: (32, 80), 4: (43, 80), 5: (27, 132)}


@pytest.mark.parametrize("model", sorted(SIZES))
def test_3270_first_screen_of_each_model(demo, model):
    rows, columns = SIZES[model]
    with zel.tn3270(LOOPBACK, demo["3270"], model) as session:
        lines = session.read_until_quiet(WAIT)
        assert lines[0] == "  ZEL DEMO HOST"
        # The demo host offers TN3270E: the device type ends in -E, and the LU is its own.
        assert "  Terminal type: IBM-3278-%d-E, %d rows of %d columns" % (model, rows,
                                                                           columns) in lines
        assert "  LU: ZELLU001 (TN3270E)" in lines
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


def test_attn_and_sysreq_reach_the_demo_host(screen):
    # The demo host offers TN3270E with the SYSREQ function: SYSREQ goes as IAC AO.
    for key, command in (("ATTN", "IP"), ("SYSREQ", "AO")):
        screen.send(key=key)
        assert "  %s arrived (telnet IAC %s)." % (key, command) in until(screen, BOTTOM_ROW)
    with pytest.raises(ValueError):
        screen.send("text", key="ATTN")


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


@pytest.fixture(params=["zelanswer", "line by line"])
def answers(request, monkeypatch):
    """read_until_quiet both ways: with zelanswer, and a line at a time as with a libzel that
    lacks it."""
    if request.param == "line by line":
        monkeypatch.setattr(_library, "zelanswer", None)
    return request.param


def test_read_until_quiet_takes_an_answer_longer_than_the_librarys_queue(line, answers):
    line.read_until_quiet(WAIT)
    # About 130 KB before the host falls silent: twice what the library queues.
    line.send("list 2000")
    lines = [unmarked(text) for text in line.read_until_quiet(WAIT)]
    assert lines[1:2001] == ["line %d of 2000: the quick brown fox jumps over the lazy dog" % n
                             for n in range(1, 2001)]
    assert lines[2001:] == GREETING[2:]
    line.send("echo next")
    assert line.read_until_quiet(WAIT)[1:] == ["next"] + GREETING[2:]


def test_read_until_quiet_times_out_with_what_it_read(line, answers):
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


def test_handles_above_two_to_the_31_reach_the_library():
    # A slot's generation fills the handle's upper 16 bits, so after enough reuse handles pass
    # 2**31, beyond what ctypes takes as a C int. One the library does not know gets its
    # "nothing" results, not a ctypes error.
    session = object.__new__(zel.Session)
    session.__dict__.update(host="nowhere", port=0, model=2, _handle=0xFFFF0001,
                            _argument=ctypes.c_uint32(0xFFFF0001), _reading=threading.Lock(),
                            _buffer=ctypes.create_string_buffer(16))
    with pytest.raises(zel.Closed):
        session.readline(0.01)
    with pytest.raises(zel.Refused):
        session.screen()
    assert session.peer == ("", 0)
    session.close()
    assert session.closed
