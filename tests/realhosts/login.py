#!/usr/bin/python3
"""The login program busybox telnetd runs for each connection of the test suite (by a fixed
interpreter path, as root and with whatever environment inetd passes on).

It asks "login: " and "Password: " like login(1), with the terminal's echo off while the
password is typed, and then runs /bin/sh as the unprivileged user nobody with the prompt
"zel$ ". A wrong name or password gets "Login incorrect" and ends the connection.
"""

import os
import pwd
import sys
import termios

USER = "zel"
PASSWORD = "secret"
PROMPT = "zel$ "


def ask(prompt, echo=True):
    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    if not echo:
        quiet = termios.tcgetattr(fd)
        quiet[3] &= ~termios.ECHO
        termios.tcsetattr(fd, termios.TCSANOW, quiet)
    try:
        sys.stdout.write(prompt)
        sys.stdout.flush()
        answer = sys.stdin.readline()
    finally:
        termios.tcsetattr(fd, termios.TCSANOW, saved)
    if not echo:
        # The line end the user typed was not echoed either.
        sys.stdout.write("\n")
        sys.stdout.flush()
    return answer.rstrip("\r\n")


def main():
    name = ask("login: ")
    password = ask("Password: ", echo=False)
    if name != USER or password != PASSWORD:
        sys.stdout.write("Login incorrect\n")
        sys.stdout.flush()
        return 1
    nobody = pwd.getpwnam("nobody")
    os.setgroups([])
    os.setgid(nobody.pw_gid)
    os.setuid(nobody.pw_uid)
    os.chdir("/")
    # A plain (not login) shell, so that no profile changes the prompt.
    env = {"PATH": "/usr/bin:/bin", "HOME": "/", "PS1": PROMPT, "TERM": "dumb", "LC_ALL": "C"}
    os.execve("/bin/sh", ["sh"], env)


if __name__ == "__main__":
    sys.exit(main())
