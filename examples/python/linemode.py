#!/usr/bin/env python3
"""linemode.py: a conversation with a line-mode telnet host through the zel package.

Usage, with zel installed:  python3 linemode.py HOST [PORT]
From the source tree, with the demo host (build/demo/zeldemo --line 2323):
  PYTHONPATH=python ZEL_LIBRARY=build/library/libzel.so \
    python3 examples/python/linemode.py 127.0.0.1 2323
"""
import sys

import zel


def show(lines):
    """Prints the host's lines of one turn: telnet commands and echoed lines marked."""
    for line in lines:
        if line.startswith(zel.EVENT):
            if line[1:] != "GA":  # GA only says the host's turn is over
                print("<< (telnet %s)" % line[1:])
        elif line.startswith(zel.ECHO):
            print("<< %s" % line[1:])
        else:
            print("<< %s" % line)


def main():
    if len(sys.argv) < 2:
        print("usage: python3 linemode.py HOST [PORT]")
        return 2
    host, port = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 0
    try:
        session = zel.telnet(host, port)
    except OSError as error:  # refused, timed out, name not found, TLS
        print("cannot connect: %s" % error)
        return 1
    with session:
        address, peer_port = session.peer
        print("-- connected to %s port %d" % (address, peer_port))
        try:
            show(session.read_until_quiet(timeout=30))  # the greeting, up to the prompt
            print(">> (telnet AYT)")
            session.command("AYT")
            show(session.read_until_quiet(timeout=30))
            for command in ["echo hello from Python", "time", "bye"]:
                print(">> " + command)
                session.send(command)
                show(session.read_until_quiet(timeout=30))
        except zel.Timeout as timeout:
            show(timeout.lines)
            print("-- the host did not fall silent in time")
            return 1
        except zel.Closed:
            pass  # "bye" ended the session
    print("-- closed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
