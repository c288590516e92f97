#!/usr/bin/python3
"""Runs every benchmark of zel and its peers on loopback and tabulates the results.

Each stream row repeats a client against the blast host (bench_host) several times; the host
times each transfer from its first byte to the client's close, and the client's own CPU time
and peak RSS come from wait4. Figures are medians over the runs and are shown beside their
ratio to a baseline measured in the same run. Called by bench/run; see --help.
"""
import argparse
import datetime
import os
import platform
import re
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
PEERS = HERE / "peers"
SCREEN_ROWS = 24
HOST_LIFETIME_S = 900
REPORT_TIMEOUT_S = 180
# Turns: each row one session of this many timed turns. zel's default rows wait the quiet second
# on every turn, so they take fewer.
TURNS = 50
TURNS_QUIET = 3
TURN_RUNS = 3
# How a stream row reaches the blast host besides plain TCP: through stunnel (TLS), and offered
# TN3270E, which the host then insists on (a client that refuses it fails the row).
OVER_TLS = "tls"
OVER_TN3270E = "tn3270e"
# The x3270 project's test target, an independent tn3270 server (a Python program).
X3270_TARGET = Path(os.environ.get("ZEL_X3270_TARGET",
                                   HERE.parent.parent / "shared" / "peers" / "x3270-target"))


@dataclass
class Row:
    """One row of a stream table: the medians of its runs, or why it has none."""

    name: str
    units_per_s: float = 0.0
    mb_per_s: float = 0.0
    cpu_s_per_mb: float = 0.0
    peak_rss_kib: float = 0.0
    runs: int = 0
    note: str = ""
    samples: list = field(default_factory=list)


# ---------------------------------------------------------------- processes


def _stop(process):
    """Ends a process this harness started: SIGTERM, then SIGKILL after 5 s."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Host:
    """The blast host in one mode, serving one client at a time."""

    def __init__(self, binary, mode, amount=None, options=()):
        args = [str(binary), mode] + ([str(amount)] if amount is not None else []) + list(options)
        self.process = subprocess.Popen(
            args + ["--lifetime", str(HOST_LIFETIME_S)],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        first = self.next_line(10)
        if not first or not first.startswith("port "):
            self.stop()
            raise RuntimeError(f"bench_host {mode} did not start")
        self.port = int(first.split()[1])

    def next_line(self, timeout):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        return self.process.stdout.readline().strip() if ready else None

    def next_report(self, client=None, timeout=REPORT_TIMEOUT_S):
        """The host's figures for the connection just served: bytes, units, seconds. Gives up
        soon after `client` failed, since the host may then never report."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self.next_line(0.5)
            if line is None:
                if client is not None and client.poll() not in (None, 0):
                    deadline = min(deadline, time.monotonic() + 2)
                continue
            if line == "" and self.process.poll() is not None:
                break
            if line.startswith(("done ", "timeout ")):
                values = dict(part.split("=") for part in line.split()[1:])
                seconds = (int(values["end"]) - int(values["start"])) / 1e9
                return line.startswith("done "), int(values["bytes"]), int(values["units"]), seconds
            if line.startswith("failed"):
                return False, 0, 0, 0.0
        return False, 0, 0, 0.0

    def stop(self):
        _stop(self.process)


def _listening(port):
    """Whether a socket listens on 127.0.0.1:port, read from /proc so that no probe connects
    (a connection through the tunnel would start a transfer of the blast host)."""
    wanted = "0100007F:%04X" % port
    with open("/proc/net/tcp") as table:
        return any(row.split()[1] == wanted and row.split()[3] == "0A"
                   for row in table.readlines()[1:])


class Tunnel:
    """stunnel4 in front of one blast host: TLS on a free loopback port, with the bench's
    certificate (self-signed for localhost and 127.0.0.1; the clients trust it through
    SSL_CERT_FILE, s3270 through -cafile)."""

    def __init__(self, backend_port, certificate, key, folder):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        config = Path(folder) / f"stunnel-{self.port}.conf"
        config.write_text(f"foreground = yes\npid =\ndebug = err\n[bench]\n"
                          f"accept = 127.0.0.1:{self.port}\nconnect = 127.0.0.1:{backend_port}\n"
                          f"cert = {certificate}\nkey = {key}\n")
        self.process = subprocess.Popen(["stunnel4", str(config)], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not _listening(self.port):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("stunnel4 did not start")
            time.sleep(0.02)

    def stop(self):
        _stop(self.process)


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on right now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def await_listening(process, port, what, timeout=20):
    deadline = time.monotonic() + timeout
    while not _listening(port):
        if process.poll() is not None or time.monotonic() > deadline:
            _stop(process)
            raise RuntimeError(f"{what} did not start")
        time.sleep(0.02)


class DemoHost:
    """zeldemo serving its line-mode shell and its tn3270 screen on free loopback ports."""

    def __init__(self, binary):
        self.folder = tempfile.TemporaryDirectory(prefix="zel-bench-demo-")
        ports = Path(self.folder.name) / "ports"
        self.process = subprocess.Popen([str(binary), "--line", "0", "--3270", "0", "--port-file",
                                         str(ports)], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not ports.exists():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("zeldemo did not start")
            time.sleep(0.02)
        found = dict(line.split() for line in ports.read_text().splitlines())
        self.line_port, self.port_3270 = int(found["line"]), int(found["3270"])

    def stop(self):
        _stop(self.process)
        self.folder.cleanup()


class BusyboxTelnetd:
    """busybox telnetd on a free loopback port, started by inetutils-inetd once per connection
    (busybox's own listener stops answering after a few sessions), each running
    busybox_shell.sh: a shell as the user nobody with the prompt PROMPT. inetd runs as root, so
    that the shell can drop to nobody."""

    PROMPT = "bench$ "

    def __init__(self):
        shell = HERE / "busybox_shell.sh"
        if re.search(r"\s", str(shell)):
            raise RuntimeError("inetd cannot start a program whose path holds blanks")
        self.folder = tempfile.TemporaryDirectory(prefix="zel-bench-telnetd-")
        folder = Path(self.folder.name)
        self.port = free_port()
        config = folder / "inetd.conf"
        config.write_text(f"127.0.0.1:{self.port} stream tcp nowait root /bin/busybox busybox "
                          f"telnetd -i -l {shell} -f /dev/null\n")
        # -d keeps inetd in the foreground; the pid file would otherwise be the system's.
        self.process = subprocess.Popen(["inetutils-inetd", "-d", f"--pidfile={folder / 'pid'}",
                                         str(config)], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        await_listening(self.process, self.port, "inetutils-inetd")

    def stop(self):
        _stop(self.process)
        self.folder.cleanup()


class X3270Target:
    """The x3270 test target serving screens of one type on a free loopback port. It ends when
    its standard input closes."""

    def __init__(self, kind):
        self.port = free_port()
        self.process = subprocess.Popen(
            ["/usr/bin/python3", str(X3270_TARGET / "target.py"), "--port", str(self.port),
             "--type", kind], cwd=X3270_TARGET, stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        await_listening(self.process, self.port, f"the x3270 test target ({kind})")

    def stop(self):
        try:
            self.process.stdin.close()
            self.process.wait(5)
        except (OSError, subprocess.TimeoutExpired):
            pass
        _stop(self.process)


@dataclass
class TurnGroup:
    """The rows of one host in the Turns table: how a turn goes there. A line-mode host shows
    `prompt` when it waits; `send` and `expect` are the line of turn %d and text its answer
    holds."""

    host: str
    mode: str  # "line" or "3270"
    port: int
    send: str
    expect: str
    prompt: str = ""
    # Starts a host of its own for each row (which sets port) and returns it, to be stopped
    # after the row; None: every row talks to the same host.
    start: object = None


def posix_ere(text):
    """An extended regular expression that matches `text` at the end of what was received."""
    return re.sub(r"([.\[\]()*+?{}|^$\\])", r"\\\1", text) + "$"


def timed(launcher, command, usage_file):
    """The command run under bench_launch, which reports the client's CPU time and peak RSS.
    Python cannot: a child's peak RSS counts its parent's pages from before the exec, and the
    launcher has far fewer than any client."""
    return [str(launcher), usage_file, *map(str, command)]


def usage_of(usage_file):
    """(CPU seconds, peak RSS KiB) as bench_launch wrote them."""
    try:
        cpu, rss = Path(usage_file).read_text().split()
        return float(cpu), float(rss)
    except (OSError, ValueError):
        return 0.0, 0.0


def thread_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def wait_until_single_threaded(pid, process, timeout):
    """tzel keeps its socket until ENTER: its session is over once only the main thread is left."""
    deadline = time.monotonic() + timeout
    seen_more = False
    while time.monotonic() < deadline and process.poll() is None:
        count = thread_count(pid)
        if count > 1:
            seen_more = True
        elif seen_more and count == 1:
            return True
        time.sleep(0.001)
    return False


def run_stream_client(launcher, host, command, kind, env=None):
    """One transfer; returns (ok, bytes, units, seconds, cpu, rss, client output)."""
    with tempfile.TemporaryFile() as errors, tempfile.NamedTemporaryFile() as usage:
        stdin = subprocess.PIPE if kind in ("tzel", "s3270") else subprocess.DEVNULL
        stdout = subprocess.DEVNULL if kind == "tzel" else subprocess.PIPE
        process = subprocess.Popen(timed(launcher, command, usage.name), stdin=stdin, stdout=stdout,
                                   stderr=errors, env=env)
        if kind == "tzel":
            # The launcher is the parent: tzel is its only child.
            wait_until_single_threaded(tzel_pid(process.pid), process, REPORT_TIMEOUT_S)
            process.stdin.write(b"\n")
            process.stdin.close()
        done, nbytes, units, seconds = host.next_report(process)
        if kind == "s3270":
            process.stdin.write(b"Quit()\n")
            process.stdin.close()
        output = process.stdout.read().decode(errors="replace") if process.stdout else ""
        try:
            status = process.wait(REPORT_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            status = process.wait()
        cpu, rss = usage_of(usage.name)
        if status != 0:
            errors.seek(0)
            output += errors.read().decode(errors="replace")
        return done and status == 0, nbytes, units, seconds, cpu, rss, output


def child_of(parent):
    """The first child process of `parent`, or None."""
    try:
        children = Path(f"/proc/{parent}/task/{parent}/children").read_text().split()
        return int(children[0]) if children else None
    except OSError:
        pass
    # Kernels without the children file: look for the process whose parent it is.
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            if int(stat.rsplit(")", 1)[1].split()[1]) == parent:
                return int(entry.name)
    return None


def tzel_pid(parent):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        child = child_of(parent)
        if child is not None:
            return child
        time.sleep(0.001)
    return parent


def count_from(output, key):
    match = re.search(rf"\b{key}=(\d+)", output)
    return int(match.group(1)) if match else None


def run_once(launcher, host, row, command, kind, expect, env):
    """One run of a row's client, added to its samples; a failure ends the row with a note."""
    ok, nbytes, units, seconds, cpu, rss, output = run_stream_client(launcher, host, command, kind,
                                                                     env)
    problem = None if ok else f"run failed: {output.strip()[:80]}"
    if problem is None and expect is not None:
        problem = expect(output, units)
    if problem is None and seconds <= 0:
        problem = "no time measured"
    if problem is not None:
        row.note = problem
        row.samples.clear()
        return
    row.samples.append((units / seconds, nbytes / 1e6 / seconds, cpu / (nbytes / 1e6), rss))


def summarise(row):
    row.runs = len(row.samples)
    if row.runs:
        row.units_per_s = statistics.median(s[0] for s in row.samples)
        row.mb_per_s = statistics.median(s[1] for s in row.samples)
        row.cpu_s_per_mb = statistics.median(s[2] for s in row.samples)
        row.peak_rss_kib = statistics.median(s[3] for s in row.samples)
    return row


def expect_count(key, factor=1):
    def check(output, units):
        got = count_from(output, key)
        if got != units * factor:
            return f"{key}={got}, expected {units * factor}"
        return None

    return check


def expect_bytes():
    def check(output, units):
        return None if count_from(output, "bytes") is not None else "no byte count"

    return check


# ---------------------------------------------------------------- the benchmarks


class Bench:
    def __init__(self, args):
        self.build = Path(args.build).resolve()
        self.bin = self.build / "bench"
        self.smoke = args.smoke
        self.peers = not args.no_peers
        self.tzel = self.find(self.build / "client" / "tzel")
        self.libdir = self.build / "library"
        # The Python rows take the package from the tree and the library from this build.
        self.env = dict(os.environ, LD_LIBRARY_PATH=str(self.libdir),
                        PYTHONPATH=str(HERE.parent / "python"),
                        ZEL_LIBRARY=str(self.libdir / "libzel.so"))
        self.regina = shutil.which("regina") or shutil.which("rexx")
        self.rexx_ok = self.regina is not None and self.library_exports("ZelLoadFuncs")
        self.notes = []
        # The receiver thread and the reading thread hand over every line; where the machine
        # puts them decides what each handover costs. A second row runs them on one CPU (the
        # last; the blast host takes another), the first leaves them to the scheduler.
        cpus = os.cpu_count() or 1
        self.pin = ["taskset", "-c", str(cpus - 1)] if cpus > 1 and shutil.which("taskset") \
            else None
        self.tls = self.make_certificate()

    def make_certificate(self):
        """The TLS rows' certificate, made with the openssl command and trusted by the clients
        through SSL_CERT_FILE; None (the rows are skipped) without openssl or stunnel4."""
        if not (shutil.which("openssl") and shutil.which("stunnel4")):
            self.notes.append("TLS rows skipped: openssl or stunnel4 is not installed.")
            return None
        self.tls_folder = tempfile.TemporaryDirectory(prefix="zel-bench-tls-")
        folder = Path(self.tls_folder.name)
        certificate, key = folder / "cert.pem", folder / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-nodes", "-keyout", str(key), "-out",
                        str(certificate), "-days", "2", "-subj", "/CN=localhost", "-addext",
                        "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                       check=True, capture_output=True)
        self.env["SSL_CERT_FILE"] = str(certificate)
        return certificate, key, folder

    @staticmethod
    def find(path):
        return path if path.exists() else None

    def library_exports(self, symbol):
        try:
            out = subprocess.run(
                ["nm", "-D", "--defined-only", str(self.libdir / "libzel.so")],
                capture_output=True, text=True, check=False).stdout
        except OSError:
            return False
        return re.search(rf"\b{symbol}\b", out) is not None

    def size(self, full, smoke):
        return smoke if self.smoke else full

    def runs(self, full):
        return 1 if self.smoke else full

    def say(self, text):
        print(text, file=sys.stderr, flush=True)

    # -- line mode

    def line_mode(self):
        b = self.bin
        plan = [
            ("recv loop, 64 KiB reads", [b / "bench_recv", "{port}", "65536"], 400, 10, 5,
             "plain", expect_bytes()),
            ("recv loop, 255-byte reads (baseline)", [b / "bench_recv", "{port}", "255"], 100, 4,
             5, "plain", expect_bytes()),
            ("zel: zelgets loop (C++)", [b / "bench_gets", "{port}"], 100, 4, 5, "plain",
             expect_count("lines")),
        ]
        if self.pin:
            plan.append(("zel: zelgets loop (C++), both threads on one CPU",
                         [*self.pin, b / "bench_gets", "{port}"], 100, 4, 5, "plain",
                         expect_count("lines")))
        if self.tls:
            # stunnel decrypts on the host's side of the same two CPUs.
            plan.append(("zel: zelgets loop (C++), over TLS (host behind stunnel)",
                         [b / "bench_gets", "{port}", "0", "tls:127.0.0.1"], 100, 4, 5, "plain",
                         expect_count("lines"), OVER_TLS))
        if self.tzel:
            plan.append(("zel: tzel > /dev/null", [self.tzel, "127.0.0.1", "{port}"], 40, 4, 5,
                         "tzel", None))
        else:
            self.notes.append("tzel row skipped: client/tzel is not built.")
        if self.rexx_ok:
            plan.append(("zel: REXX Tget loop (Regina)",
                         [self.regina, PEERS / "rexx_tget.rexx", "{port}"], 10, 1, 5,
                         "plain", expect_count("lines")))
        else:
            self.notes.append("REXX row skipped: Regina or the REXX package is missing.")
        plan.append(("zel: Python readline loop (iterating a Session)",
                     ["/usr/bin/python3", PEERS / "zel_readline.py", "{port}"], 20, 2, 5, "plain",
                     expect_count("lines")))
        plan += [] if not self.peers else [
            ("Perl Net::Telnet getline", ["perl", PEERS / "net_telnet.pl", "{port}"], 20, 1, 5,
             "plain", expect_count("lines")),
            ("Python 3 telnetlib read_until",
             ["/usr/bin/python3", PEERS / "telnetlib_read.py", "{port}"], 2, 0.2, 5, "plain",
             expect_count("lines")),
            ("expect -re loop", ["expect", PEERS / "expect_read.exp", "{port}"], 10, 1, 5,
             "plain", expect_count("lines")),
        ]
        return self.measure_table("line mode", "line", plan)

    # -- 3270

    def tn3270(self):
        b = self.bin
        plan = [
            ("recv loop, 64 KiB reads", [b / "bench_recv", "{port}", "65536", "3270"], 200000,
             5000, 5, "plain", expect_bytes()),
            ("recv loop, 255-byte reads", [b / "bench_recv", "{port}", "255", "3270"], 50000, 2000,
             5, "plain", expect_bytes()),
            ("zel: zelgets loop (C++), model 2", [b / "bench_gets", "{port}", "2"], 50000, 2000, 5,
             "plain", expect_count("lines", SCREEN_ROWS)),
            # The same screens, each after its TN3270E header.
            ("zel: zelgets loop (C++), model 2, over TN3270E", [b / "bench_gets", "{port}", "2"],
             50000, 2000, 5, "plain", expect_count("lines", SCREEN_ROWS), OVER_TN3270E),
        ]
        if self.pin:
            plan.append(("zel: zelgets loop (C++), model 2, both threads on one CPU",
                         [*self.pin, b / "bench_gets", "{port}", "2"], 50000, 2000, 5, "plain",
                         expect_count("lines", SCREEN_ROWS)))
        if self.tzel:
            plan.append(("zel: tzel > /dev/null, model 2",
                         [self.tzel, "127.0.0.1", "{port}", "2"], 20000, 2000, 5, "tzel", None))
        if self.rexx_ok:
            plan.append(("zel: REXX Tget loop (Regina), model 2",
                         [self.regina, PEERS / "rexx_tget.rexx", "{port}", "2"], 5000,
                         500, 5, "plain", expect_count("lines", SCREEN_ROWS)))
        if self.tls:
            plan.append(("zel: zelgets loop (C++), model 2, over TLS (host behind stunnel)",
                         [b / "bench_gets", "{port}", "2", "tls:127.0.0.1"], 50000, 2000, 5,
                         "plain", expect_count("lines", SCREEN_ROWS), OVER_TLS))
        if self.peers:
            plan.append(("s3270 (baseline)", ["s3270", "-model", "3278-2", "127.0.0.1:{port}"],
                         20000, 500, 5, "s3270", None))
            plan.append(("s3270 over TN3270E", ["s3270", "-model", "3278-2", "127.0.0.1:{port}"],
                         20000, 500, 5, "s3270", None, OVER_TN3270E))
            if self.tls:
                plan.append(("s3270 over TLS (host behind stunnel)",
                             ["s3270", "-model", "3278-2", "-cafile", str(self.tls[0]),
                              "L:localhost:{port}"], 20000, 500, 5, "s3270", None, OVER_TLS))
        return self.measure_table("3270", "3270", plan)

    def measure_table(self, label, host_mode, plan):
        """Runs every row of a table in rounds, one run of each row per round, so that a burst of
        load on the machine falls on all rows alike; each row has a host of its own."""
        rows, active, tunnels = [], [], []
        try:
            for name, command, full, smoke, runs, kind, check, *ways in plan:
                row = Row(name)
                rows.append(row)
                if not shutil.which(str(command[0])) and not Path(command[0]).exists():
                    row.note = f"{command[0]} not installed"
                    continue
                host = Host(self.bin / "bench_host", host_mode, self.size(full, smoke),
                            ["--tn3270e"] if OVER_TN3270E in ways else [])
                port = host.port
                if OVER_TLS in ways:
                    try:
                        tunnels.append(Tunnel(host.port, *self.tls))
                    except Exception:
                        host.stop()
                        raise
                    port = tunnels[-1].port
                argv = [str(a).replace("{port}", str(port)) for a in command]
                active.append((row, host, argv, self.runs(runs), kind, check))
            for round_ in range(max((a[3] for a in active), default=0)):
                self.say(f"{label}: round {round_ + 1}")
                for row, host, argv, runs, kind, check in active:
                    if round_ < runs and not row.note:
                        run_once(self.bin / "bench_launch", host, row, argv, kind, check, self.env)
        finally:
            for _, host, *_ in active:
                host.stop()
            for tunnel in tunnels:
                tunnel.stop()
        return [summarise(row) for row in rows]

    # -- turns

    def turns(self):
        """The Turns table: for each host, zel with its fast settings and by default, and the
        peers, each one session of turns on loopback."""
        turns, quiet_turns = self.size(TURNS, 3), TURNS_QUIET
        hosts, groups = [], []
        try:
            demo = DemoHost(self.build / "demo" / "zeldemo")
            hosts.append(demo)
            groups += [TurnGroup("demo host, line mode", "line", demo.line_port, "echo turn %d",
                                 "turn %d", "zeldemo> "),
                       TurnGroup("demo host, 3270", "3270", demo.port_3270, "turn%d",
                                 "'turn%d'")]
            if os.geteuid() != 0:
                self.notes.append("busybox telnetd rows skipped: inetd must run as root to start "
                                  "the shell as nobody.")
            elif not (shutil.which("inetutils-inetd") and Path("/bin/busybox").exists()):
                self.notes.append("busybox telnetd rows skipped: busybox or inetutils-inetd is "
                                  "not installed.")
            else:
                telnetd = BusyboxTelnetd()
                hosts.append(telnetd)
                groups.append(TurnGroup("busybox telnetd, shell", "line", telnetd.port,
                                        "echo turn %d", "turn %d", BusyboxTelnetd.PROMPT))
            if (X3270_TARGET / "target.py").exists():
                # A target of its own for each row: a client that leaves at once (as one does
                # when a setting is refused) can end the target's listening thread.
                for kind, expect in (("ibmlink", "TURN%d"),
                                     ("menu-f", "No such service: turn%d")):
                    groups.append(TurnGroup(f"x3270 test target, {kind}", "3270", 0, "turn%d",
                                            expect, start=lambda kind=kind: X3270Target(kind)))
            else:
                self.notes.append(f"x3270 test target rows skipped: no {X3270_TARGET}/target.py "
                                  "(ZEL_X3270_TARGET names its folder).")
            rows = []
            for group in groups:
                self.say(f"turns: {group.host}")
                # The quiet second on every turn: a few turns show it well enough, and the smoke
                # run, which is to stay short, leaves them out (the program is the same).
                quiet = 0 if self.smoke else quiet_turns
                clients = [lambda: [self.zel_turns(group, turns, fast=True)]]
                if self.python_turns_script():
                    clients.append(lambda: [self.python_zel_turns(group, turns)])
                if quiet:
                    clients.append(lambda: [self.zel_turns(group, quiet, fast=False)])
                if self.peers:
                    clients += self.peer_turns(group, turns)
                # A turn of tens of microseconds varies with what else the machine runs by a
                # factor of three for seconds at a time: the clients run in interleaved rounds,
                # so that such a spell falls on all alike, and the figures are medians of the
                # runs. The rows that wait the quiet second run once.
                runs = [[] for _ in clients]
                for round_ in range(self.runs(TURN_RUNS)):
                    for index, client in enumerate(clients):
                        done = runs[index]
                        if done and ("note" in done[-1] or
                                     "quiet second" in done[-1]["name"]):
                            continue
                        host = group.start() if group.start else None
                        if host:
                            group.port = host.port
                        try:
                            done += client()
                        finally:
                            if host:
                                host.stop()
                rows += rank_turns([combine_turn_runs(done) for done in runs])
            return rows
        finally:
            for host in hosts:
                host.stop()

    def turn_row(self, group, name, command, env=None, zel=False, timeout=None):
        """Runs one turn client (bench_turns or a peer's script, each printing its medians) and
        returns its row."""
        row = {"host": group.host, "name": name, "zel": zel}
        if not shutil.which(str(command[0])) and not Path(command[0]).exists():
            row["note"] = f"{command[0]} not installed"
            return row
        try:
            out = subprocess.run([str(c) for c in command], capture_output=True,
                                 encoding="utf-8", errors="replace", env=env or self.env,
                                 timeout=timeout or 120, check=False)
        except subprocess.TimeoutExpired:
            row["note"] = "timed out"
            return row
        figures = dict(p.split("=", 1) for p in out.stdout.split() if "=" in p)
        if out.returncode != 0 or "median_us" not in figures:
            # The first line of what it said, fit for a table cell.
            said = (out.stderr.strip() or out.stdout.strip() or "failed").splitlines()[0]
            row["note"] = said.replace("|", "/")[:80]
            return row
        row.update(turns=int(figures["turns"]), median_us=float(figures["median_us"]),
                   p90_us=float(figures["p90_us"]))
        return row

    def turn_arguments(self, group, turns, fast):
        """bench_turns' arguments after the program for a group: the mode, the port, the number
        of turns, the fast setting (when fast) and the turn's text."""
        settings = []
        if fast:
            settings = ["--set", "prompt=" + posix_ere(group.prompt) if group.mode == "line"
                        else "ready=unlock"]
        return [group.mode, group.port, turns, *settings, "--send", group.send, "--expect",
                group.expect]

    def zel_turns(self, group, turns, fast):
        if fast:
            name = ("zel (C++), prompt set" if group.mode == "line"
                    else "zel (C++), ready=unlock")
        else:
            name = "zel (C++), default: the quiet second"
        # Each turn of a default row waits about a second; besides them the session's start and
        # the uncounted first turn.
        return self.turn_row(group, name,
                             [self.bin / "bench_turns", *self.turn_arguments(group, turns, fast)],
                             zel=True, timeout=60 + 2 * turns)

    @staticmethod
    def python_turns_script():
        """The turn client of zel's Python package (bench/peers/python_turns.py, with the package
        in python/), or None while there is none."""
        script = PEERS / "python_turns.py"
        return script if script.exists() and (HERE.parent / "python").is_dir() else None

    def python_zel_turns(self, group, turns):
        """The row of zel from Python with the fast settings: python_turns.py PORT [--model M]
        --turns N --text TEXT --set NAME=VALUE, printing bench_turns' figures. Its text is the
        same for every turn, and the first answer it waits for is the host's greeting."""
        setting = ("prompt=" + posix_ere(group.prompt) if group.mode == "line"
                   else "ready=unlock")
        env = dict(self.env, PYTHONPATH=str(HERE.parent / "python"),
                   ZEL_LIBRARY=str(self.libdir / "libzel.so"))
        name = "zel (Python), prompt set" if group.mode == "line" else "zel (Python), ready=unlock"
        model = ["--model", "2"] if group.mode == "3270" else []
        return self.turn_row(group, name, ["/usr/bin/python3", self.python_turns_script(),
                                           group.port, *model, "--turns", turns, "--text",
                                           group.send.replace("%d", "").strip(), "--set",
                                           setting], env=env, zel=True)

    def peer_turns(self, group, turns):
        """The peers' rows of a group, each a function that runs its client (once the group's
        port is known) and returns its rows."""
        if group.mode == "3270":
            return [lambda: [self.turn_row(group, "s3270 String() + Enter()",
                                           ["/usr/bin/python3", PEERS / "s3270_turns.py",
                                            group.port, turns, "--send", group.send, "--expect",
                                            group.expect])]]
        peers = [("Perl Net::Telnet cmd()", "perl", "net_telnet_turns.pl"),
                 ("expect (send, expect the prompt)", "expect", "expect_turns.exp"),
                 ("Python 3 telnetlib read_until", "/usr/bin/python3", "telnetlib_turns.py")]
        return [lambda name=name, program=program, script=script: [self.turn_row(
                    group, name, [program, PEERS / script, group.port, turns, group.prompt,
                                  group.send, group.expect])]
                for name, program, script in peers]

    # -- sessions

    def sessions(self):
        rows = []
        counts = [100] if self.smoke else [100, 1000, 5000]
        idle = "0.5" if self.smoke else "5"
        modes = [("line mode", "idle", [])]
        if not self.smoke:
            modes.append(("3270 model 2", "idle3270", ["2"]))
        for label, host_mode, extra in modes:
            for k in counts:
                self.say(f"sessions: {k} zel sessions, {label}")
                host = Host(self.bin / "bench_host", host_mode)
                try:
                    out = subprocess.run(
                        [str(self.bin / "bench_sessions"), str(host.port), str(k), *extra,
                         "--idle", idle],
                        capture_output=True, text=True, env=self.env, timeout=300, check=False)
                finally:
                    host.stop()
                figures = dict(p.split("=") for p in out.stdout.split() if "=" in p)
                if out.returncode != 0 or "per_session_kib" not in figures:
                    rows.append({"name": f"zel, {label}, K={k}", "note": out.stderr.strip()[:80]})
                    continue
                rows.append({
                    "name": f"zel, {label}, K={k} (one process)",
                    "open_s": float(figures["open_s"]),
                    "rss_kib": float(figures["per_session_kib"]),
                    "threads": int(figures["threads"]),
                    "idle_cpu_pct": 100 * float(figures["idle_cpu_s"]) / float(figures["idle_s"]),
                    "k": k,
                })
        if self.peers:
            rows.append(self.s3270_sessions(2 if self.smoke else 5, float(idle)))
        return rows

    def s3270_sessions(self, count, idle):
        if not shutil.which("s3270"):
            return {"name": "s3270", "note": "s3270 not installed"}
        self.say(f"sessions: {count} s3270 processes")
        host = Host(self.bin / "bench_host", "idle3270")
        processes = []
        try:
            start = time.monotonic()
            for _ in range(count):
                processes.append(subprocess.Popen(
                    ["s3270", "-model", "3278-2", f"127.0.0.1:{host.port}"],
                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            opened = time.monotonic() - start
            time.sleep(2.5)
            rss = [proc_status(p.pid, "VmRSS") for p in processes]
            pss = [proc_pss(p.pid) for p in processes]
            threads = [proc_status(p.pid, "Threads") for p in processes]
            cpu_before = sum(proc_cpu(p.pid) for p in processes)
            time.sleep(idle)
            cpu_idle = sum(proc_cpu(p.pid) for p in processes) - cpu_before
        finally:
            for p in processes:
                try:
                    p.stdin.write(b"Quit()\n")
                    p.stdin.close()
                except OSError:
                    pass
            for p in processes:
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
            host.stop()
        return {
            "name": f"s3270, one process per session ({count} run, per session)",
            "open_s": opened / count,
            "rss_kib": statistics.mean(rss),
            "pss_kib": statistics.mean(pss),
            "threads": statistics.mean(threads),
            "idle_cpu_pct": 100 * cpu_idle / idle / count,
            "k": count,
            "per_process": True,
        }

    # -- zelscreen

    def screen_calls(self):
        calls = "2000" if self.smoke else "200000"
        rates, micros = [], []
        for _ in range(self.runs(5)):
            out = subprocess.run([str(self.bin / "bench_screen"), calls], capture_output=True,
                                 text=True, env=self.env, timeout=120, check=False)
            figures = dict(p.split("=") for p in out.stdout.split() if "=" in p)
            if out.returncode != 0 or "calls_per_s" not in figures:
                return [{"name": "zelscreen, 27×132 screen", "note": out.stderr.strip()[:80]}]
            rates.append(float(figures["calls_per_s"]))
            micros.append(float(figures["us_per_call"]))
        return [{"name": "zelscreen, 27×132 screen", "calls_per_s": statistics.median(rates),
                 "us_per_call": statistics.median(micros), "runs": len(rates)}]

    # -- latency

    def latency(self):
        rounds = "20" if self.smoke else "300"
        results = {}
        for _ in range(self.runs(3)):
            out = subprocess.run([str(self.bin / "bench_latency"), rounds], capture_output=True,
                                 text=True, env=self.env, timeout=120, check=False)
            for line in out.stdout.splitlines():
                name, *pairs = line.split()
                figures = dict(p.split("=") for p in pairs)
                results.setdefault(name, []).append(figures)
        rows = []
        labels = {"open": "zelopen to first line", "puts": "zelputs to the host's receipt",
                  "echo": "one echo round trip"}
        for name, label in labels.items():
            runs = results.get(name, [])
            if not runs:
                rows.append({"name": label, "note": "failed"})
                continue
            rows.append({
                "name": label,
                "zel_us": statistics.median(float(r["zel_us"]) for r in runs),
                "plain_us": statistics.median(float(r["plain_us"]) for r in runs),
                "zel_p90_us": statistics.median(float(r["zel_p90_us"]) for r in runs),
            })
        return rows


def proc_status(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return float(line.split()[1])
    return 0.0


def proc_pss(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return float(line.split()[1])
    except OSError:
        pass
    return 0.0


def proc_cpu(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# ---------------------------------------------------------------- reporting


def fmt_rate(value):
    if value >= 1e6:
        return f"{value / 1e6:.2f} M"
    if value >= 1e3:
        return f"{value / 1e3:.1f} k"
    return f"{value:.0f}"


def ratio(value, base):
    return f"{value / base:.2f}×" if base else "–"


def stream_table(rows, unit, base_name):
    base = next((r for r in rows if r.name == base_name and r.runs), None)
    base_rate = base.units_per_s if base else 0
    base_cpu = base.cpu_s_per_mb if base else 0
    lines = [
        f"| Client | {unit}/s | × baseline | MB/s | CPU s/MB | × baseline CPU | peak RSS MiB | runs |",
        "|---|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in rows:
        if not r.runs:
            lines.append(f"| {r.name} | – | – | – | – | – | – | {r.note} |")
            continue
        lines.append(
            f"| {r.name} | {fmt_rate(r.units_per_s)} | {ratio(r.units_per_s, base_rate)} | "
            f"{r.mb_per_s:.1f} | {r.cpu_s_per_mb:.4f} | {ratio(r.cpu_s_per_mb, base_cpu)} | "
            f"{r.peak_rss_kib / 1024:.1f} | {r.runs} |")
    return lines


def sessions_table(rows):
    lines = [
        "| Sessions | time to open, per session ms | RSS per session KiB | threads | CPU while idle |",
        "|---|---:|---:|---:|---:|",
    ]
    for r in rows:
        if "note" in r:
            lines.append(f"| {r['name']} | – | – | – | {r['note']} |")
            continue
        per_open = r["open_s"] * 1000 / (1 if r.get("per_process") else r["k"])
        rss = f"{r['rss_kib']:.1f}"
        if "pss_kib" in r:
            rss += f" (PSS {r['pss_kib']:.0f})"
        threads = f"{r['threads']:.0f}" + (" per process" if r.get("per_process") else "")
        lines.append(f"| {r['name']} | {per_open:.3f} | {rss} | {threads} | "
                     f"{r['idle_cpu_pct']:.2f} % |")
    return lines


def screen_table(rows):
    lines = ["| Call | calls/s (median) | µs per call | runs |", "|---|---:|---:|---:|"]
    for r in rows:
        if "note" in r:
            lines.append(f"| {r['name']} | – | – | {r['note']} |")
            continue
        lines.append(f"| {r['name']} | {fmt_rate(r['calls_per_s'])} | {r['us_per_call']:.2f} | "
                     f"{r['runs']} |")
    return lines


def latency_table(rows):
    lines = ["| Step | zel µs (median) | zel µs (p90) | plain socket µs | × plain |",
             "|---|---:|---:|---:|---:|"]
    for r in rows:
        if "note" in r:
            lines.append(f"| {r['name']} | – | – | – | {r['note']} |")
            continue
        lines.append(f"| {r['name']} | {r['zel_us']:.1f} | {r['zel_p90_us']:.1f} | "
                     f"{r['plain_us']:.1f} | {ratio(r['zel_us'], r['plain_us'])} |")
    return lines


def combine_turn_runs(runs):
    """One row from the runs of a turn client: the medians of their medians and p90s; the
    first failure if any run failed."""
    failed = next((r for r in runs if "note" in r), None)
    if failed:
        return failed
    row = dict(runs[0], runs=len(runs))
    row["median_us"] = statistics.median(r["median_us"] for r in runs)
    row["p90_us"] = statistics.median(r["p90_us"] for r in runs)
    return row


def rank_turns(rows):
    """Sets each row's ratio to the fastest peer among them (no ratio without a peer)."""
    peers = [r["median_us"] for r in rows if not r["zel"] and "note" not in r]
    for r in rows:
        if peers and "note" not in r:
            r["x_fastest"] = r["median_us"] / min(peers)
    return rows


def fmt_duration(micros):
    if micros < 1000:
        return f"{micros:.0f} µs" if micros >= 100 else f"{micros:.1f} µs"
    if micros < 1e6:
        return f"{micros / 1e3:.2f} ms" if micros < 1e4 else f"{micros / 1e3:.1f} ms"
    return f"{micros / 1e6:.3f} s"


def parse_duration(text):
    number, unit = text.split()
    return float(number) * {"µs": 1, "ms": 1e3, "s": 1e6}[unit]


def fmt_ratio(value):
    """A ratio with two significant digits at least, so that a small one does not read 0."""
    if value >= 100:
        return f"{value:.0f}×"
    return f"{value:.2f}×" if value >= 0.1 else f"{value:.2g}×"


def turns_table(rows):
    lines = ["| Host | Client | turns × runs | median per turn | p90 | × fastest peer |",
             "|---|---|---:|---:|---:|---:|"]
    for r in rows:
        if "note" in r:
            lines.append(f"| {r['host']} | {r['name']} | – | – | – | {r['note']} |")
            continue
        x = fmt_ratio(r["x_fastest"]) if "x_fastest" in r else "–"
        lines.append(f"| {r['host']} | {r['name']} | {r['turns']} × {r['runs']} | "
                     f"{fmt_duration(r['median_us'])} | {fmt_duration(r['p90_us'])} | {x} |")
    return lines


def find(rows, prefix):
    return next((r for r in rows if r.name.startswith(prefix) and r.runs), None)


def targets(line_rows, screen_rows, session_rows, turn_rows=()):
    out = []

    def verdict(ok):
        return "**met**" if ok else "**not met**"

    def pinned_note(rows, prefix, base):
        pinned = next((r for r in rows if r.name.startswith(prefix) and "one CPU" in r.name
                       and r.runs), None)
        if not pinned or not base:
            return ""
        return f" (both threads on one CPU: {pinned.units_per_s / base.units_per_s:.2f}×)"

    gets, bare = find(line_rows, "zel: zelgets"), find(line_rows, "recv loop, 255")
    perl = find(line_rows, "Perl")
    if gets and bare:
        x = gets.units_per_s / bare.units_per_s
        out.append(f"- zelgets faster than the bare 255-byte recv loop: {x:.2f}×"
                   f"{pinned_note(line_rows, 'zel: zelgets', bare)} — {verdict(x > 1)}")
    if gets and perl:
        x = gets.units_per_s / perl.units_per_s
        out.append(f"- zelgets at least 5× Net::Telnet: {x:.1f}×"
                   f"{pinned_note(line_rows, 'zel: zelgets', perl)} — {verdict(x >= 5)}")
    python, telnetlib = find(line_rows, "zel: Python"), find(line_rows, "Python 3 telnetlib")
    if python and telnetlib:
        x = python.units_per_s / telnetlib.units_per_s
        out.append(f"- Python zel's readline at least 10× telnetlib's lines/s: {x:.1f}× — "
                   f"{verdict(x >= 10)}")
    zel3270, s3270 = find(screen_rows, "zel: zelgets"), find(screen_rows, "s3270")
    if zel3270 and s3270:
        x = zel3270.units_per_s / s3270.units_per_s
        out.append(f"- 3270 at least 10× s3270's screens/s: {x:.1f}×"
                   f"{pinned_note(screen_rows, 'zel: zelgets', s3270)} — {verdict(x >= 10)}")
    gets_tls = find(line_rows, "zel: zelgets loop (C++), over TLS")
    if gets and gets_tls:
        x = gets_tls.units_per_s / gets.units_per_s
        out.append(f"- line mode over TLS at least half of plain zelgets: {x:.2f}× — "
                   f"{verdict(x >= 0.5)}")
    zel3270_tls = find(screen_rows, "zel: zelgets loop (C++), model 2, over TLS")
    s3270_tls = find(screen_rows, "s3270 over TLS")
    if zel3270_tls and s3270_tls:
        x = zel3270_tls.units_per_s / s3270_tls.units_per_s
        out.append(f"- 3270 over TLS at least 10× s3270 over TLS: {x:.1f}× — {verdict(x >= 10)}")
    for r in session_rows:
        if r.get("k") == 5000 and "line mode" in r["name"] and "note" not in r:
            ok = r["rss_kib"] <= 100 and r["idle_cpu_pct"] < 0.05
            out.append(f"- 5000 sessions in one process, ≤ 100 KiB each and 0 % CPU idle: "
                       f"{r['rss_kib']:.1f} KiB, {r['idle_cpu_pct']:.2f} % — {verdict(ok)}")
    fast = [r for r in turn_rows
            if r["name"].startswith("zel (C++)") and "quiet second" not in r["name"]]
    # Without peers (--no-peers) there is nothing to compare with.
    if fast and any(not r["zel"] and "note" not in r for r in turn_rows):
        ratios = "; ".join(f"{r['host']} " + (fmt_ratio(r["x_fastest"]) if "x_fastest" in r
                                              else "no figure") for r in fast)
        ok = all(r.get("x_fastest", 2.0) <= 1.0 for r in fast)
        out.append(f"- Turns: zel's fast settings at most as slow as the fastest peer of each host: "
                   f"{ratios} — {verdict(ok)}")
    pairs = []
    for c in (r for r in fast if "note" not in r):
        python = next((r for r in turn_rows if r["host"] == c["host"] and "note" not in r
                       and r["name"].startswith("zel (Python)")), None)
        if python:
            pairs.append((c["host"], python["median_us"] / c["median_us"]))
    if pairs:
        out.append("- Turns: zel from Python within 1.5× of zel's C++ turns: "
                   + "; ".join(f"{host} {fmt_ratio(x)}" for host, x in pairs)
                   + f" — {verdict(all(x <= 1.5 for _, x in pairs))}")
    return out


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = os.getloadavg()[0]
    return (f"{os.cpu_count()} CPUs ({model}), Linux {platform.release()}, "
            f"load average {load:.2f} at the start, {datetime.date.today().isoformat()}")


ZEL_COLOUR = 0x2F6FB0       # zel's own bars
BASELINE_COLOUR = 0x555555  # the row every other is a ratio to
PEER_COLOUR = 0xB8B8B8      # everything else
TARGET_COLOURS = ["#C0392B", "#8E44AD"]

# Plot labels: the table's names, shortened where they would crowd the axis.
SHORT_NAMES = [(", both threads on one CPU", ", one CPU"), (" (baseline)", ""),
               ("zel: zelgets loop (C++)", "zel: zelgets loop"), (" (one process)", ""),
               (", one process per session", ""), ("zelputs to the host's receipt", "zelputs to receipt"),
               (" (host behind stunnel)", ""), (", default: the quiet second", ", default"),
              ("expect (send, expect the prompt)", "expect"), (" String() + Enter()", ""),
              ("Python 3 telnetlib read_until", "telnetlib"), (" cmd()", "")]


def short(name):
    for long, brief in SHORT_NAMES:
        name = name.replace(long, brief)
    return re.sub(r" \(\d+ run, per session\)", "", name)


def short_host(host):
    """A Turns host as the plot names it: the test target's screens by their type alone."""
    return re.sub(r"^x3270 test target, | telnetd, shell$| host,", "", host)


def colour(name, baseline):
    if baseline:
        return BASELINE_COLOUR
    return ZEL_COLOUR if name.startswith("zel") else PEER_COLOUR


def ratio_text(value):
    return f"{value:.2f}×" if value < 10 else f"{value:.1f}×"


def write_plot(out_dir, header, line_rows, screen_rows, session_rows, latency_rows, png,
               turn_rows=()):
    """A panel of horizontal bars for each table, one row of the table each, names on the left:
    zel's bars in blue, the baseline dark, the peers grey, each bar's figure at its end, a line at
    1× and at each target."""
    if not shutil.which("gnuplot"):
        return "gnuplot is missing: no plot."
    out_dir.mkdir(parents=True, exist_ok=True)
    panels = []

    def panel(name, title, bars, lines, logscale=True):
        """bars: (label, value, colour, text); lines: (x, title) drawn across the panel."""
        path = out_dir / f"{name}.dat"
        with open(path, "w") as f:
            for index, (label, value, rgb, text) in enumerate(bars):
                f.write(f"{index} {value:.6g} {rgb} \"{label}\" \"{text}\"\n")
        if bars:
            panels.append((path, title, bars, lines, logscale))

    def ratios(rows, base_prefix, targets):
        base = find(rows, base_prefix)
        if not base:
            return [], []
        bars = [(short(r.name), r.units_per_s / base.units_per_s,
                 colour(r.name, r is base), ratio_text(r.units_per_s / base.units_per_s))
                for r in rows if r.runs]
        return bars, [(1.0, "1× (" + short(base.name) + ")")] + targets

    perl, bare = find(line_rows, "Perl"), find(line_rows, "recv loop, 255")
    line_targets = []
    if perl and bare:
        line_targets.append((5 * perl.units_per_s / bare.units_per_s, "target: 5× Net::Telnet"))
    bars, lines = ratios(line_rows, "recv loop, 255", line_targets)
    panel("line", "Line mode: lines/s ÷ the 255-byte recv loop", bars, lines)
    bars, lines = ratios(screen_rows, "s3270", [(10.0, "target: 10× s3270")])
    panel("screens", "3270: screens/s ÷ s3270", bars, lines)
    bars = [(short(r["name"]), r["rss_kib"], colour(r["name"], False), f"{r['rss_kib']:.1f}")
            for r in session_rows if "note" not in r]
    panel("sessions", "Idle sessions: RSS per session, KiB", bars,
          [(100.0, "target: ≤ 100 KiB (zel)")])
    bars = []
    for r in latency_rows:
        if "note" not in r:
            bars.append((short(r["name"]) + ", zel", r["zel_us"], ZEL_COLOUR, f"{r['zel_us']:.1f}"))
            bars.append((short(r["name"]) + ", plain socket", r["plain_us"], PEER_COLOUR,
                         f"{r['plain_us']:.1f}"))
    panel("latency", "Latency: median µs (plain socket below each zel step)", bars, [], False)
    # Turns: the fastest peer of each host is that host's baseline.
    bars, fastest = [], {}
    for r in turn_rows:
        if "note" not in r and not r["zel"]:
            if r["host"] not in fastest or r["median_us"] < fastest[r["host"]]["median_us"]:
                fastest[r["host"]] = r
    for r in turn_rows:
        if "note" not in r:
            baseline = fastest.get(r["host"]) is r
            bars.append((f"{short_host(r['host'])}: {short(r['name'])}", r["median_us"] / 1e3,
                         colour(r["name"], baseline), fmt_duration(r["median_us"])))
    panel("turns", "Turns: median ms per turn (dark: the fastest peer of each host)", bars, [])

    layout_rows = (len(panels) + 1) // 2
    script = [f'set terminal pngcairo size 1800,{600 * layout_rows} font "sans,10"',
              f'set output "{png}"',
              f'set multiplot layout {layout_rows},2 title "zel benchmarks: {header}\\n'
              'blue: zel, dark grey: the baseline (1×), light grey: the other clients" noenhanced',
              "set style fill solid 0.85 noborder", "set grid xtics",
              "set key noenhanced outside bottom center horizontal",
              # Each bar's figure on a white ground, so no line drawn across it hides it.
              "set style textbox opaque noborder margins 1,1",
              "set ytics scale 0 noenhanced",
              "set xtics noenhanced", "set lmargin 34", "set rmargin 4"]
    for path, title, bars, lines, logscale in panels:
        values = [value for _, value, _, _ in bars] + [x for x, _ in lines]
        top = max(values)
        if logscale:
            bottom = min(values) / 3
            script += ["set logscale x", f"set xrange [{bottom:.6g}:{top * 6:.6g}]"]
        else:
            bottom = 0
            script += ["unset logscale x", f"set xrange [0:{top * 1.25:.6g}]"]
        # The first row at the top.
        script += [f"set yrange [{len(bars) - 0.4}:-0.6]", f'set title "{title}" noenhanced']
        # The reference lines first, so that the bars and their figures are drawn over them.
        plots = []
        script.append("set key" if lines else "unset key")
        for index, (x, label) in enumerate(lines):
            colour_name = "#333333" if label.startswith("1×") else \
                TARGET_COLOURS[index % len(TARGET_COLOURS)]
            dash = 2 if label.startswith("1×") else 3
            plots.append(f"'+' using ({x:.6g}):($0 == 0 ? {len(bars) - 0.4} : -0.6) "
                         f"every ::0::1 with lines dt {dash} lw 2 lc rgb \"{colour_name}\" "
                         f"title \"{label}\"")
        plots += [f'"{path}" using ({bottom:.6g}):1:({bottom:.6g}):2:($1-0.38):($1+0.38):3:'
                  "ytic(4) with boxxyerror lc rgb variable notitle",
                  f'"{path}" using 2:1:5 with labels boxed left offset char 0.8,0 notitle']
        script += ["set samples 2", "plot " + ", \\\n     ".join(plots)]
    script.append("unset multiplot")
    (out_dir / "plot.gp").write_text("\n".join(script) + "\n")
    result = subprocess.run(["gnuplot", str(out_dir / "plot.gp")], capture_output=True, text=True,
                            check=False)
    return None if result.returncode == 0 else f"gnuplot failed: {result.stderr.strip()[:400]}"


def parse_rate(text):
    number, _, suffix = text.partition(" ")
    return float(number) * {"": 1, "k": 1e3, "M": 1e6, "G": 1e9}[suffix.strip()]


def results_from_markdown(text):
    """The header, the run time and the rows of a results.md, as far as the plot needs them: the
    plot can be drawn again from the figures of an earlier run (--plot-only)."""
    header = re.search(r"^Machine: (.*?)\. Whole run: (\d+) s", text, re.MULTILINE)
    tables, heading = {}, None
    for line in text.splitlines():
        if line.startswith("### "):
            heading = line[4:]
        elif line.startswith("| ") and not line.startswith("|---") and heading:
            cells = [cell.strip() for cell in line.strip("|").split("|")]
            tables.setdefault(heading, []).append(cells)
    def table(prefix):
        rows = next((rows for name, rows in tables.items() if name.startswith(prefix)), [])
        return rows[1:]  # without the column titles
    streams = []
    for prefix in ("Line mode", "3270"):
        streams.append([Row(name=cells[0], units_per_s=parse_rate(cells[1]), runs=int(cells[7]))
                        if cells[1] != "–" else Row(name=cells[0], note=cells[-1])
                        for cells in table(prefix)])
    sessions = []
    for cells in table("Idle sessions"):
        if cells[2] == "–":
            sessions.append({"name": cells[0], "note": cells[-1]})
        else:
            sessions.append({"name": cells[0], "rss_kib": float(cells[2].split()[0])})
    latency = []
    for cells in table("Latency"):
        if cells[1] == "–":
            latency.append({"name": cells[0], "note": cells[-1]})
        else:
            latency.append({"name": cells[0], "zel_us": float(cells[1]),
                            "plain_us": float(cells[3])})
    return (header.group(1) if header else "", float(header.group(2)) if header else 0.0,
            streams[0], streams[1], sessions, latency)


def turns_from_markdown(text):
    """The Turns rows of a results.md, as far as the plot needs them."""
    rows, inside = [], False
    for line in text.splitlines():
        if line.startswith("### "):
            inside = line.startswith("### Turns")
        elif inside and line.startswith("| ") and not line.startswith("| Host |"):
            cells = [cell.strip() for cell in line.strip("|").split("|")]
            row = {"host": cells[0], "name": cells[1], "zel": cells[1].startswith("zel")}
            if cells[3] == "–":
                row["note"] = cells[-1]
            else:
                row["median_us"] = parse_duration(cells[3])
                if cells[5] != "–":
                    row["x_fastest"] = float(cells[5].rstrip("×"))
            rows.append(row)
    return rows


def run_time(seconds):
    """The run time as the command line in docs/benchmarks.md quotes it."""
    if seconds < 90:
        return f"about {seconds:.0f} seconds"
    return f"about {round(seconds / 30) / 2:g} minutes"


BENCH_BEGIN = "<!-- bench:begin -->"
BENCH_END = "<!-- bench:end -->"


def headline(text):
    """The README's short form of a run's results: the machine, the targets and the plot, with a
    link to the full tables."""
    lines = text.strip().splitlines()
    machine = lines[0] if lines and lines[0].startswith("Machine: ") else ""
    goals, inside = [], False
    for line in lines:
        if line.startswith("### "):
            inside = line == "### Targets"
        elif inside and line.startswith("- "):
            goals.append(line)
    block = ["`bench/run` compares zel with what one would otherwise use to read a telnet or tn3270 "
             "host; the full tables, and how they are measured, are in "
             "[docs/benchmarks.md](docs/benchmarks.md).", ""]
    if machine:
        block += [machine, ""]
    if goals:
        block += ["Targets of the latest run:", ""] + goals + [""]
    return "\n".join(block + ["![Benchmark plot](bench/results.png)"])


def replace_between_markers(path, block, edit=None):
    """Puts block between the bench markers of the page at path, if it has them; edit, if given,
    then changes the page's whole text. A page without the markers is left as it is."""
    try:
        content = path.read_text()
    except OSError:
        return
    start, end = content.find(BENCH_BEGIN), content.find(BENCH_END)
    if start < 0 or end < start:
        return
    content = content[:start] + f"{BENCH_BEGIN}\n{block}\n" + content[end:]
    path.write_text(edit(content) if edit else content)


def update_pages(text, elapsed, top=HERE.parent):
    """Writes the latest results into the pages: the whole tables into docs/benchmarks.md (below
    its Latest results heading, with the run time into the line that shows the command) and their
    headline into the README."""
    tables = f"{text.strip()}\n\n![Benchmark plot](../bench/results.png)"
    replace_between_markers(top / "docs" / "benchmarks.md", tables,
                            lambda content: re.sub(r"runs all \(about [^)]*\)",
                                                   f"runs all ({run_time(elapsed)})", content))
    replace_between_markers(top / "README.md", headline(text))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", help="Release build folder (needed unless --plot-only)")
    parser.add_argument("--smoke", action="store_true", help="small sizes, one run each")
    parser.add_argument("--no-write", action="store_true",
                        help="print only; do not write bench/results.md and results.png")
    parser.add_argument("--only", default="line,3270,sessions,latency,screen,turns",
                        help="comma-separated parts to run")
    parser.add_argument("--no-peers", action="store_true",
                        help="only zel and the recv loops; exit 1 if any of them failed")
    parser.add_argument("--plot-only", action="store_true",
                        help="measure nothing: draw results.png again from results.md's figures")
    args = parser.parse_args()
    if args.plot_only:
        results = (HERE / "results.md").read_text()
        header, elapsed, *rows = results_from_markdown(results)
        update_pages(results.split("\n\n", 1)[1], elapsed)
        problem = write_plot(HERE / "out", header, *rows, HERE / "results.png",
                             turns_from_markdown(results))
        if problem:
            print(problem, file=sys.stderr)
        return 1 if problem else 0
    if not args.build:
        parser.error("--build is required")
    bench = Bench(args)
    parts = set(args.only.split(","))
    started = time.monotonic()
    header = machine()
    line_rows = bench.line_mode() if "line" in parts else []
    screen_rows = bench.tn3270() if "3270" in parts else []
    session_rows = bench.sessions() if "sessions" in parts else []
    latency_rows = bench.latency() if "latency" in parts else []
    screen_call_rows = bench.screen_calls() if "screen" in parts else []
    turn_rows = bench.turns() if "turns" in parts else []
    elapsed = time.monotonic() - started

    md = [f"Machine: {header}. Whole run: {elapsed:.0f} s"
          f"{' (smoke: small sizes, one run each)' if args.smoke else ''}.", ""]
    if line_rows:
        md += ["### Line mode: 80-byte lines from the blast host", "",
               "Baseline: the bare loop of 255-byte recv calls; medians of the runs.", ""]
        md += stream_table(line_rows, "lines", "recv loop, 255-byte reads (baseline)") + [""]
    if screen_rows:
        md += ["### 3270: full 24×80 screens (Erase/Write, 12 fields, IAC EOR)", "",
               "Baseline: s3270 receiving the same screens; medians of the runs.", ""]
        md += stream_table(screen_rows, "screens", "s3270 (baseline)") + [""]
    if session_rows:
        md += ["### Idle sessions", "",
               "zel: K sessions in one process, RSS growth divided by K, measured after the quiet "
               "second; CPU over the idle watch. s3270: one process per session, VmRSS (and PSS, "
               "which shares the libraries out) per process.", ""]
        md += sessions_table(session_rows) + [""]
    if latency_rows:
        md += ["### Latency (loopback, host thread in the same process)", ""]
        md += latency_table(latency_rows) + [""]
    if screen_call_rows:
        md += ["### zelscreen: copies of a full 27×132 screen (model 5, host thread in the same "
               "process)", ""]
        md += screen_table(screen_call_rows) + [""]
    if turn_rows:
        md += ["### Turns: a line out, the answer in (loopback)", "",
               f"Each run is one session: the host's first prompt or screen, one turn not counted, "
               f"then {bench.size(TURNS, 3)} timed turns ({TURNS_QUIET} for zel's default rows, "
               f"each of which waits the quiet second; none in a smoke run). The clients of a host "
               f"run in {bench.runs(TURN_RUNS)} interleaved rounds (the default rows once); the "
               f"figures are the medians over the runs of each run's median and p90 per turn, and "
               f"the ratio to the fastest peer of the same host. A zel turn in C++ is zelputs, "
               f"then zelgets until the quiet marker; from Python, `send`, then "
               f"`read_until_quiet` (one zelanswer for the answer); fast settings: line mode "
               f"`prompt` (the "
               f"host's prompt), 3270 `ready=unlock`. Line mode sends `echo turn N` and waits for "
               f"the prompt; 3270 types `turnN` into the field at the cursor and presses ENTER. "
               f"Every client checks that each answer holds its turn's text.", ""]
        md += turns_table(turn_rows) + [""]
    goals = targets(line_rows, screen_rows, session_rows, turn_rows)
    if goals:
        md += ["### Targets", ""] + goals + [""]
    if bench.notes:
        md += ["Notes: " + " ".join(bench.notes), ""]
    text = "\n".join(md)
    print(text)
    failed = [r.name for r in line_rows + screen_rows if not r.runs]
    failed += [r["name"] for r in session_rows + latency_rows + screen_call_rows if "note" in r]
    failed += [f"{r['host']}: {r['name']}" for r in turn_rows if "note" in r]
    if not args.no_write:
        (HERE / "results.md").write_text("# zel benchmark results\n\n" + text)
        update_pages(text, elapsed)
        problem = write_plot(HERE / "out", header, line_rows, screen_rows, session_rows,
                             latency_rows, HERE / "results.png", turn_rows)
        if problem:
            print(problem, file=sys.stderr)
    if args.no_peers and failed:
        print("failed: " + "; ".join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
