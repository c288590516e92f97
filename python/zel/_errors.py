"""The exceptions of the zel package and the one place that turns a failed open into one."""
import errno as _errno
import os

from . import _library


class Error(OSError):
    """zel's own failures. An open raises it for what is not an operating system error: the
    host name was not found (errno ELOOKUP, -1), no TLS handshake (ETLS, -2), the server's
    certificate was rejected (ECERT, -3), no resolver answered (ELOOKUPAGAIN, -4), the host
    refused the LU named (ELU, -5), the client certificate cannot be used (ECLIENTCERT, -6) or
    the server refused it (ECLIENTREFUSED, -7); the reason is in the message. The session's own
    exceptions below derive from it."""


class Timeout(Error):
    """Nothing came within the time given. A partial result is in the attribute `lines`."""

    def __init__(self, *args, lines=None):
        super().__init__(*args)
        self.lines = list(lines or [])


class Closed(Error):
    """The session has ended (the host closed it, the connection failed, or it was closed)
    and every line was read."""


class Refused(Error):
    """The library refused the request and sent nothing (its result 0): a 3270 line with a
    character the host code page (037, or the codepage setting's) cannot carry or typed into a protected position, a session that
    ended before the host was ready, an unknown telnet command, a setting it does not take."""


class SendError(Error):
    """A send failed part-way or entirely; errno is the socket error when one is known."""


_OWN_REASONS = {
    _library.ELOOKUP: "host name not found",
    _library.ETLS: "no TLS handshake (not a TLS server, no answer in time, or an error)",
    _library.ECERT: "the server's certificate was rejected",
    _library.ELOOKUPAGAIN: "no answer from the resolver",
    _library.ELU: "the host refused the LU",
    _library.ECLIENTCERT: "the client certificate (ZEL_TLS_CERT, ZEL_TLS_KEY) cannot be used",
    _library.ECLIENTREFUSED: "the server refused the client certificate",
}


def open_failure(host, port):
    """The exception for the open that just failed in this thread, from zelquery(0, NULL):
    zel.Error for zel's own reasons; otherwise OSError with the errno, which Python makes
    ConnectionRefusedError for ECONNREFUSED and TimeoutError for ETIMEDOUT."""
    reason = _library.zelquery(0, None)
    where = "%s port %d" % (host, port)
    if reason in _OWN_REASONS:
        return Error(reason, "%s: %s" % (_OWN_REASONS[reason], where))
    if reason <= 0:
        reason = _errno.EIO  # the library always names a reason; this is only a fallback
    return OSError(reason, "%s: %s" % (os.strerror(reason), where))
