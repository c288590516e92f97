#!/usr/bin/python3
"""Peer: Python 3's telnetlib in conversation: waits for the host's prompt, then takes turns of
write and read_until the prompt. Each turn is timed from the write to read_until's return.

Usage: telnetlib_turns.py PORT TURNS PROMPT [SEND [EXPECT]]. PROMPT is the prompt's text; SEND and
EXPECT are formats whose %d stands for the turn's number (default "echo turn %d" and "turn %d"):
each answer must hold EXPECT. One turn before the timed ones is not counted. Prints
"turns=N median_us=M p90_us=P min_us=A max_us=B first_us=F".
"""
import math
import statistics
import sys
import time
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import telnetlib


def main():
    port, turns, prompt = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3].encode()
    send = sys.argv[4] if len(sys.argv) > 4 else "echo turn %d"
    expect = sys.argv[5] if len(sys.argv) > 5 else "turn %d"
    telnet = telnetlib.Telnet("127.0.0.1", port, timeout=30)
    if not telnet.read_until(prompt, 30).endswith(prompt):
        print("no first prompt", file=sys.stderr)
        return 1
    micros = []
    for turn in range(turns + 1):
        line = send.replace("%d", str(turn)).encode()
        wanted = expect.replace("%d", str(turn)).encode()
        start = time.monotonic_ns()
        telnet.write(line + b"\r\n")
        answer = telnet.read_until(prompt, 30)
        micros.append((time.monotonic_ns() - start) / 1e3)
        if not answer.endswith(prompt) or wanted not in answer:
            print(f"turn {turn}: the answer does not hold {wanted!r}", file=sys.stderr)
            return 1
    telnet.close()
    first, timed = micros[0], sorted(micros[1:])
    p90 = timed[math.ceil(len(timed) * 0.9) - 1]
    print(f"turns={len(timed)} median_us={statistics.median(timed):.1f} p90_us={p90:.1f} "
          f"min_us={timed[0]:.1f} max_us={timed[-1]:.1f} first_us={first:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
