"""Threads: readers and senders at once, and closes under blocked readers."""
import signal
import threading
import time

import pytest

import zel

from conftest import GREETING, WAIT, unmarked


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


class Interrupted(Exception):
    pass


def test_a_signal_reaches_the_main_thread_blocked_in_readline(line):
    # Python runs signal handlers on the main thread, between its own steps: a reader there
    # must come back from the library now and then for Ctrl-C to work while no line comes.
    line.read_until_quiet(WAIT)

    def interrupt(signum, frame):
        raise Interrupted()

    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        started = time.monotonic()
        with pytest.raises(Interrupted):
            line.readline()
        assert time.monotonic() - started < 2
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    # The reader's lock was given back: the session reads on.
    line.send("echo still here")
    assert "still here" in [unmarked(text) for text in line.read_until_quiet(WAIT)]


def test_timeouts_on_other_threads(line):
    line.read_until_quiet(WAIT)
    outcome = []

    def read():
        started = time.monotonic()
        try:
            line.readline(0.3)
        except zel.Timeout:
            outcome.append(time.monotonic() - started)

    reader = threading.Thread(target=read)
    reader.start()
    reader.join(WAIT)
    assert len(outcome) == 1 and 0.3 <= outcome[0] < 2.3
