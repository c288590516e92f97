#!/usr/bin/env python3
"""zel against the x3270 test target, an independent TN3270E server, with s3270 as the reference.

  target_test.py TARGET_PY TARGET_CLIENT ZELDEMO

For each case a fresh target (so that both clients are handed the same LU) serves s3270 and then
another fresh one serves zel (TARGET_CLIENT, a small program over the C interface): after the
first screen and after each line typed, the screens must be equal row for row, and the LU each
reports and whether TN3270E was negotiated must agree. The cases cover TN3270E with and without
BIND-IMAGE, plain tn3270, the SSCP-LU mode, an LU named in the host text and a model with an
alternate screen. Hercules, which has no TN3270E, is reached as a device group named after the
terminal type (GROUP@host). Then the demo host (ZELDEMO) refuses an LU and the open must fail
with ZEL_ELU, and hands out the LU asked for, which its logon screen shows.

Every server is started on 127.0.0.1 at a free port and stopped by its PID. Exit status 0 when
every check passed.
"""

import os
import re
import subprocess
import sys
import time

import hosts

TARGET = None  # target.py, the first argument
ZEL_ELU = -5
# The s3270 connection states of a TN3270E session.
TN3270E_STATES = {"connected-unbound", "connected-e-nvt", "connected-sscp", "connected-tn3270e"}

# name, target type, target options, model, LU asked for (None: none), lines typed
CASES = [
    ("formatted menu over TN3270E with BIND", "menu-f", [], 2, None, ["nosuch"]),
    ("formatted menu over TN3270E without BIND", "menu-f", ["--no-bind"], 2, None, ["nosuch"]),
    ("formatted menu over plain tn3270", "menu-f", ["--no-tn3270e"], 2, None, ["nosuch"]),
    ("SSCP-LU menu", "menu-s", [], 2, None, ["nosuch"]),
    ("an LU named, model 3", "menu-f", [], 3, "TERMLU01", ["nosuch"]),
    ("ibmlink replay", "ibmlink", [], 2, None, []),
    ("ibmlink replay over plain tn3270", "ibmlink", ["--no-tn3270e"], 2, None, []),
]


class Target:
    """The x3270 test target on a free port; it ends when its standard input closes."""

    def __init__(self, kind, options):
        self.port = hosts.free_port()
        self.process = subprocess.Popen(
            [sys.executable, TARGET, "--port", str(self.port), "--type", kind, *options],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=hosts.die_with_parent)
        deadline = time.monotonic() + hosts.START_SECONDS
        while not hosts._listening(self.port):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise hosts.HostError("the x3270 test target did not start")
            time.sleep(0.05)

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(hosts.STOP_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def s3270(port, model, lu, lines):
    """s3270's screens (lists of rows), LU and whether TN3270E was negotiated."""
    host = "%s127.0.0.1:%d" % (lu + "@" if lu else "", port)
    settle = ["Wait(15,Output)", "Wait(1,Seconds)", "Ascii"]
    commands = ["Connect(%s)" % host, *settle, "Query(LuName)", "Query(ConnectionState)"]
    for line in lines:
        commands += ['String("%s")' % line, "Enter", *settle]
    commands += ["Disconnect", "Quit"]
    done = subprocess.run(["s3270", "-model", "3278-%d" % model],
                          input="".join(c + "\n" for c in commands), capture_output=True,
                          text=True, timeout=120, env=dict(os.environ, LC_ALL="C.UTF-8"))
    # Each command's output is its data lines, then the status line and "ok".
    outputs, current = [], []
    for row in done.stdout.splitlines():
        if row.startswith("data: "):
            current.append(row[len("data: "):])
        elif row in ("ok", "error"):
            outputs.append(current)
            current = []
    if len(outputs) < len(commands) - 1:
        raise hosts.HostError("s3270 answered %d of %d commands:\n%s%s" %
                              (len(outputs), len(commands), done.stdout, done.stderr))
    answers = dict(zip(commands, outputs))
    screens = [out for command, out in zip(commands, outputs) if command == "Ascii"]
    lu_name = answers["Query(LuName)"]
    state = answers["Query(ConnectionState)"]
    return screens, lu_name[0] if lu_name else "", bool(state) and state[0] in TN3270E_STATES


def zel(client, port, model, lu, lines):
    host = "%s127.0.0.1" % (lu + "@" if lu else "")
    done = subprocess.run([client, host, str(port), str(model), *lines], capture_output=True,
                          text=True, timeout=120)
    if done.returncode != 0:
        raise hosts.HostError("target_client ended with %d:\n%s" % (done.returncode, done.stdout))
    screens, state, rows = [], {}, []
    for row in done.stdout.splitlines():
        if row == "--":
            screens.append(rows)
            rows = []
        elif row.startswith("data: "):
            rows.append(row[len("data: "):])
        else:
            key, _, value = row.partition(": ")
            state[key] = value
    return screens, state


def steady(screen):
    """The rows with the time of day the replayed hosts show taken out."""
    return [re.sub(r"\d\d:\d\d:\d\d", "hh:mm:ss", row) for row in screen]


def check_case(client, case):
    name, kind, options, model, lu, lines = case
    with Target(kind, options) as target:
        want, want_lu, want_tn3270e = s3270(target.port, model, lu, lines)
    with Target(kind, options) as target:
        got, state = zel(client, target.port, model, lu, lines)
    failures = []
    if len(got) != len(want):
        failures.append("%d screens from zel, %d from s3270" % (len(got), len(want)))
    for step, (g, w) in enumerate(zip(got, want)):
        g, w = steady(g), steady(w)
        if g != w:
            diff = ["  row %2d zel   |%s|\n         s3270 |%s|" % (i + 1, a, b)
                    for i, (a, b) in enumerate(zip(g, w)) if a != b]
            failures.append("screen %d differs (%d rows from zel, %d from s3270):\n%s" %
                            (step, len(g), len(w), "\n".join(diff)))
    if state.get("lu") != want_lu:
        failures.append("LU %r from zel, %r from s3270" % (state.get("lu"), want_lu))
    if (state.get("tn3270e") == "on") != want_tn3270e:
        failures.append("tn3270e %r from zel, s3270 %s" %
                        (state.get("tn3270e"), "on" if want_tn3270e else "off"))
    rows, columns = (int(v) for v in state.get("size", "0 0").split())
    if want and (rows, columns) != (len(want[-1]), len(want[-1][0])):
        failures.append("size %dx%d from zel" % (rows, columns))
    return failures


def check_hercules(client):
    """Plain tn3270 with an LU: Hercules gives the device of the group named after the terminal
    type. s3270 asked for the same group must see the same screen; zel reports the group as its
    LU (s3270 reports none on plain tn3270)."""
    failures = []
    with hosts.hercules() as hercules:
        want, _, _ = s3270(hercules.port, 2, hosts.GROUP, [])
        hercules.await_idle()
        got, state = zel(client, hercules.port, 2, hosts.GROUP, [])
    if steady(got[0]) != steady(want[0]):
        failures.append("screens differ:\n%s\n--\n%s" % ("\n".join(got[0]), "\n".join(want[0])))
    if not any("Device number     : 0020" in row for row in got[0]):
        failures.append("not the group's device:\n%s" % "\n".join(got[0]))
    if state.get("lu") != hosts.GROUP or state.get("tn3270e") != "off":
        failures.append("LU %r, tn3270e %r" % (state.get("lu"), state.get("tn3270e")))
    return failures


def check_demo(client, zeldemo):
    """The demo host refuses the LU it was told to and gives any other one asked for."""
    failures = []
    port_file = os.path.join(os.environ.get("TMPDIR", "/tmp"), "zel-target-demo-%d" % os.getpid())
    demo = subprocess.Popen([zeldemo, "--3270", "0", "--port-file", port_file,
                             "--refuse-lu", "BADLU"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, preexec_fn=hosts.die_with_parent)
    try:
        deadline = time.monotonic() + hosts.START_SECONDS
        port = None
        while port is None and time.monotonic() < deadline:
            if os.path.exists(port_file):
                for row in open(port_file).read().splitlines():
                    if row.startswith("3270 "):
                        port = int(row.split()[1])
            time.sleep(0.05)
        if port is None:
            return ["the demo host did not start"]
        done = subprocess.run([client, "BADLU@127.0.0.1", str(port), "2"], capture_output=True,
                              text=True, timeout=60)
        if done.returncode != 3 or done.stdout.strip() != "open: %d" % ZEL_ELU:
            failures.append("refused LU: status %d, %r" % (done.returncode, done.stdout))
        for lu, tn3270e in (("GOODLU", "on"),):
            got, state = zel(client, port, 2, lu, [])
            if state.get("lu") != lu or state.get("tn3270e") != tn3270e:
                failures.append("demo host LU %r, tn3270e %r" % (state.get("lu"),
                                                                  state.get("tn3270e")))
            if not any(lu in row for row in got[0]):
                failures.append("the demo host's screen does not show the LU:\n%s" %
                                "\n".join(got[0]))
    finally:
        hosts._stop(demo)
        if os.path.exists(port_file):
            os.remove(port_file)
    return failures


def main(argv):
    global TARGET
    if len(argv) != 4:
        print("usage: target_test.py TARGET_PY TARGET_CLIENT ZELDEMO", file=sys.stderr)
        return 2
    TARGET, client, zeldemo = argv[1:]
    failed = False
    for case in CASES:
        failures = check_case(client, case)
        print("%s: %s" % (case[0], "ok" if not failures else "FAILED"))
        for failure in failures:
            print("  " + failure)
        failed = failed or bool(failures)
    failures = check_hercules(client)
    print("Hercules device group: %s" % ("ok" if not failures else "FAILED"))
    for failure in failures:
        print("  " + failure)
    failed = failed or bool(failures)
    failures = check_demo(client, zeldemo)
    print("demo host LU: %s" % ("ok" if not failures else "FAILED"))
    for failure in failures:
        print("  " + failure)
    return 1 if failed or failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
