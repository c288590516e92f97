"""Settings (Session.set, Session.get), the turns they make fast, and the 3270 keyboard."""
import socket
import subprocess
import sys
import threading
import time

import pytest

import zel

from conftest import BOTTOM_ROW, GREETING, LOOPBACK, WAIT, python_environment, unmarked


def test_settings_of_both_modes(line, screen):
    assert line.get("quiet") == "1000" and line.get("prompt") == ""
    line.set("quiet", 250)
    line.set("prompt", r"zeldemo> $")
    assert line.get("quiet") == "250" and line.get("prompt") == "zeldemo> $"
    assert screen.get("ready") == "quiet" and screen.get("lockwait") == "-1"
    screen.set("ready", "unlock")
    screen.set("lockwait", "5000")
    assert screen.get("ready") == "unlock" and screen.get("lockwait") == "5000"
    assert screen.get("keyboard") == "unlocked"
    # Refused, and nothing changed: unknown names, names of the other mode, values out of
    # range, the read-only keyboard.
    for session, name, value in [(line, "nonsense", "1"), (line, "ready", "unlock"),
                                 (line, "quiet", "0"), (line, "quiet", "60001"),
                                 (line, "prompt", "("), (screen, "prompt", "x"),
                                 (screen, "ready", "soon"), (screen, "keyboard", "unlocked")]:
        with pytest.raises(zel.Refused):
            session.set(name, value)
    assert line.get("quiet") == "250" and line.get("prompt") == "zeldemo> $"
    assert screen.get("ready") == "unlock"
    for session, name in [(line, "nonsense"), (line, "keyboard"), (screen, "prompt")]:
        with pytest.raises(zel.Refused):
            session.get(name)


def test_quiet_setting_shortens_the_wait_for_the_marker(line):
    line.set("quiet", 100)
    assert line.read_until_quiet(WAIT) == GREETING
    line.send("echo quick")
    started = time.monotonic()
    assert "quick" in [unmarked(text) for text in line.read_until_quiet(WAIT)]
    assert time.monotonic() - started < 0.9  # the default would take a second at least


class PromptHost:
    """A line-mode host on loopback that shows "$ " after its greeting and after the answer to
    each line, with nothing after the prompt (no GA), as hosts that suppress go-ahead do."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind((LOOPBACK, 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        self.listener.settimeout(WAIT)
        connection, _ = self.listener.accept()
        with connection:
            connection.sendall(b"hello\r\n$ ")
            for line in connection.makefile("rb"):
                connection.sendall(b"you said " + line.strip() + b"\r\n$ ")

    def close(self):
        self.listener.close()


def test_prompt_setting_ends_each_turn_at_the_prompt():
    host = PromptHost()
    try:
        with zel.telnet(LOOPBACK, host.port) as session:
            session.set("prompt", r"\$ $")
            started = time.monotonic()
            assert session.read_until_quiet(WAIT) == ["hello", "$ "]
            for n in range(5):
                session.send("turn %d" % n)
                assert session.read_until_quiet(WAIT) == ["you said turn %d" % n, "$ "]
            # Six turns; without the prompt each would wait a second for the silence.
            assert time.monotonic() - started < 3
    finally:
        host.close()


def test_prompt_setting_with_the_demo_host_whose_prompt_a_ga_follows(line):
    line.set("prompt", r"zeldemo> $")
    started = time.monotonic()
    assert line.read_until_quiet(WAIT) == GREETING
    for n in range(5):
        line.send("echo turn %d" % n)
        lines = [unmarked(text) for text in line.read_until_quiet(WAIT)]
        assert lines == ["echo turn %d" % n, "turn %d" % n, "zeldemo> ", zel.EVENT + "GA"]
    assert time.monotonic() - started < 3


def test_ready_unlock_ends_each_3270_turn_when_the_keyboard_unlocks(screen):
    screen.set("ready", "unlock")
    started = time.monotonic()
    for n in range(5):
        screen.send("user%d" % n)
        lines = screen.read_until_quiet(WAIT)
        assert "  In Userid field (row 6, column 17): 'user%d'" % n in lines
        assert lines[-1] == BOTTOM_ROW
    assert time.monotonic() - started < 2.5
    assert screen.get("keyboard") == "unlocked"


def test_reset_unlocks_and_sends_nothing(screen):
    screen.send(key="RESET")
    assert screen.get("keyboard") == "unlocked"
    with pytest.raises(ValueError):
        screen.send("text", key="RESET")
    # The host saw no key: it answers the next ENTER as the first.
    screen.send("after")
    assert "  In Userid field (row 6, column 17): 'after'" in screen.read_until_quiet(WAIT)


def test_zel_set_in_the_environment_applies_at_every_open(demo):
    program = ("import sys, zel\n"
               "with zel.telnet(sys.argv[1], int(sys.argv[2])) as s:\n"
               "    print(s.get('quiet'), s.get('prompt'))\n")
    environment = python_environment(ZEL_SET="quiet=300;prompt=zeldemo> $;ready=unlock")
    done = subprocess.run([sys.executable, "-c", program, LOOPBACK, str(demo["line"])],
                          capture_output=True, text=True, env=environment, timeout=WAIT)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "300 zeldemo> $\n"
