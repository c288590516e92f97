#!/usr/bin/python3
"""zel from Python: iterates over a session (Session.readline) until the blast host closes it.

Usage: zel_readline.py PORT [MODEL]. Prints "lines=N quiet=Q events=E". The package comes from
PYTHONPATH and its library from ZEL_LIBRARY, as the harness sets them for the build.
"""
import sys

import zel


def main():
    port = int(sys.argv[1])
    model = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    session = zel.tn3270("127.0.0.1", port, model) if model else zel.telnet("127.0.0.1", port)
    lines = quiet = events = 0
    with session:
        for line in session:
            if line == zel.QUIET:
                quiet += 1
            elif line.startswith(zel.EVENT):
                events += 1
            else:
                lines += 1
    print(f"lines={lines} quiet={quiet} events={events}")


main()
