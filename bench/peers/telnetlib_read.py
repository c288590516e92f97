#!/usr/bin/python3
"""Peer: Python 3's telnetlib reading the blast host's lines with read_until until it closes.

Usage: telnetlib_read.py PORT. Prints "lines=N".
"""
import sys
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import telnetlib


def main():
    telnet = telnetlib.Telnet("127.0.0.1", int(sys.argv[1]), timeout=120)
    lines = 0
    try:
        while True:
            if telnet.read_until(b"\n").endswith(b"\n"):
                lines += 1
    except EOFError:
        pass
    telnet.close()
    print(f"lines={lines}")


main()
