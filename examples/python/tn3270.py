#!/usr/bin/env python3
"""tn3270.py: a tn3270 conversation through the zel package: logs on to the demo host's
screen by filling its two input fields, shows the screen it answers with, and ends with PF3.

Usage, with zel installed:  python3 tn3270.py HOST [PORT [MODEL]]
From the source tree, with the demo host (build/demo/zeldemo --3270 2324):
  PYTHONPATH=python ZEL_LIBRARY=build/library/libzel.so \
    python3 examples/python/tn3270.py 127.0.0.1 2324 2
"""
import sys

import zel


def main():
    if len(sys.argv) < 2:
        print("usage: python3 tn3270.py HOST [PORT [MODEL]]")
        return 2
    host = sys.argv[1]
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    model = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    with zel.tn3270(host, port, model) as session:
        # Each row the host writes arrives as a line; the quiet marker ends the screen.
        for line in session.read_until_quiet(timeout=30):
            print("<< " + line.rstrip())
        rows, columns = session.size
        print("-- screen of %d rows of %d columns, cursor at %s" % (rows, columns,
                                                                  session.cursor))
        # The text goes where the cursor is (the Userid field); TAB moves to the next field.
        print(">> zeluser TAB secret ENTER")
        session.send("zeluser\tsecret")
        session.read_until_quiet(timeout=30)
        for row in session.screen().splitlines():
            if row.strip():
                print("|| " + row.rstrip())
        print(">> PF3")
        session.send(key="PF3")
        for line in session:  # the last screen, until the host closes the session
            print("<< " + line.rstrip())
    print("-- closed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
