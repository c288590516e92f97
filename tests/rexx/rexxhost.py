#!/usr/bin/env python3
"""Runs one REXX test script under Regina against scripted hosts on loopback.

The hosts live in this process (threads), so they end with it whatever the script does; the
interpreter is a child process that is killed by its PID when it overruns its time. The script
gets its hosts as arguments: "<line port> <3270 port> <refused port> [<address of port 23>]".

The line-mode host greets each connection with "hello from the scripted host", answers the
telnet command AYT with "[yes]" and every line with a reply that lets the script check what
arrived (see LineHost.on_line); "ask" gets a line and then the prompt "ready> " without a line
end. The 3270 host negotiates a terminal type, shows it on a screen and answers each input
record with a screen describing the record (see Host3270), except a record whose text is
"SILENT": that one it leaves unanswered, so the keyboard stays locked.

Exit status 0 when the script ended with status 0 and its last line of output was "PASS", or,
with --expect-error, when Regina reported such an error on stderr and the script failed.
"""
import argparse
import copy
import errno
import os
import random
import re
import socket
import subprocess
import sys
import threading
import time

IAC, DONT, DO, WONT, WILL, SB, SE, AYT, EOR_CMD = 255, 254, 253, 252, 251, 250, 240, 246, 239
OPT_ECHO, OPT_BINARY, OPT_TTYPE, OPT_EOR = 1, 0, 24, 25
PATTERN = b"0123456789"
SCRIPT_SECONDS = 60

# The 3270 12-bit buffer address code: six bits per byte.
ADDRESS_CODE = bytes.fromhex(
    "40c1c2c3c4c5c6c7c8c94a4b4c4d4e4f50d1d2d3d4d5d6d7d8d95a5b5c5d5e5f"
    "6061e2e3e4e5e6e7e8e96a6b6c6d6e6ff0f1f2f3f4f5f6f7f8f97a7b7c7d7e7f")
COLUMNS = {"IBM-3278-2": 80, "IBM-3278-3": 80, "IBM-3278-4": 80, "IBM-3278-5": 132}


class Host:
    """A listener that serves each connection on a thread of its own."""

    def __init__(self, address="127.0.0.1", port=0):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((address, port))
        self.listener.listen(8)
        self.address, self.port = self.listener.getsockname()
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while True:
            try:
                peer, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.guarded, args=(peer,), daemon=True).start()

    def guarded(self, peer):
        try:
            with peer:
                self.serve(peer)
        except OSError:
            pass


class LineHost(Host):
    def serve(self, peer):
        peer.sendall(b"hello from the scripted host\r\n")
        line, state = bytearray(), None
        while True:
            data = peer.recv(4096)
            if not data:
                return
            for b in data:
                if state == "iac":
                    state = "option" if b in (WILL, WONT, DO, DONT) else None
                    if b == AYT:
                        peer.sendall(b"[yes]\r\n")
                    elif b == IAC:
                        line.append(b)
                elif state == "option":
                    state = None
                elif b == IAC:
                    state = "iac"
                elif b == 10 and line.endswith(b"\r"):
                    if not self.on_line(peer, bytes(line[:-1])):
                        return
                    line.clear()
                else:
                    line.append(b)

    @staticmethod
    def on_line(peer, line):
        """Answers one line; returns False once the connection is to end."""
        words = line.split()
        if line.startswith(b"long ") and len(words) == 2:
            # A line of the given length: the digits 0 to 9 over and over.
            n = int(words[1])
            peer.sendall((PATTERN * (n // 10 + 1))[:n] + b"\r\n")
        elif line == b"echo on":
            peer.sendall(bytes([IAC, WILL, OPT_ECHO]) + b"echoing\r\n")
        elif line.startswith(b"delay ") and len(words) == 2:
            time.sleep(int(words[1]) / 1000)
            peer.sendall(b"late\r\n")
        elif line == b"ask":
            peer.sendall(b"answer\r\nready> ")
        elif line == b"close":
            peer.sendall(b"bye\r\n")
            return False
        else:
            shown = b" " + line if 0 < len(line) <= 64 else b""
            peer.sendall(b"got %d%s\r\n" % (len(line), shown))
        return True


def address_bytes(address):
    return bytes([ADDRESS_CODE[address >> 6 & 63], ADDRESS_CODE[address & 63]])


class Host3270(Host):
    def serve(self, peer):
        # Sessions of different models run at once: each connection keeps its buffer and its
        # screen width in a copy of its own.
        copy.copy(self).converse(peer)

    def converse(self, peer):
        self.buffer = b""
        peer.sendall(bytes([IAC, DO, OPT_TTYPE, IAC, SB, OPT_TTYPE, 1, IAC, SE]))
        terminal = self.terminal_type(peer)
        self.columns = COLUMNS.get(terminal, 80)
        peer.sendall(bytes([IAC, DO, OPT_EOR, IAC, WILL, OPT_EOR, IAC, DO, OPT_BINARY, IAC, WILL,
                            OPT_BINARY]))
        self.screen(peer, ["TERMINAL " + terminal, "==>"], cursor=(1, 4))
        while True:
            record = self.record(peer)
            if record is None:
                return
            aid, cursor, text = self.input_record(record)
            if text == "SILENT":
                continue
            if text == "LOGOFF":
                self.screen(peer, ["BYE"], cursor=(0, 0))
                return
            self.screen(peer, ["AID %02X CURSOR %d LENGTH %d" % (aid, cursor, len(text)),
                               "TEXT " + text[:60], "==>"], cursor=(2, 4))

    def read_more(self, peer):
        data = peer.recv(4096)
        if not data:
            raise OSError("closed")
        self.buffer += data

    def terminal_type(self, peer):
        start = bytes([IAC, SB, OPT_TTYPE, 0])
        while True:
            begin = self.buffer.find(start)
            end = self.buffer.find(bytes([IAC, SE]), begin + 1)
            if begin >= 0 and end > begin:
                terminal = self.buffer[begin + len(start):end].decode("ascii", "replace")
                self.buffer = self.buffer[end + 2:]
                return terminal
            self.read_more(peer)

    def record(self, peer):
        """The next input record, with the client's negotiation replies taken out."""
        while True:
            self.drop_negotiation()
            end = self.buffer.find(bytes([IAC, EOR_CMD]))
            if end >= 0:
                record, self.buffer = self.buffer[:end], self.buffer[end + 2:]
                return record
            try:
                self.read_more(peer)
            except OSError:
                return None

    def drop_negotiation(self):
        while len(self.buffer) >= 3 and self.buffer[0] == IAC and self.buffer[1] in (WILL, WONT, DO,
                                                                                     DONT):
            self.buffer = self.buffer[3:]

    @staticmethod
    def input_record(record):
        aid = record[0]
        cursor = (record[1] & 63) << 6 | (record[2] & 63)
        text = record[6:].decode("cp037") if len(record) >= 6 and record[3] == 0x11 else ""
        return aid, cursor, text

    def screen(self, peer, rows, cursor):
        # Erase/Write Alternate: the model's own screen size (a real 3278-5 takes Erase/Write
        # as the 24 by 80 default screen). Unless the cursor is at 0, an input field starts at
        # the cursor and ends before the row's last column, where a protected field starts.
        data = bytearray([0x7E, 0xC3])
        for row, text in enumerate(rows):
            data += b"\x11" + address_bytes(row * self.columns) + text.encode("cp037")
        at = cursor[0] * self.columns + cursor[1]
        if at != 0:
            end = (cursor[0] + 1) * self.columns - 1
            data += b"\x11" + address_bytes(at - 1) + b"\x1D\x40"
            data += b"\x11" + address_bytes(end) + b"\x1D\x60"
        data += b"\x11" + address_bytes(at) + b"\x13"
        peer.sendall(bytes(data) + bytes([IAC, EOR_CMD]))


def refused_port():
    """A loopback port with no listener (it was free a moment ago)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port23_host():
    """A line host on port 23 of a loopback address of its own, so that other tests and a
    telnet daemon on 127.0.0.1:23 stay out of its way."""
    for _ in range(20):
        address = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(1, 254),
                                     random.randint(1, 254))
        try:
            return LineHost(address, 23)
        except OSError as error:
            if error.errno == errno.EACCES:
                print("binding port 23 needs root (or a lowered ip_unprivileged_port_start)")
                sys.exit(77)
            if error.errno != errno.EADDRINUSE:
                raise
    raise SystemExit("no loopback address with a free port 23")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--regina", default="regina")
    parser.add_argument("--port23", action="store_true", help="also serve port 23")
    parser.add_argument("--expect-error", help="pattern of the error Regina must report")
    parser.add_argument("--zel-set", help="the ZEL_SET variable for the interpreter")
    parser.add_argument("--preload", help="library to preload into the interpreter (the "
                        "sanitizer runtime when libzel.so is built with one)")
    parser.add_argument("script")
    options = parser.parse_args()

    line, host3270 = LineHost(), Host3270()
    args = [str(line.port), str(host3270.port), str(refused_port())]
    if options.port23:
        args.append(port23_host().address)
    command = [options.regina, os.path.abspath(options.script)] + args
    print("running:", " ".join(command), flush=True)
    environment = dict(os.environ)
    if options.preload:
        environment["LD_PRELOAD"] = options.preload
    environment.pop("ZEL_SET", None)
    if options.zel_set is not None:
        environment["ZEL_SET"] = options.zel_set
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, errors="replace", env=environment)
    try:
        out, err = child.communicate(timeout=SCRIPT_SECONDS)
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
        print(out + err)
        print("the script overran %d seconds" % SCRIPT_SECONDS)
        return 1
    sys.stdout.write(out)
    sys.stdout.write(err)
    if options.expect_error is not None:
        if child.returncode != 0 and re.search(options.expect_error, err):
            return 0
        print("expected the error %r and a failed script (status %d)" % (options.expect_error,
                                                                          child.returncode))
        return 1
    lines = out.splitlines()
    if child.returncode == 0 and lines and lines[-1].strip() == "PASS":
        return 0
    print("script status %d" % child.returncode)
    return 1


if __name__ == "__main__":
    sys.exit(main())
