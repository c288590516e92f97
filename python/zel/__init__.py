"""zel: line-at-a-time conversations with telnet and tn3270 hosts, over libzel.

    import zel

    with zel.telnet("127.0.0.1", 2323) as session:
        print(session.read_until_quiet(timeout=10))    # the greeting, up to the prompt
        session.send("echo hello")
        for line in session.read_until_quiet(timeout=10):
            print(line)

    with zel.tn3270("127.0.0.1", 2324, model=2) as session:
        session.read_until_quiet(timeout=10)            # the first screen
        session.send("alice\\tsecret")                  # two fields, then ENTER
        session.read_until_quiet(timeout=10)
        print(session.screen(), session.cursor)
        session.send(key="PF3")

zel.telnet() and zel.tn3270() open a Session (see help(zel.Session)). A failed open raises
ConnectionRefusedError, TimeoutError or another OSError with the errno, or zel.Error when the
host name was not found or TLS failed. A session raises zel.Timeout, zel.Closed, zel.Refused and
zel.SendError, all subclasses of zel.Error (itself an OSError).

The package loads libzel.so.1 as the dynamic loader finds it, or the library the environment
variable ZEL_LIBRARY names. zel.aio is the same for asyncio. The manual page is zel-python(7).
"""
from ._errors import Closed, Error, Refused, SendError, Timeout
from ._library import (ECERT, ECLIENTCERT, ECLIENTREFUSED, ELOOKUP, ELOOKUPAGAIN, ELU, ETLS,
                       library_path)
from ._session import ECHO, EVENT, KEYS, QUIET, Session, telnet, tn3270

# Shown as zel.Session, zel.Timeout, ... in help() and in tracebacks.
for _public in (Session, Error, Timeout, Closed, Refused, SendError):
    _public.__module__ = __name__
del _public

__all__ = ["telnet", "tn3270", "Session", "Error", "Timeout", "Closed", "Refused", "SendError",
           "QUIET", "EVENT", "ECHO", "KEYS", "ELOOKUP", "ELOOKUPAGAIN", "ETLS", "ECERT", "ELU",
           "ECLIENTCERT", "ECLIENTREFUSED", "library_path"]
