"""tzel against the project's demo host, in line mode and in 3270 mode, as a newcomer uses it."""

import os
import re
import tempfile
import unittest

from harness import LOOPBACK, QUIET, Tzel, demo_host

PRESS_ENTER = b"\x1dpress ENTER to finish"


class LineMode(unittest.TestCase):
    def test_a_conversation_with_the_demo_shell(self):
        with demo_host() as (ports, _), Tzel(LOOPBACK, str(ports["line"])) as tzel:
            # The prompt has no line end: it arrives as a line when the host goes quiet (or sends
            # GA behind it), followed by the GA event.
            tzel.until(b"zeldemo> ")
            tzel.until(b"\x05GA")

            tzel.type("echo hello demo")
            tzel.until(b"hello demo")

            tzel.type("list")
            numbered = [line for line in tzel.until(lambda l: l.startswith(b"line 200 of 200"))
                        if re.match(rb"line \d+ of 200: ", line)]
            self.assertEqual([int(line.split()[1]) for line in numbered], list(range(1, 201)))

            tzel.type("ayt")
            tzel.until(b"\x05AYT")

            tzel.type("bye")
            tzel.until(b"goodbye")
            tzel.until(PRESS_ENTER)
            tzel.type("")
            self.assertEqual(tzel.wait(), 0)

    def test_echoed_lines_carry_the_echo_mark(self):
        # --echo: the demo echoes unless the client refuses, whether or not tzel's library
        # answers the offer to echo.
        with demo_host("--echo") as (ports, _), Tzel(LOOPBACK, str(ports["line"])) as tzel:
            tzel.until(b"zeldemo> ")
            tzel.type("echo marked")
            lines = tzel.until(b"marked")
            self.assertIn(b"\x06echo marked", lines)
            self.assertEqual(lines[-1], b"marked")


def trace_notes(path):
    """The notes of a trace file: what the library says of markers and the keyboard."""
    with open(path, "rb") as file:
        return [record.split(b" note ", 1)[1] for record in file.read().split(b"\n")
                if b" note " in record]


class FastTurns(unittest.TestCase):
    """The options try.sh uses: the turn ends when the demo host shows its prompt or restores the
    keyboard, which the trace names as the marker's cause."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.trace = os.path.join(folder.name, "trace")

    # The demo host sends IAC GA right behind its prompt (zel declines suppress-go-ahead), and
    # the library delivers the prompt as a line at the GA, before it looks for the prompt.
    def test_line_mode_prompt(self):
        with demo_host() as (ports, _), Tzel("--trace", self.trace, "--prompt", "zeldemo> $",
                                             LOOPBACK, str(ports["line"])) as tzel:
            tzel.until(b"zeldemo> ")
            tzel.until(QUIET)
            tzel.type("echo fast")
            tzel.until(b"fast")
            tzel.until(QUIET)
            tzel.end_input()
            self.assertEqual(tzel.wait(), 0)
        notes = trace_notes(self.trace)
        self.assertEqual(notes.count(b"marker: prompt"), 2, notes)
        self.assertNotIn(b"marker: silence", notes)

    def test_3270_ready_unlock(self):
        with demo_host() as (ports, _), Tzel("--trace", self.trace, "--ready", "unlock", LOOPBACK,
                                             str(ports["3270"]), "2") as tzel:
            tzel.until(lambda line: b"ENTER=Send" in line)
            tzel.until(QUIET)
            tzel.type("alice")
            tzel.until(b"  In Userid field (row 6, column 17): 'alice'")
            tzel.until(QUIET)
            tzel.end_input()
            self.assertEqual(tzel.wait(), 0)
        notes = trace_notes(self.trace)
        # Each screen restores the keyboard and brings the marker itself, the first one too.
        self.assertEqual(notes.count(b"marker: keyboard restored"), 2, notes)
        self.assertGreaterEqual(notes.count(b"keyboard restored"), 2, notes)


class Piped(unittest.TestCase):
    """A conversation written into tzel's input all at once, as `printf ... | tzel` does."""

    def test_line_mode_answers_arrive_before_tzel_ends(self):
        with demo_host() as (ports, _), Tzel(LOOPBACK, str(ports["line"])) as tzel:
            tzel.type("echo piped line")
            tzel.end_input()
            self.assertEqual(tzel.wait(), 0)
            lines = tzel.rest()
            self.assertIn(b"piped line", lines)
            self.assertEqual(lines[-1], b"\x04")

    def test_3270_lines_wait_for_each_screen(self):
        with demo_host() as (ports, _), Tzel(LOOPBACK, str(ports["3270"]), "2") as tzel:
            # Written before the first screen came: alice must still land in the Userid field,
            # and the named PF3 end the session.
            tzel.type("alice")
            tzel.type("\\pf3")
            tzel.end_input()
            self.assertEqual(tzel.wait(), 0)
            lines = tzel.rest()
            self.assertIn(b"  In Userid field (row 6, column 17): 'alice'", lines)
            self.assertIn(b" Goodbye from the zel demo host.", lines)

    def test_a_refused_3270_line_is_reported_and_the_next_lines_still_go(self):
        # The euro sign is not in code page 037: the library refuses that line whole, and tzel
        # says so on standard error instead of ending the session there.
        with demo_host() as (ports, _), tempfile.TemporaryFile() as errors, \
                Tzel(LOOPBACK, str(ports["3270"]), "2", stderr=errors) as tzel:
            tzel.type("caf\u20ac".encode())
            tzel.type("bob")
            tzel.type("\\pf3")
            tzel.end_input()
            self.assertEqual(tzel.wait(), 0)
            lines = tzel.rest()
            self.assertIn(b"  In Userid field (row 6, column 17): 'bob'", lines)
            self.assertIn(b" Goodbye from the zel demo host.", lines)
            errors.seek(0)
            self.assertIn(b"tzel: line not sent: it holds a character code page 037 lacks",
                          errors.read())


class Mode3270(unittest.TestCase):
    def conversation(self, model, rows, columns):
        with demo_host() as (ports, _), Tzel(LOOPBACK, str(ports["3270"]), model) as tzel:
            # TN3270E: the device type with "-E", and the LU the host made up.
            tzel.until(b"  Terminal type: IBM-3278-%s-E, %d rows of %d columns" %
                       (model.encode()[-1:], rows, columns))
            tzel.until(b"  LU: ZELLU001 (TN3270E)")
            tzel.until(lambda line: b"ENTER=Send" in line)

            # The cursor stands in the Userid field: row 6, column 17; TAB moves to the Password
            # field (row 8, column 17), where typing ends six characters later.
            tzel.type("alice\tsecret")
            address = 7 * columns + 16 + 6
            tzel.until(b"  ENTER with the cursor at Password field (row 8, column 23), address %d."
                       % address)
            tzel.until(b"  In Userid field (row 6, column 17): 'alice'")
            tzel.until(b"  In Password field (row 8, column 17): '******'")

            tzel.type(b"\x1b\xf3")  # PF3
            tzel.until(b" Goodbye from the zel demo host.")
            tzel.until(PRESS_ENTER)
            tzel.type("")
            self.assertEqual(tzel.wait(), 0)

    def test_model_2_logon_screen_enter_and_pf3(self):
        self.conversation("2", 24, 80)

    def test_model_5_has_132_columns(self):
        self.conversation("0x5", 27, 132)

    def test_other_keys_are_named_on_the_screen(self):
        with demo_host() as (ports, _), Tzel(LOOPBACK, str(ports["3270"]), "3") as tzel:
            tzel.until(lambda line: b"ENTER=Send" in line)
            tzel.type(b"\x1b\xf1")  # PF1
            tzel.until(b"  PF1 has no use here: ENTER sends, PF3 ends.")

    def test_attn_and_sysreq_by_name_reach_the_host_as_telnet_commands(self):
        # TN3270E gives the session the SYSREQ function, so SYSREQ is IAC AO, not Test Request.
        with demo_host() as (ports, _), Tzel(LOOPBACK, str(ports["3270"]), "2") as tzel:
            tzel.until(lambda line: b"ENTER=Send" in line)
            tzel.type("\\attn")
            tzel.until(b"  ATTN arrived (telnet IAC IP).")
            tzel.type("\\SysReq")
            tzel.until(b"  SYSREQ arrived (telnet IAC AO).")

    def test_an_lu_asked_for_is_the_one_the_host_shows_and_a_refused_one_fails_the_open(self):
        with demo_host("--refuse-lu", "BADLU") as (ports, _):
            with Tzel("MYLU@" + LOOPBACK, str(ports["3270"]), "2") as tzel:
                tzel.until(b"  LU: MYLU (TN3270E)")
            with Tzel("BADLU@" + LOOPBACK, str(ports["3270"]), "2") as tzel:
                self.assertEqual(tzel.wait(), 2)
                self.assertNotIn(b"  ZEL DEMO HOST", tzel.rest())


if __name__ == "__main__":
    unittest.main()
