#!/usr/bin/env python3
"""Runs an example against the demo host and checks its conversation.

Starts zeldemo on free loopback ports, runs "regina SCRIPT 127.0.0.1 PORT [ARGS...]" (or, with
--direct, the example program itself: "PROGRAM 127.0.0.1 PORT [ARGS...]") with the port of the
chosen service, and stops the demo host by its PID whatever happens. Passes when
the script ends with status 0 and every --expect pattern matches its output, in that order.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

SCRIPT_SECONDS = 60


def wait_for_ports(path, demo):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path) as f:
                return dict(line.split() for line in f if line.strip())
        if demo.poll() is not None:
            break
        time.sleep(0.05)
    raise SystemExit("the demo host did not start")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--demo", required=True, help="the zeldemo program")
    parser.add_argument("--regina", default="regina")
    parser.add_argument("--service", choices=("line", "3270"), required=True)
    parser.add_argument("--direct", action="store_true",
                        help="the example is a program, run without the interpreter")
    parser.add_argument("--preload", help="library to preload into the interpreter")
    parser.add_argument("--expect", action="append", default=[], help="pattern, in order")
    parser.add_argument("script")
    parser.add_argument("args", nargs="*")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        ports_file = os.path.join(folder, "ports")
        demo = subprocess.Popen([options.demo, "--line", "0", "--3270", "0", "--port-file",
                                 ports_file], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        try:
            port = wait_for_ports(ports_file, demo)[options.service]
            environment = dict(os.environ)
            if options.preload:
                environment["LD_PRELOAD"] = options.preload
            command = [options.regina, os.path.abspath(options.script), "127.0.0.1", port]
            if options.direct:
                command = command[1:]
            command += options.args
            print("running:", " ".join(command), flush=True)
            run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                 text=True, errors="replace", timeout=SCRIPT_SECONDS,
                                 env=environment)
        finally:
            demo.send_signal(signal.SIGTERM)
            try:
                demo.wait(timeout=5)
            except subprocess.TimeoutExpired:
                demo.kill()
                demo.wait()

    sys.stdout.write(run.stdout + run.stderr)
    position = 0
    for pattern in options.expect:
        match = re.compile(pattern, re.MULTILINE).search(run.stdout, position)
        if match is None:
            print("missing, after what came before it: %r" % pattern)
            return 1
        position = match.end()
    if run.returncode != 0:
        print("script status %d" % run.returncode)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
