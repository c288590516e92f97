"""The README's first command as a person meets it: try.sh runs in a terminal (a detached tmux
session on a server of the test's own), the person types at the demo host's prompt, and the test
reads the screen as the person would see it."""

import os
import re
import shlex
import subprocess
import unittest

from harness import WAIT_SECONDS, Terminal

TRY_SH = os.environ.get("TRY_SH", "try.sh")


class FirstCommand(unittest.TestCase):
    def test_a_newcomer_talks_to_the_demo_host_and_leaves(self):
        env = "ZEL_NO_BUILD=1 ZEL_BUILD=%s" % shlex.quote(os.environ["ZEL_BUILD"])
        terminal = Terminal("%s %s" % (env, shlex.quote(TRY_SH)))
        try:
            screen = terminal.wait_for(r"^zeldemo>\s*$")
            demo_pid = int(re.search(r"zel demo host \(PID (\d+)\)", screen).group(1))
            self.assertIn("Welcome to the zel demo host.", screen)
            # It runs tzel with the fast settings, and says so.
            self.assertIn("Fast turns: tzel --prompt 'zeldemo> $'", screen)

            terminal.keys("echo hello from a terminal")
            # What the person typed, once (the host echoes it, the terminal does not), and the
            # answer on a line of its own.
            screen = terminal.wait_for(r"^hello from a terminal$")
            self.assertEqual(screen.count("echo hello from a terminal"), 1)
            self.assertIn("[tzel: stdin ready]", screen)

            terminal.keys("bye")
            terminal.wait_for(r"press ENTER to finish")
            terminal.keys("")
            screen = terminal.wait_for(r"^\[ended with status 0\]$")
            self.assertIn("goodbye", screen)
            # try.sh stopped the demo host on its way out.
            self.assertFalse(os.path.exists("/proc/%d" % demo_pid))
        finally:
            terminal.close()


class Arguments(unittest.TestCase):
    def test_argument_lists_try_does_not_understand_are_refused_before_anything_runs(self):
        cases = [
            (["3270", "2", "x"], "3270 takes at most a model, not '2 x'"),
            (["3270", "7"], "the model is 2, 3, 4 or 5, not '7'"),
            (["--foo"], "unknown option '--foo'"),
            (["host", "23", "2", "x"], "a host takes at most a port and a model"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                # Without ZEL_NO_BUILD: a refused list must not get as far as installing.
                done = subprocess.run([TRY_SH, *args], stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=WAIT_SECONDS,
                                      env=dict(os.environ, ZEL_BUILD="/nonexistent"))
                self.assertEqual(done.returncode, 2)
                self.assertIn("try.sh: " + reason, done.stderr)
                self.assertIn("usage: try.sh", done.stderr)
                self.assertEqual(done.stdout, "")


if __name__ == "__main__":
    unittest.main()
