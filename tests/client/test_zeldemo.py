"""The demo host as the tests and benchmarks lean on it: many clients at once, clients that vanish
or send garbage, clients that cannot speak tn3270, and a clean stop on SIGTERM."""

import signal
import socket
import subprocess
import threading
import time
import unittest

from harness import (DO, DONT, IAC, LOOPBACK, SB, SE, STOP_SECONDS, TTYPE, WAIT_SECONDS, WILL,
                     WONT, ZELDEMO, demo_host)

PROMPT = b"zeldemo> "
TN3270E = 40


def connect(port):
    client = socket.create_connection((LOOPBACK, port), timeout=WAIT_SECONDS)
    return client


def read_until(client, wanted, received=b""):
    """Reads until the bytes received contain wanted; returns them all."""
    while wanted not in received:
        data = client.recv(65536)
        if not data:
            raise AssertionError("connection ended before %r; got %r" % (wanted, received[-200:]))
        received += data
    return received


def read_to_end(client):
    received = b""
    while True:
        data = client.recv(65536)
        if not data:
            return received
        received += data


class CommandLine(unittest.TestCase):
    def test_help_version_and_named_mistakes(self):
        cases = [
            (["--help"], 0, "usage: zeldemo", ""),
            (["--version"], 0, "zeldemo 1.", ""),
            (["--line", "99999"], 2, "",
             "zeldemo: --line takes a port number from 0 to 65535, not '99999'"),
            (["--3270", "abc"], 2, "", "zeldemo: --3270 takes a port number from 0 to 65535, "
                                       "not 'abc'"),
            (["--port-file"], 2, "", "zeldemo: --port-file needs a value"),
            (["--bogus"], 2, "", "zeldemo: unknown argument '--bogus'"),
            (["--address", "0.0.0.0"], 2, "",
             "zeldemo: --address takes 127.0.0.1 or ::1, not '0.0.0.0'"),
            (["--address"], 2, "", "zeldemo: --address needs a value"),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                done = subprocess.run([ZELDEMO, *args], stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=WAIT_SECONDS)
                self.assertEqual(done.returncode, status)
                self.assertTrue(done.stdout.startswith(out), done.stdout)
                self.assertTrue(done.stderr.startswith(err), done.stderr)
                if status:
                    self.assertIn("usage: zeldemo", done.stderr)


class Addresses(unittest.TestCase):
    def test_each_address_serves_its_own_family_only(self):
        for address, family, other in (("127.0.0.1", socket.AF_INET, "::1"),
                                       ("::1", socket.AF_INET6, "127.0.0.1")):
            with self.subTest(address=address), demo_host("--address", address) as (ports, _):
                with socket.socket(family) as client:
                    client.settimeout(WAIT_SECONDS)
                    client.connect((address, ports["line"]))
                    read_until(client, PROMPT)
                with socket.socket(socket.AF_INET6 if ":" in other else socket.AF_INET) as probe:
                    # The other family's loopback address at that port is not the demo host's.
                    self.assertNotEqual(probe.connect_ex((other, ports["line"])), 0)


class Clients(unittest.TestCase):
    def test_many_clients_at_once_each_get_their_own_answers(self):
        clients = 40
        failures = []

        def talk(port, number):
            try:
                with connect(port) as client:
                    read_until(client, PROMPT)
                    client.sendall(b"echo client %d\r\n" % number)
                    read_until(client, b"client %d\r\n" % number)
                    client.sendall(b"bye\r\n")
                    self.assertIn(b"goodbye\r\n", read_to_end(client))
            except Exception as error:  # collected for the main thread to report
                failures.append((number, error))

        with demo_host() as (ports, _):
            threads = [threading.Thread(target=talk, args=(ports["line"], n))
                       for n in range(clients)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(WAIT_SECONDS * 2)
            self.assertFalse(any(thread.is_alive() for thread in threads))
            self.assertEqual(failures, [])

    def test_vanishing_and_garbage_clients_leave_the_host_serving(self):
        with demo_host() as (ports, process):
            # A client that leaves in the middle of a long listing.
            with connect(ports["line"]) as client:
                read_until(client, PROMPT)
                client.sendall(b"list 100000\r\n")
                read_until(client, b"line 10 of")
            # Bytes that are no protocol at all, to both sides, then a sudden end.
            garbage = bytes(range(256)) * 8 + bytes([IAC, SB]) + b"x" * 2000
            for port in (ports["line"], ports["3270"]):
                with connect(port) as client:
                    client.sendall(garbage)
            # The host still answers.
            with connect(ports["line"]) as client:
                read_until(client, PROMPT)
                client.sendall(b"echo still here\r\n")
                read_until(client, b"still here\r\n")
            self.assertIsNone(process.poll())

    def test_the_3270_side_lets_a_line_mode_client_go_with_a_message(self):
        with demo_host() as (ports, _):
            with connect(ports["3270"]) as client:
                # TN3270E is offered first; refusing it brings the terminal type's question.
                read_until(client, bytes([IAC, DO, TN3270E]))
                client.sendall(bytes([IAC, WONT, TN3270E]))
                read_until(client, bytes([IAC, DO, TTYPE]))
                client.sendall(bytes([IAC, WONT, TTYPE]))
                self.assertIn(b"speaks tn3270 only", read_to_end(client))

    def test_the_3270_side_negotiates_like_a_host(self):
        with demo_host() as (ports, _):
            with connect(ports["3270"]) as client:
                read_until(client, bytes([IAC, DO, TN3270E]))
                client.sendall(bytes([IAC, WONT, TN3270E]))
                read_until(client, bytes([IAC, DO, TTYPE]))
                client.sendall(bytes([IAC, WILL, TTYPE]))
                read_until(client, bytes([IAC, SB, TTYPE, 1, IAC, SE]))
                client.sendall(bytes([IAC, SB, TTYPE, 0]) + b"IBM-3278-4" + bytes([IAC, SE]))
                received = b""
                for request in ([DO, 25], [WILL, 25], [DO, 0], [WILL, 0]):
                    received = read_until(client, bytes([IAC, *request]), received)
                client.sendall(bytes([IAC, WILL, 25, IAC, DO, 25, IAC, WILL, 0, IAC, DO, 0]))
                # The logon screen: Erase/Write ... IAC EOR.
                screen = read_until(client, bytes([IAC, 239]), received)
                # Erase/Write Alternate, as the 43-row screen of model 4 needs, after the replies.
                self.assertIn(bytes([IAC, WILL, 0, 0x7E]), screen)
                self.assertIn("IBM-3278-4".encode("cp037"), screen)
                client.sendall(bytes([IAC, DONT, 0]))  # taking BINARY back ends the session
                self.assertIn(b"speaks tn3270 only", read_to_end(client))


class Stopping(unittest.TestCase):
    def test_sigterm_stops_the_host_with_clients_connected(self):
        with demo_host() as (ports, process):
            idle = connect(ports["line"])
            read_until(idle, PROMPT)
            # A client that asks for a long listing and reads none of it: the host's send blocks.
            stuck = connect(ports["line"])
            read_until(stuck, PROMPT)
            stuck.sendall(b"list 100000\r\n")
            time.sleep(0.3)
            try:
                process.send_signal(signal.SIGTERM)
                self.assertEqual(process.wait(STOP_SECONDS), 0)
            finally:
                idle.close()
                stuck.close()


if __name__ == "__main__":
    unittest.main()
