"""tzel on a terminal (a tmux session of the test's own) against the demo host: the markers in
words, each typed line once, 3270 keys by name and by the terminal's function keys, and the
terminal's echo given back at the end."""

import shlex
import unittest

from harness import LOOPBACK, TZEL, Terminal, demo_host


def tzel_command(*args):
    return " ".join(shlex.quote(arg) for arg in (TZEL, *args))


class LineMode(unittest.TestCase):
    def test_markers_in_words_and_each_line_once(self):
        with demo_host("--echo") as (ports, _), \
                Terminal(tzel_command(LOOPBACK, str(ports["line"]))) as terminal:
            screen = terminal.wait_for(r"^zeldemo> ?$")
            # No ready messages and no GA after the prompt unless asked for.
            self.assertNotIn("[tzel:", screen)
            self.assertNotIn("[host: GA]", screen)

            # The first line shows as the terminal echoed it, after the prompt; the host's echo
            # of it is not printed again. From then on the host's echo shows what is typed, on
            # the prompt's line too.
            for word in ("first", "second", "third"):
                terminal.keys("echo %s line" % word)
                screen = terminal.wait_for(r"^%s line$" % word)
                self.assertEqual(screen.count("echo %s line" % word), 1, screen)
                self.assertRegex(screen, r"(?m)^zeldemo> echo %s line$" % word)

            terminal.keys("ayt")
            terminal.wait_for(r"^\[host: AYT\]$")
            # The quiet marker shows as nothing at all: no empty line after a prompt.
            self.assertNotIn("\n\n", terminal.screen().rstrip())

            # A function key echoes nothing odd ("^[[15~"); Ctrl-U takes back what it typed.
            terminal.press("F5")
            terminal.press("F2")
            terminal.wait_for(r"^zeldemo> ?$")
            self.assertNotIn("^[", terminal.screen())
            self.assertNotIn("[15~", terminal.screen())
            terminal.press("C-u")

            terminal.keys("bye")
            terminal.wait_for(r"^\[tzel: press ENTER to finish\]$")
            terminal.press("Enter")
            screen = terminal.wait_for(r"^\[terminal: -?echo \]$")
            self.assertIn("[ended with status 0]", screen)
            self.assertIn("[terminal: echo ]", screen)

    def test_verbose_shows_the_ready_messages_and_ga(self):
        with demo_host("--echo") as (ports, _), \
                Terminal(tzel_command("--verbose", LOOPBACK, str(ports["line"]))) as terminal:
            screen = terminal.wait_for(r"^\[host: GA\]$")
            self.assertIn("[tzel: stdin ready]", screen)
            self.assertIn("[tzel: stdout ready]", screen)
            terminal.keys("bye")
            terminal.wait_for(r"^\[tzel: press ENTER to finish\]$")
            terminal.press("Enter")
            terminal.wait_for(r"^\[ended with status 0\]$")

    def test_a_failed_open_says_why(self):
        with Terminal(tzel_command(LOOPBACK, "70000")) as terminal:
            screen = terminal.wait_for(r"^\[ended with status 2\]$")
            self.assertIn("tzel: cannot open 127.0.0.1 port 70000: port out of range", screen)
            self.assertIn("[tzel: zelopen failed]", screen)


# The status line of the full-screen console: the model, the keyboard, the cursor's place.
READY = r"^3270 model %d  ready .* %03d/%03d$"


class Console3270(unittest.TestCase):
    """The full-screen console against the demo host's logon screen: a Userid field at row 6,
    column 17 and a non-display Password field at row 8, both 8 long."""

    def console(self, ports, model=2, columns=80, lines=24):
        return Terminal(tzel_command(LOOPBACK, str(ports["3270"]), str(model)), columns, lines)

    def test_drawn_in_place_at_80x24_typing_into_fields_and_a_hidden_one(self):
        with demo_host() as (ports, _), self.console(ports) as terminal:
            terminal.wait_for(READY % (2, 6, 17))
            rows = terminal.lines()
            # 23 of the 24 rows and the status line: no row numbers, no ruler, nothing wraps.
            self.assertEqual(rows[5], "  Userid   ===>", rows)
            self.assertTrue(all(len(row) <= 80 for row in rows), rows)
            self.assertNotIn("|", "".join(rows[:23]))

            # Typing goes straight into the field; TAB moves to the password field, where what
            # is typed never shows.
            for key in "alice":
                terminal.press(key)
            terminal.wait_for(r"^  Userid   ===> alice")
            terminal.wait_for(READY % (2, 6, 22))
            terminal.press("Tab")
            terminal.wait_for(READY % (2, 8, 17))
            for key in "secret":
                terminal.press(key)
            terminal.wait_for(READY % (2, 8, 23))
            self.assertNotIn("secret", terminal.history())
            terminal.press("Enter")
            screen = terminal.wait_for(r"In Password field \(row 8, column 17\): '\*{6}'")
            self.assertIn("In Userid field (row 6, column 17): 'alice'", screen)
            # Drawn in place: one screen on the terminal, none scrolled away.
            history = terminal.history()
            self.assertEqual(history.count("Userid   ===>"), 1, history)
            self.assertNotIn("secret", history)

            # Ctrl-] ends the session; the terminal is as it was, nothing of the session left.
            terminal.press("C-]")
            screen = terminal.wait_for(r"^\[terminal: -?echo \]$")
            self.assertIn("[ended with status 0]", screen)
            self.assertIn("[terminal: echo ]", screen)
            self.assertNotIn("secret", terminal.history())

    def test_row_numbers_and_ruler_where_there_is_room_at_132_columns(self):
        with demo_host() as (ports, _):
            # Model 2 on 132 x 40: the rows numbered under a ruler.
            with self.console(ports, 2, 132, 40) as terminal:
                terminal.wait_for(READY % (2, 6, 17))
                rows = terminal.lines()
                self.assertTrue(rows[0].startswith("  |....+....1....+....2"), rows)
                self.assertRegex(rows[6], r"^ 6\|  Userid   ===>")
                self.assertRegex(rows[24], r"^24\|")
                self.assertRegex(rows[25], READY % (2, 6, 17))
                terminal.press("C-]")
                terminal.wait_for(r"^\[ended with status 0\]$")
            # Model 5 (27 x 132) on 132 x 30: every column, a ruler, no room for row numbers.
            with self.console(ports, 5, 132, 30) as terminal:
                terminal.wait_for(READY % (5, 6, 17))
                rows = terminal.lines()
                self.assertTrue(rows[0].startswith("....+....1"), rows)
                self.assertTrue(rows[0].rstrip().endswith("+....3.."), rows[0])
                self.assertEqual(len(rows[0].rstrip()), 132)
                self.assertTrue(rows[6].startswith("  Userid   ===>"), rows)
                self.assertRegex(rows[28], READY % (5, 6, 17))
                terminal.press("C-]")
                terminal.wait_for(r"^\[ended with status 0\]$")

    def test_cursor_keys_delete_and_erase_eof_edit_the_field(self):
        with demo_host() as (ports, _), self.console(ports) as terminal:
            terminal.wait_for(READY % (2, 6, 17))
            for key in "abcdef":
                terminal.press(key)
            terminal.press("Left", "Left")
            terminal.wait_for(READY % (2, 6, 21))
            terminal.press("C-k")  # Erase EOF: "abcd"
            terminal.wait_for(r"^  Userid   ===> abcd *$")
            terminal.press("Down", "Up", "Right")
            terminal.wait_for(READY % (2, 6, 22))
            terminal.press("Home")
            terminal.wait_for(READY % (2, 6, 17))
            terminal.press("DC")  # Delete: "bcd"
            terminal.wait_for(r"^  Userid   ===> bcd *$")
            terminal.press("BTab")  # back to this field's start: it stands there already,
            terminal.wait_for(READY % (2, 8, 17))  # so the field before (wrapping round)
            terminal.press("Tab")
            terminal.wait_for(READY % (2, 6, 17))
            terminal.press("Enter")
            screen = terminal.wait_for(r"In Userid field \(row 6, column 17\): 'bcd'")
            self.assertIn("ENTER with the cursor at Userid field (row 6, column 17)", screen)
            terminal.press("C-]")
            terminal.wait_for(r"^\[ended with status 0\]$")

    def test_an_empty_enter_and_function_keys(self):
        with demo_host() as (ports, _), self.console(ports) as terminal:
            terminal.wait_for(READY % (2, 6, 17))
            # ENTER with nothing typed is an everyday key, not the end of the session.
            terminal.press("Enter")
            terminal.wait_for(r"Nothing was typed\.")
            terminal.wait_for(READY % (2, 6, 17))
            terminal.press("F1")
            terminal.wait_for(r"PF1 has no use here")
            terminal.wait_for(READY % (2, 6, 17))
            terminal.press("F12")
            terminal.wait_for(r"PF12 has no use here")
            terminal.wait_for(READY % (2, 6, 17))
            terminal.press("Escape", "1")
            terminal.wait_for(r"PA1 has no use here")
            terminal.wait_for(READY % (2, 6, 17))
            # PF3 ends the demo's session: the console says so, and any key leaves.
            terminal.press("F3")
            terminal.wait_for(r"Goodbye from the zel demo host\.")
            terminal.wait_for(r"session ended: any key leaves")
            terminal.press("x")
            screen = terminal.wait_for(r"^\[terminal: -?echo \]$")
            self.assertIn("[ended with status 0]", screen)
            self.assertIn("[terminal: echo ]", screen)


if __name__ == "__main__":
    unittest.main()
