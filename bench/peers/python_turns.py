#!/usr/bin/python3
"""zel from Python: conversation turns, each a line sent and the answer read up to the quiet
marker (Session.send, then Session.read_until_quiet), timed one by one.

Usage: python_turns.py PORT [--model M] [--turns N] [--text TEXT] [--host HOST]
                       [--set NAME=VALUE]...
  PORT       the host's port (on 127.0.0.1 unless --host says otherwise)
  --model M  a tn3270 session of model M (2 to 5): TEXT is typed and sent with ENTER;
             without it a line-mode session sends TEXT as a line
  --turns N  turns timed (default 200), after the host's first answer and one turn, which
             are not timed
  --text T   the line of each turn (default "echo turn" in line mode, "turn" in 3270)
  --set N=V  a setting for the session (Session.set) before the first turn, such as
             prompt='zeldemo> $' or ready=unlock; ZEL_SET in the environment works as well
Prints "turns=N median_us=M p90_us=P min_us=L". The package comes from PYTHONPATH and its
library from ZEL_LIBRARY. measure_turns() is the same for a caller in Python.
"""
import argparse
import statistics
import sys
import time

import zel


def measure_turns(port, model=0, turns=200, text=None, host="127.0.0.1", settings=()):
    """The seconds of each of `turns` turns with the host at host:port, in order."""
    text = text if text is not None else ("turn" if model else "echo turn")
    session = zel.tn3270(host, port, model) if model else zel.telnet(host, port)
    with session:
        for name, value in settings:
            session.set(name, value)
        session.read_until_quiet(timeout=30)
        # One turn not timed, as bench_turns does: the first key of a 3270 session also waits
        # for the keyboard the host's first screen left.
        session.send(text)
        session.read_until_quiet(timeout=30)
        times = []
        for _ in range(turns):
            started = time.perf_counter()
            session.send(text)
            session.read_until_quiet(timeout=30)
            times.append(time.perf_counter() - started)
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("port", type=int)
    parser.add_argument("--model", type=int, default=0)
    parser.add_argument("--turns", type=int, default=200)
    parser.add_argument("--text")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--set", action="append", default=[], metavar="NAME=VALUE")
    options = parser.parse_args()
    settings = [pair.split("=", 1) for pair in options.set]
    times = measure_turns(options.port, options.model, options.turns, options.text,
                          options.host, settings)
    micro = sorted(t * 1e6 for t in times)
    p90 = micro[min(len(micro) - 1, int(len(micro) * 0.9))]
    print(f"turns={len(micro)} median_us={statistics.median(micro):.1f} p90_us={p90:.1f} "
          f"min_us={micro[0]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
