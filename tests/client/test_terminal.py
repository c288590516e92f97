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
            screen = terminal.wait_for(r"^\[host: GA\]$")
            self.assertIn("[tzel: stdin ready]", screen)
            self.assertIn("[tzel: stdout ready]", screen)
            self.assertRegex(screen, r"(?m)^zeldemo> ?$")

            # The first line shows as the terminal echoed it; the host's echo of it is not
            # printed again. From then on the host's echo shows what is typed.
            for word in ("first", "second", "third"):
                terminal.keys("echo %s line" % word)
                screen = terminal.wait_for(r"^%s line$" % word)
                self.assertEqual(screen.count("echo %s line" % word), 1, screen)

            terminal.keys("ayt")
            terminal.wait_for(r"^\[host: AYT\]$")
            # The quiet marker shows as nothing at all: no empty line after a prompt.
            self.assertNotIn("\n\n", terminal.screen().rstrip())

            terminal.keys("bye")
            terminal.wait_for(r"^\[tzel: press ENTER to finish\]$")
            terminal.press("Enter")
            screen = terminal.wait_for(r"^\[terminal: -?echo \]$")
            self.assertIn("[ended with status 0]", screen)
            self.assertIn("[terminal: echo ]", screen)

    def test_a_failed_open_says_why(self):
        with Terminal(tzel_command(LOOPBACK, "70000")) as terminal:
            screen = terminal.wait_for(r"^\[ended with status 2\]$")
            self.assertIn("tzel: cannot open 127.0.0.1 port 70000: port out of range", screen)
            self.assertIn("[tzel: zelopen failed]", screen)


class Mode3270(unittest.TestCase):
    def test_keys_by_name_and_by_function_key(self):
        with demo_host() as (ports, _), \
                Terminal(tzel_command(LOOPBACK, str(ports["3270"]), "2")) as terminal:
            # Each screen is drawn whole when the host falls quiet: every row numbered, under a
            # ruler, with the cursor's place.
            screen = terminal.wait_for(r"^24\|  ENTER=Send")
            self.assertIn("[screen 24x80, cursor at row 6, column 17]", screen)
            self.assertIn("  |....+....1....+....2", screen)
            self.assertRegex(screen, r"(?m)^ 6\|  Userid   ===> {65}\|$")
            self.assertRegex(screen, r"(?m)^12\| {80}\|$")
            terminal.keys("alice")
            terminal.wait_for(r"^11\|  In Userid field \(row 6, column 17\): 'alice' ")
            terminal.keys("\\pf1")
            terminal.wait_for(r"PF1 has no use here")
            terminal.keys("\\pf99")
            terminal.wait_for(r"^tzel: no key is named '\\pf99'")
            # The terminal's own F3, then ENTER, is PF3.
            terminal.press("F3")
            terminal.press("Enter")
            terminal.wait_for(r"Goodbye from the zel demo host\.")
            terminal.wait_for(r"^\[tzel: press ENTER to finish\]$")
            terminal.press("Enter")
            terminal.wait_for(r"^\[ended with status 0\]$")


if __name__ == "__main__":
    unittest.main()
