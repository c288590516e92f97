"""tzel as a user runs it: its arguments, messages and exit status, and a session with a scripted
host that records what tzel sends."""

import errno
import os
import stat
import subprocess
import tempfile
import time
import unittest

from harness import (DO, IAC, LOOPBACK, QUIET, SB, SE, STATUS, TTYPE, TZEL, WAIT_SECONDS, WILL,
                     WONT, ScriptedHost, Tzel, closed_port)

EOR = 239  # IAC EOR ends a 3270 record

SYNTAX = (b"syntax:   TZEL  [ --trace file ]  [ --quiet ms ]  [ --prompt regex | --ready mode ]  "
          b"hostname  [ port | - ]  [ 3270-model ]\n")
OPEN_FAILED = b"\x1dzelopen failed\n"
# Nothing listens on this loopback address, on port 23 or any other.
UNUSED_ADDRESS = "127.0.0.3"


def run(*args):
    done = subprocess.run([TZEL, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=WAIT_SECONDS)
    return done.stdout, done.returncode


def run_with_reason(*args):
    done = subprocess.run([TZEL, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=WAIT_SECONDS)
    return done.stdout, done.stderr.decode(), done.returncode


def ebcdic(text):
    return text.encode("cp037")


def without_quiet_markers(lines):
    return [line for line in lines if line != b"\x04"]


class Arguments(unittest.TestCase):
    def test_arguments_that_end_before_a_session(self):
        refused = str(closed_port())
        connection_refused = "tzel: cannot open %s port %s: Connection refused\n" % (LOOPBACK,
                                                                                    refused)
        on_port_23_refused = "tzel: cannot open %s port 23: Connection refused\n" % UNUSED_ADDRESS
        cases = [
            ("no arguments", (), SYNTAX, "", 1),
            ("four arguments", ("host", "23", "2", "x"), SYNTAX, "tzel: too many arguments", 1),
            ("an option tzel does not know", ("--foo",), SYNTAX, "tzel: unknown option '--foo'", 1),
            ("an option after the host", (LOOPBACK, "-x"), SYNTAX, "tzel: unknown option '-x'",
             1),
            ("a dash for the host", ("-",), SYNTAX, "tzel: unknown option '-'", 1),
            ("trace without a file", ("--trace",), SYNTAX, "tzel: --trace needs a file", 1),
            ("trace file but no host", ("--trace", "/nonexistent/trace"), SYNTAX, "", 1),
            ("quiet without a value", (LOOPBACK, "--quiet"), SYNTAX,
             "tzel: --quiet needs a value", 1),
            ("ready in a line-mode session", ("--ready", "unlock", LOOPBACK, refused), SYNTAX,
             "tzel: --ready is for 3270 sessions", 1),
            ("prompt in a 3270 session", (LOOPBACK, refused, "2", "--prompt", "> $"), SYNTAX,
             "tzel: --prompt is for line-mode sessions", 1),
            ("refused connection", (LOOPBACK, refused), OPEN_FAILED, connection_refused, 2),
            # An address no host can have fails as a failed lookup does, with no query sent off
            # the machine.
            ("no such host", ("0.0.0.0",), OPEN_FAILED,
             "tzel: cannot open 0.0.0.0 port 23: host name not found\n", 2),
            ("refused 3270 connection, model 0x3 taken", (LOOPBACK, refused, "0x3"),
             OPEN_FAILED, connection_refused, 2),
            ("port out of range", (LOOPBACK, "70000"), OPEN_FAILED,
             "tzel: cannot open %s port 70000: port out of range (1 to 65535)\n" % LOOPBACK, 2),
            ("model 7 refused", (LOOPBACK, refused, "7"),
             b"\x1dmodel parameter '7' ignored \n" + OPEN_FAILED, connection_refused, 2),
            ("model 010 is octal 8", (LOOPBACK, refused, "010"),
             b"\x1dmodel parameter '010' ignored \n" + OPEN_FAILED, connection_refused, 2),
            ("model of letters", (LOOPBACK, refused, "three"),
             b"\x1dmodel parameter 'three' ignored \n" + OPEN_FAILED, connection_refused, 2),
            ("port of letters", (UNUSED_ADDRESS, "abc"),
             b"\x1dport parameter 'abc' ignored \n" + OPEN_FAILED, on_port_23_refused, 2),
            ("port 0", (UNUSED_ADDRESS, "0"),
             b"\x1dport parameter '0' ignored \n" + OPEN_FAILED, on_port_23_refused, 2),
        ]
        for name, args, output, reason, status in cases:
            with self.subTest(name):
                out, err, code = run_with_reason(*args)
                self.assertEqual((out, code), (output, status))
                self.assertTrue(err.startswith(reason), "stderr: %r" % err)

    def test_help_and_version(self):
        for option in ("-h", "--help"):
            with self.subTest(option):
                output, status = run(option)
                self.assertEqual(status, 0)
                # The arguments, the marker bytes, the keys and how to end are all explained.
                for topic in (b"hostname [ port | - ] [ 3270-model ]", b"--trace file", b"0x04",
                              b"0x05", b"0x06", b"0x1D", b"\\pf3", b"F1 to F12",
                              b"an empty line", b"Exit status", b"--quiet ms", b"--prompt re",
                              b"--ready mode", b"ZEL_SET", b"\\reset"):
                    self.assertIn(topic, output)
        for option in ("-V", "--version"):
            with self.subTest(option):
                output, status = run(option)
                self.assertRegex(output, rb"^tzel \d+\.\d+\.\d+\n$")
                self.assertEqual(status, 0)

    def test_no_port_dash_and_letters_all_reach_port_23(self):
        # A loopback address of its own, so that no other test's host can sit on port 23.
        address = "127.0.0.2"
        for args, message in [((), b""), (("-",), b""),
                              (("abc",), b"\x1dport parameter 'abc' ignored \n")]:
            with self.subTest(args=args):
                try:
                    host = ScriptedHost(address, 23)
                except OSError as error:
                    if error.errno == errno.EACCES:
                        self.fail("binding port 23 needs root, as the suite runs in CI")
                    raise
                with host, Tzel(address, *args) as tzel:
                    host.accept()
                    first = tzel.line()
                    if message:
                        # The message has its own line end, so it is a line of its own.
                        self.assertEqual(first + b"\n", message)
                        first = tzel.line()
                    self.assertIn(first, (b"\x1dstdin ready", b"\x1dstdout ready"))
                    tzel.end_input()
                    self.assertEqual(tzel.wait(), 0)


class Session(unittest.TestCase):
    def start(self, *extra):
        host = ScriptedHost()
        self.addCleanup(host.__exit__)
        tzel = Tzel(LOOPBACK, str(host.port), *extra)
        self.addCleanup(tzel.__exit__)
        host.accept()
        return host, tzel

    def test_lines_both_ways_and_an_empty_line_ends(self):
        host, tzel = self.start()
        self.assertEqual(sorted([tzel.line(), tzel.line()]),
                         [b"\x1dstdin ready", b"\x1dstdout ready"])

        host.send(b"hello\r\n")
        tzel.until(b"hello")
        tzel.type("abc")
        host.wait_for(b"abc\r\n")
        # A line from a file with CR LF line ends goes out with one CR LF, not two.
        tzel.type(b"crlf\r")
        self.assertNotIn(b"crlf\r\r\n", host.wait_for(b"crlf\r\n"))

        host.send(bytes([IAC, 246]))
        tzel.until(b"\x05AYT")
        host.send(b"x" * 300 + b"\r\n")
        self.assertEqual(without_quiet_markers(tzel.until(b"x" * 44)), [b"x" * 256, b"x" * 44])

        # The longest line the library delivers: an echo mark and 256 bytes.
        # The host offers to echo; once tzel has printed the line behind the offer, the offer
        # has been taken, and the next line typed owes an echo mark.
        host.send(bytes([IAC, WILL, 1]) + b"sync\r\n")
        tzel.until(b"sync")
        tzel.type("e")
        host.wait_for(b"e\r\n")
        host.send(b"y" * 256 + b"\r\n")
        tzel.until(b"\x06" + b"y" * 256)

        # Typed lines of any length go out whole.
        long_line = bytes(ord("a") + i % 26 for i in range(100000))
        tzel.type(long_line)
        host.wait_for(long_line + b"\r\n")

        before = len(host.received)
        tzel.type("")
        host.wait_closed()
        self.assertEqual(bytes(host.received[before:]), b"\r\n")
        self.assertEqual(tzel.wait(), 0)
        everything = tzel.seen + tzel.rest()
        self.assertNotIn(b"\x1dzelgets error", everything)
        self.assertNotIn(b"\x1dzelputs error", everything)
        self.assertNotIn(b"\x1dpress ENTER to finish", everything)

    def test_host_closing_prints_the_rest_then_asks_for_enter(self):
        host, tzel = self.start()
        host.send(b"one\r\ntwo")
        host.close()
        lines = without_quiet_markers(tzel.until(b"\x1dpress ENTER to finish"))
        self.assertEqual([line for line in lines if not line.startswith(STATUS)],
                         [b"one", b"two"])
        tzel.type("")
        self.assertEqual(tzel.wait(), 0)
        # The input loop's greeting may come at any point; nothing else follows.
        self.assertEqual([line for line in tzel.rest() if line != b"\x1dstdin ready"], [])

    def test_end_of_input_waits_for_the_answer_then_closes(self):
        host, tzel = self.start()
        tzel.type("question")
        tzel.end_input()
        host.wait_for(b"question\r\n")
        # The answer comes late; tzel's input has long ended, and still it is printed, followed
        # by the quiet second that ends the host's turn.
        time.sleep(0.5)
        host.send(b"answer\r\n")
        host.wait_closed()
        self.assertEqual(tzel.wait(), 0)
        lines = tzel.rest()
        self.assertIn(b"answer", lines)
        self.assertEqual(lines[-1], b"\x04")
        self.assertNotIn(b"\x1dpress ENTER to finish", tzel.seen)

    def test_piped_lines_wait_for_a_slow_greeting_and_for_each_answer(self):
        host, tzel = self.start()
        tzel.type("alice")
        tzel.type("secret")
        # The host greets after two seconds, as a telnet server that looks up the caller's name
        # does: nothing typed may reach it before its greeting and the silence after it.
        time.sleep(2)
        self.assertNotIn(b"alice", bytes(host.received))
        host.send(b"Welcome\r\nlogin: ")
        greeted = time.monotonic()
        host.wait_for(b"alice\r\n")
        self.assertGreater(time.monotonic() - greeted, 0.8, "sent before the host fell quiet")
        # The next line waits for the answer to this one.
        time.sleep(0.5)
        self.assertNotIn(b"secret", bytes(host.received))
        host.send(b"Password: ")
        host.wait_for(b"secret\r\n")
        tzel.end_input()
        host.send(b"\r\nhello alice\r\n$ ")
        host.wait_closed()
        self.assertEqual(tzel.wait(), 0)
        self.assertIn(b"hello alice", tzel.seen + tzel.rest())

    def test_end_of_input_with_a_silent_host_closes_in_the_end(self):
        host, tzel = self.start()
        tzel.until(b"\x1dstdin ready")
        tzel.end_input()
        # A host that never answers gives no quiet marker: tzel gives up waiting after a while.
        host.wait_closed(timeout=WAIT_SECONDS)
        self.assertEqual(tzel.wait(), 0)
        self.assertNotIn(b"\x1dpress ENTER to finish", tzel.seen + tzel.rest())

    def test_trace_option_records_the_session_in_a_private_file(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        path = os.path.join(folder.name, "trace")
        host = ScriptedHost()
        self.addCleanup(host.__exit__)
        with Tzel("--trace", path, LOOPBACK, str(host.port)) as tzel:
            host.accept()
            host.send(b"hello\r\n")
            tzel.until(b"hello")
            tzel.type("pw")
            host.wait_for(b"pw\r\n")
            tzel.end_input()
            self.assertEqual(tzel.wait(), 0)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        with open(path, "rb") as f:
            first, *records = f.read().split(b"\n")
        self.assertIn(b"passwords", first)
        heads = [record.split(b" ", 2)[2] for record in records if record.startswith(b"#")]
        self.assertRegex(heads[0], rb"^open 127\.0\.0\.1 \(127\.0\.0\.1 port \d+\), line mode")
        for wanted in [b'line "hello"', b"send 4 bytes", b"end: closed by caller"]:
            self.assertIn(wanted, heads)
        self.assertTrue(any(b"|pw..|" in record for record in records))

    def test_prompt_option_ends_the_turn_at_the_prompt(self):
        # The silence is a minute: only the prompt can bring the quiet marker in time, and it
        # comes once.
        host, tzel = self.start("--quiet", "60000", "--prompt", "ready> $")
        host.send(b"answer\r\nready> ")
        lines = [line for line in tzel.until(QUIET) if not line.startswith(STATUS)]
        self.assertEqual(lines, [b"answer", b"ready> ", QUIET])
        host.send(b"more\r\n")
        # tzel's own status lines may come in between, later on a slow (sanitized) build.
        line = tzel.line()
        while line.startswith(STATUS):
            line = tzel.line()
        self.assertEqual(line, b"more")

    def test_quiet_option_sets_the_silence(self):
        host, tzel = self.start("--quiet", "100")
        tzel.until(b"\x1dstdout ready")
        host.send(b"x\r\n")
        tzel.until(b"x")
        started = time.monotonic()
        tzel.until(QUIET)
        # A tenth of a second, not the second it would be without the option.
        self.assertLess(time.monotonic() - started, 0.8)

    def test_a_setting_the_library_refuses_ends_tzel(self):
        cases = [
            ((), ("--quiet", "0"), "tzel: --quiet '0' refused"),
            ((), ("--quiet", "60001"), "tzel: --quiet '60001' refused"),
            ((), ("--prompt", "("), "tzel: --prompt '(' refused"),
            (("2",), ("--ready", "fast"), "tzel: --ready 'fast' refused"),
        ]
        for model, options, reason in cases:
            with self.subTest(options=options), ScriptedHost() as host:
                out, err, code = run_with_reason(*options, LOOPBACK, str(host.port), *model)
                self.assertEqual((out, code), (SYNTAX, 1))
                self.assertTrue(err.startswith(reason), "stderr: %r" % err)

    def test_a_line_typed_on_a_locked_keyboard_is_not_sent_until_reset(self):
        # Typed at a terminal into a 3270 session: after ENTER the keyboard stays locked while
        # the host does not answer; tzel says so instead of sending, and \\reset unlocks it. The
        # host's one screen, unformatted, says HI and restores the keyboard.
        host = ScriptedHost()
        self.addCleanup(host.__exit__)
        tzel = Tzel(LOOPBACK, str(host.port), "2", terminal_input=True)
        self.addCleanup(tzel.__exit__)
        host.accept()
        host.send(bytes([0xF5, 0xC3, 0xC8, 0xC9, IAC, EOR]))
        tzel.until(QUIET)  # after the silence: the keyboard takes the first key
        tzel.type("one")
        host.wait_for(ebcdic("one") + bytes([IAC, EOR]))
        tzel.type("two")
        tzel.until(b"\x1dkeyboard locked: not sent (wait for the host, or \\reset)")
        tzel.type("\\reset")
        tzel.type("three")
        received = host.wait_for(ebcdic("three") + bytes([IAC, EOR]))
        self.assertNotIn(ebcdic("two"), received)
        # The second record carries the screen as it stood: the first line's text, then this.
        self.assertIn(ebcdic("onethree") + bytes([IAC, EOR]), received)
        # RESET went to the library whole (2 bytes, 2 sent), or tzel would have said so first.
        self.assertNotIn(b"\x1dzelputs error", tzel.seen)

    def test_model_7_is_reported_and_opens_a_line_mode_session(self):
        host, tzel = self.start("7")
        self.assertEqual(tzel.line(), b"\x1dmodel parameter '7' ignored ")
        # A line-mode session refuses the terminal-type option a 3270 session would accept.
        host.send(bytes([IAC, DO, TTYPE]))
        host.wait_for(bytes([IAC, WONT, TTYPE]))

    def test_model_0x3_opens_a_3270_session_of_model_3(self):
        host, tzel = self.start("0x3")
        host.send(bytes([IAC, DO, TTYPE]))
        host.wait_for(bytes([IAC, WILL, TTYPE]))
        host.send(bytes([IAC, SB, TTYPE, 1, IAC, SE]))
        host.wait_for(bytes([IAC, SB, TTYPE, 0]) + b"IBM-3278-3" + bytes([IAC, SE]))
        self.assertNotIn(b"\x1dmodel parameter '0x3' ignored ", tzel.seen)


if __name__ == "__main__":
    unittest.main()
