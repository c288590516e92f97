"""The README's first command as a person meets it: try.sh runs in a terminal (a detached tmux
session on a server of the test's own), the person types at the demo host's prompt, and the test
reads the screen as the person would see it."""

import contextlib
import os
import re
import signal
import shlex
import subprocess
import tempfile
import time
import unittest

from harness import WAIT_SECONDS

TRY_SH = os.environ.get("TRY_SH", "try.sh")


class Terminal:
    """A detached tmux session of 100 x 40 on a tmux server of its own."""

    def __init__(self, command):
        self.folder = tempfile.TemporaryDirectory()
        self.socket = os.path.join(self.folder.name, "tmux")
        # The shell stays after the command, so that its end and status can be seen.
        script = "%s; echo \"[try.sh ended with status $?]\"; sleep 600" % command
        env = dict(os.environ, TERM="xterm")
        self.tmux("new-session", "-d", "-x", "100", "-y", "40", "bash", "-c", script, env=env)
        self.server_pid = int(self.tmux("display-message", "-p", "#{pid}").strip())

    def tmux(self, *args, env=None):
        return subprocess.run(["tmux", "-S", self.socket, *args], check=True, capture_output=True,
                              text=True, env=env, timeout=WAIT_SECONDS).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-J")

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
        self.tmux("send-keys", "-l", text)
        self.tmux("send-keys", "Enter")

    def close(self):
        # The tmux server is ours alone: stop it by its PID, with everything it runs.
        with contextlib.suppress(ProcessLookupError):
            os.kill(self.server_pid, signal.SIGTERM)
        self.folder.cleanup()


class FirstCommand(unittest.TestCase):
    def test_a_newcomer_talks_to_the_demo_host_and_leaves(self):
        env = "ZEL_NO_BUILD=1 ZEL_BUILD=%s" % shlex.quote(os.environ["ZEL_BUILD"])
        terminal = Terminal("%s %s" % (env, shlex.quote(TRY_SH)))
        try:
            screen = terminal.wait_for(r"^zeldemo>\s*$")
            demo_pid = int(re.search(r"zel demo host \(PID (\d+)\)", screen).group(1))
            self.assertIn("Welcome to the zel demo host.", screen)

            terminal.keys("echo hello from a terminal")
            # What the person typed, the host's echo of it, and the answer on a line of its own.
            screen = terminal.wait_for(r"^hello from a terminal$")
            self.assertGreaterEqual(screen.count("echo hello from a terminal"), 2)
            self.assertIn("stdin ready", screen)

            terminal.keys("bye")
            terminal.wait_for(r"press ENTER to finish")
            terminal.keys("")
            screen = terminal.wait_for(r"^\[try.sh ended with status 0\]$")
            self.assertIn("goodbye", screen)
            # try.sh stopped the demo host on its way out.
            self.assertFalse(os.path.exists("/proc/%d" % demo_pid))
        finally:
            terminal.close()


if __name__ == "__main__":
    unittest.main()
