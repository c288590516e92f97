#!/usr/bin/python3
"""Peer: s3270 in conversation, driven through its script interface (commands on its standard
input, answers on its standard output): waits for the first screen's unlocked keyboard, then
takes turns of String(text) and Enter(), which returns once the host has unlocked the keyboard
again. Each turn is timed from writing the two commands to s3270's answer to the second.

Usage: s3270_turns.py PORT TURNS [--send FORMAT] [--expect FORMAT]. FORMAT's %d stands for the
turn's number; the screen after the last turn must show the last --expect text. One turn before
the timed ones is not counted. Prints "turns=N median_us=M p90_us=P min_us=A max_us=B first_us=F".
"""
import argparse
import statistics
import subprocess
import sys
import time


def answer(s3270):
    """Reads one command's answer: its data lines, then the status line and ok or error."""
    data = []
    while True:
        line = s3270.stdout.readline()
        if not line:
            raise RuntimeError("s3270 ended")
        line = line.rstrip("\n")
        if line.startswith("data: "):
            data.append(line[6:])
        elif line in ("ok", "error"):
            if line == "error":
                raise RuntimeError("s3270: " + " ".join(data))
            return data


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("turns", type=int)
    parser.add_argument("--send", default="turn%d")
    parser.add_argument("--expect", default="")
    args = parser.parse_args()
    s3270 = subprocess.Popen(["s3270", "-model", "3278-2", f"127.0.0.1:{args.port}"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    try:
        s3270.stdin.write("Wait(30,Unlock)\n")
        answer(s3270)
        micros = []
        for turn in range(args.turns + 1):
            start = time.monotonic_ns()
            s3270.stdin.write(f"String({quoted(args.send.replace('%d', str(turn)))})\nEnter()\n")
            answer(s3270)
            answer(s3270)
            micros.append((time.monotonic_ns() - start) / 1e3)
        wanted = args.expect.replace("%d", str(args.turns))
        if wanted:
            s3270.stdin.write("Ascii()\n")
            if not any(wanted in row for row in answer(s3270)):
                print(f"the last screen does not show '{wanted}'", file=sys.stderr)
                return 1
        s3270.stdin.write("Quit()\n")
        s3270.stdin.close()
        s3270.wait(10)
    finally:
        if s3270.poll() is None:
            s3270.kill()
            s3270.wait()
    first, timed = micros[0], sorted(micros[1:])
    p90 = timed[min(len(timed) - 1, -(-len(timed) * 9 // 10) - 1)]
    print(f"turns={len(timed)} median_us={statistics.median(timed):.1f} p90_us={p90:.1f} "
          f"min_us={timed[0]:.1f} max_us={timed[-1]:.1f} first_us={first:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
