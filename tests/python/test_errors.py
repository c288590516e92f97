"""Every exception of the package: failed opens of each reason, refusals, failed sends,
wrong arguments."""
import errno
import socket
import struct

import pytest

import harness
import zel
from zel import _library

from conftest import GREETING, LOOPBACK, WAIT, until


class RstHost:
    """A host that takes one connection, says one line and then resets the connection."""

    def __enter__(self):
        self.listener = socket.socket()
        self.listener.bind((LOOPBACK, 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        return self

    def accept_and_reset(self):
        self.listener.settimeout(WAIT)
        connection, _ = self.listener.accept()
        connection.sendall(b"hello\r\n")
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        connection.close()

    def __exit__(self, *exc):
        self.listener.close()


def test_error_classes():
    assert issubclass(zel.Error, OSError)
    for cls in (zel.Timeout, zel.Closed, zel.Refused, zel.SendError):
        assert issubclass(cls, zel.Error)


def test_refused_connect_raises_connection_refused_error():
    port = harness.closed_port()
    with pytest.raises(ConnectionRefusedError) as raised:
        zel.telnet(LOOPBACK, port)
    assert raised.value.errno == errno.ECONNREFUSED and str(port) in str(raised.value)
    with pytest.raises(ConnectionRefusedError):
        zel.tn3270(LOOPBACK, port)


@pytest.mark.parametrize("reason, expected", [
    (errno.ECONNREFUSED, ConnectionRefusedError),
    (errno.ETIMEDOUT, TimeoutError),
    (errno.ENETUNREACH, OSError),
    (zel.ELOOKUP, zel.Error),
    (zel.ETLS, zel.Error),
    (zel.ECERT, zel.Error),
])
def test_each_reason_of_a_failed_open_gives_its_exception(monkeypatch, reason, expected):
    # A connect that times out takes minutes on loopback; the reason the library reports is
    # faked here, and the exception made from it is checked.
    monkeypatch.setattr(_library, "zelopen", lambda host, port: 0)
    monkeypatch.setattr(_library, "zelquery", lambda handle, query: reason)
    with pytest.raises(expected) as raised:
        zel.telnet("somewhere", 23)
    assert type(raised.value) is expected and raised.value.errno == reason
    assert "somewhere port 23" in str(raised.value)


def test_own_open_failures_raise_zel_error(demo, tls_ports):
    # 0.0.0.0 is no host to connect to: refused like a name not found, with no lookup made.
    cases = [("0.0.0.0", 23, zel.ELOOKUP, "host name not found"),
             ("tls:127.0.0.1", demo["line"], zel.ETLS, "no TLS handshake"),
             ("tls:127.0.0.1", tls_ports["unknownca"], zel.ECERT, "certificate was rejected")]
    for host, port, reason, message in cases:
        with pytest.raises(zel.Error) as raised:
            zel.telnet(host, port)
        assert raised.value.errno == reason and message in str(raised.value), host


def test_tls_session(tls_ports):
    with zel.telnet("tls:127.0.0.1", tls_ports["good"]) as session:
        assert session.read_until_quiet(WAIT) == GREETING
        session.send("echo over TLS")
        assert until(session, "over TLS")[-1] == "over TLS"


def test_arguments_refused_before_the_library(demo):
    for call in (lambda: zel.telnet(LOOPBACK, 70000), lambda: zel.telnet(LOOPBACK, -1),
                 lambda: zel.tn3270(LOOPBACK, demo["3270"], 6),
                 lambda: zel.tn3270(LOOPBACK, demo["3270"], 1)):
        with pytest.raises(ValueError):
            call()


def test_refused_requests(line, screen):
    with pytest.raises(zel.Refused):
        screen.send("\u65e5\u672c")  # no such characters in code page 037
    with pytest.raises(zel.Refused):
        line.command("FOO")
    for call in (line.screen, lambda: line.cursor, lambda: line.size):
        with pytest.raises(zel.Refused):
            call()
    with pytest.raises(ValueError):
        screen.send(key="PF25")
    with pytest.raises(ValueError):
        line.send("x", key="PF1")


def test_send_to_a_reset_connection_raises_send_error():
    with RstHost() as host:
        with zel.telnet(LOOPBACK, host.port) as session:
            host.accept_and_reset()
            assert session.readline(WAIT) == "hello"
            assert session.readline(WAIT) == zel.EVENT + "E%d" % errno.ECONNRESET
            with pytest.raises(zel.Closed):
                session.readline(WAIT)
            with pytest.raises(zel.SendError) as raised:
                session.send("too late")
            assert raised.value.errno == errno.EPIPE
            with pytest.raises(zel.SendError):
                session.command("NOP")
