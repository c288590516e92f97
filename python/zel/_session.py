"""Session: one telnet or tn3270 conversation over the C interface."""
import ctypes
import math
import os
import threading
import time
from typing import Iterator, List, Optional, Tuple, Union

from . import _library as C
from ._errors import Closed, Refused, SendError, Timeout, open_failure

QUIET = "\x04"
"""The quiet marker: the one-character line that says the host has been silent a while."""
EVENT = "\x05"
"""First character of an event line: a telnet command name ("\\x05GA") or "E" and the socket
error number that ended the session ("\\x05E104")."""
ECHO = "\x06"
"""First character of a line received while a line-mode host echoes what was sent."""

# 3270 attention keys: the byte zelputs takes after ESC (the AID the key sends), and the keys
# that take no text: RESET, which only unlocks the keyboard and sends nothing, SYSREQ and ATTN.
KEYS = {"ENTER": 0x7D, "CLEAR": 0x6D, "PA1": 0x6C, "PA2": 0x6E, "PA3": 0x6B, "RESET": ord("R"),
        "SYSREQ": ord("S"), "ATTN": ord("A")}
_LONE_KEYS = ("RESET", "SYSREQ", "ATTN")
KEYS.update(("PF%d" % n, 0xF0 + n) for n in range(1, 10))
KEYS.update({"PF10": 0x7A, "PF11": 0x7B, "PF12": 0x7C})
KEYS.update(("PF%d" % n, 0xC1 + n - 13) for n in range(13, 22))
KEYS.update({"PF22": 0x4A, "PF23": 0x4B, "PF24": 0x4C})
_ESC = 0x1B

# A reader on the main thread waits in slices of this length, so that a signal (Ctrl-C) is
# handled within one even while no line comes; Python runs signal handlers on the main thread
# only, so readers on other threads wait in one piece and cost nothing while they wait.
_SLICE_MS = 100
_MAIN_THREAD = threading.main_thread().ident
# Room for any line of either mode (256 bytes, an echo mark, the zero); grown when a longer
# line comes.
_LINE_ROOM = 512
# zelscreen's largest text: 27 rows of 132 characters of up to 3 bytes, LFs, the zero byte.
_SCREEN_ROOM = 27 * (132 * 3 + 1) + 1
_SETTING_ROOM = 256
_INT32_MAX = 2**31 - 1


def _text(value: Union[str, bytes]) -> bytes:
    return value.encode("utf-8") if isinstance(value, str) else bytes(value)


class Session:
    """A conversation with a line-mode telnet host or a tn3270 host, opened by zel.telnet() or
    zel.tn3270(). Received text comes as lines (readline, read_until_quiet, iteration); the
    quiet marker (zel.QUIET), event lines (starting with zel.EVENT) and echo marks (zel.ECHO)
    come as the C interface gives them. Use it in a `with` block, or call close().

    Every method may be called from any thread at once. Blocking calls release the GIL. Each
    line goes to exactly one reader; close() from another thread wakes a blocked reader, which
    then raises zel.Closed.
    """

    def __init__(self, host: str, port: int = 0, model: int = 0):
        """Opens the session; model 0 is line mode, 2 to 5 a tn3270 session of that model.
        Prefer zel.telnet() and zel.tn3270()."""
        if isinstance(port, bool) or not isinstance(port, int) or not 0 <= port <= 65535:
            raise ValueError("port must be an int from 0 to 65535, not %r" % (port,))
        if model not in (0, 2, 3, 4, 5):
            raise ValueError("model must be 2, 3, 4 or 5, not %r" % (model,))
        self.host = host
        self.port = port
        self.model = model
        self._reading = threading.Lock()  # one reader at a time: guards the peek-then-take
        self._buffer = ctypes.create_string_buffer(_LINE_ROOM)
        encoded = _text(host)
        handle = C.zel3270(encoded, port, model) if model else C.zelopen(encoded, port)
        if handle == 0 or handle == C.REFUSED_MODEL:
            raise open_failure(host, port)
        self._handle = handle
        self._argument = ctypes.c_uint32(handle)  # as the library's functions take it

    # -- lifetime

    def close(self) -> None:
        """Ends the session; a thread blocked reading it raises zel.Closed. Closing again does
        nothing."""
        handle, self._handle = self._handle, 0
        if handle:
            C.zelclose(ctypes.c_uint32(handle))

    @property
    def closed(self) -> bool:
        """Whether close() was called (a session the host ended stays open until then)."""
        return not self._handle

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        if getattr(self, "_handle", 0) and C is not None:
            self.close()

    def __repr__(self) -> str:
        mode = "tn3270 model %d" % self.model if self.model else "line mode"
        state = "closed" if self.closed else "handle %d" % self._handle
        return "<zel.Session %s port %d, %s, %s>" % (self.host, self.port, mode, state)

    def _live(self) -> ctypes.c_uint32:
        """The handle to pass to the library; zel.Closed after close()."""
        if not self._handle:
            raise Closed("the session is closed")
        return self._argument

    # -- reading

    def readline(self, timeout: Optional[float] = None) -> str:
        """The next line, without a line end. Waits at most `timeout` seconds (None: no
        limit; 0 looks without waiting, for up to a millisecond) and raises zel.Timeout when
        none came; raises zel.Closed once the session has ended and every line was read."""
        deadline = None if timeout is None else time.monotonic() + max(timeout, 0)
        if not self._reading.acquire(timeout=-1 if timeout is None else max(timeout, 0)):
            raise Timeout("no line within %g s" % timeout)
        try:
            return self._take(self._live(), deadline)
        finally:
            self._reading.release()

    def _take(self, handle: ctypes.c_uint32, deadline: Optional[float]) -> str:
        # A line already queued is taken at once: one look without waiting, then zelgets. Only
        # when there is none does the wait below start, with its clock readings.
        if not C.zelpeek(handle, 0):
            self._wait(handle, deadline)
        while True:
            buffer = self._buffer
            length = C.zelgets(handle, buffer, len(buffer))
            if length > 0:
                # Slicing the array copies just the line (its .raw would copy all the room).
                return buffer[:length].decode("utf-8", "replace")
            if length == 0:
                raise Closed("the session has ended")
            self._buffer = ctypes.create_string_buffer(-length + 1)

    @staticmethod
    def _wait(handle: ctypes.c_uint32, deadline: Optional[float]) -> None:
        """Returns once a line is queued; zel.Closed when the session ended first, zel.Timeout at
        the deadline."""
        # zelpeek tells a line from the end of the session by time alone: waiting for none, it
        # returns 0 before its timeout (or at all, without one) only when the session has ended
        # or was closed. Its wait ends on the same monotonic clock as time.monotonic(), so a
        # return before the time it was given is certain to be the end. A line it saw is still
        # there for zelgets, since this thread holds the readers' lock.
        monotonic = time.monotonic
        slice_ms = _SLICE_MS if threading.get_ident() == _MAIN_THREAD else _INT32_MAX
        while True:
            if deadline is None:
                wait = _SLICE_MS if slice_ms == _SLICE_MS else -1
            else:
                wait = max(1, min(slice_ms, math.ceil((deadline - monotonic()) * 1000)))
            started = monotonic()
            if C.zelpeek(handle, wait):
                return
            if wait < 0 or monotonic() - started < wait / 1000:
                raise Closed("the session has ended")
            if deadline is not None and monotonic() >= deadline:
                raise Timeout("no line in time")

    def read_until_quiet(self, timeout: Optional[float] = None) -> List[str]:
        """The lines up to the next quiet marker, without it: everything the host said before it
        fell silent. Within `timeout` seconds in all (None: no limit), or zel.Timeout, which
        carries the lines read so far in its attribute `lines`. When the session ends first, the
        lines read until then; zel.Closed when there were none."""
        deadline = None if timeout is None else time.monotonic() + max(timeout, 0)
        lines: List[str] = []
        try:
            if not self._reading.acquire(timeout=-1 if timeout is None else max(timeout, 0)):
                raise Timeout("no line in time")
            try:
                if C.zelanswer is None:
                    self._lines_until_quiet(self._live(), deadline, lines)
                else:
                    self._answer(self._live(), deadline, lines)
            finally:
                self._reading.release()
        except Timeout:
            raise Timeout("no quiet marker within %g s" % timeout, lines=lines) from None
        except Closed:
            if lines:
                return lines
            raise
        return lines

    def _answer(self, handle: ctypes.c_uint32, deadline: Optional[float],
                lines: List[str]) -> None:
        # All the lines up to the marker in one call (zelanswer), where a line at a time costs
        # three calls into the library. A part without the marker at its end is a long answer
        # that filled the library's queue, or the last lines before the end: read on.
        monotonic = time.monotonic
        on_main = threading.get_ident() == _MAIN_THREAD
        while True:
            if deadline is None:
                wait = _SLICE_MS if on_main else -1
            else:
                wait = max(0, math.ceil((deadline - monotonic()) * 1000))
                wait = min(wait, _SLICE_MS) if on_main else min(wait, _INT32_MAX)
            buffer = self._buffer
            length = C.zelanswer(handle, buffer, len(buffer), wait)
            if length > 0:
                parts = buffer[:length].decode("utf-8", "replace").split("\n")
                del parts[-1]  # each line ends with LF, the last one too
                if parts[-1] == QUIET:
                    del parts[-1]
                    lines.extend(parts)
                    return
                lines.extend(parts)
            elif length == 0:
                raise Closed("the session has ended")
            elif length == -1:
                if deadline is not None and monotonic() >= deadline:
                    # zelanswer left the lines that came in the queue: the Timeout carries them.
                    while C.zelpeek(handle, 0):
                        line = self._take(handle, None)
                        if line == QUIET:  # it came after all
                            return
                        lines.append(line)
                    raise Timeout("no quiet marker in time")
            else:
                self._buffer = ctypes.create_string_buffer(-length)

    def _lines_until_quiet(self, handle: ctypes.c_uint32, deadline: Optional[float],
                           lines: List[str]) -> None:
        # A line at a time, for a libzel without zelanswer.
        while True:
            line = self._take(handle, deadline)
            if line == QUIET:
                return
            lines.append(line)

    def __iter__(self) -> Iterator[str]:
        """The lines until the session ends, as readline() gives them."""
        return self

    def __next__(self) -> str:
        # readline() without a timeout, in one step less: iterating is how most lines are read.
        self._reading.acquire()
        try:
            return self._take(self._live(), None)
        except Closed:
            raise StopIteration from None
        finally:
            self._reading.release()

    # -- sending

    def send(self, text: Union[str, bytes] = "", key: Optional[str] = None) -> None:
        """Line mode: sends `text` and CR LF. 3270: types `text` (TAB moves to the next input
        field) at the cursor and presses `key`, ENTER when None: "ENTER", "PF1" to "PF24",
        "PA1" to "PA3", "CLEAR", or "RESET", which only unlocks the keyboard and sends nothing,
        "SYSREQ" or "ATTN" (these three take no text; see zel(3)). After a key the keyboard stays locked until the host's answer
        restores it; the next send waits for that, as long as the setting "lockwait" allows.
        Raises zel.Refused when nothing was sent because the library refused the line (a
        character code page 037 lacks, a protected position, the keyboard still locked when
        lockwait ran out, the session ended first), zel.SendError when the send failed,
        zel.Closed after close()."""
        data = _text(text)
        if self.model:
            name = "ENTER" if key is None else key.upper()
            if name not in KEYS:
                raise ValueError("no 3270 key %r; keys: %s" % (key, ", ".join(KEYS)))
            if name in _LONE_KEYS and data:
                raise ValueError("%s types nothing; send the text with a key of its own" % name)
            data = bytes((_ESC, KEYS[name])) + data
        elif key is not None:
            raise ValueError("a line-mode session has no keys; send the text alone")
        if len(data) > _INT32_MAX:
            raise ValueError("line too long")
        handle = self._live()
        result = C.zelputs(handle, data, len(data))
        if result == len(data):
            return
        if result == 0 and data:
            self._live()
            if self.model and self._keyboard(handle) == "locked":
                raise Refused("nothing sent: the keyboard stayed locked (see the setting "
                              "lockwait), or the session ended")
            raise Refused("the library refused the line and sent nothing")
        self._send_failed(handle, "line not sent whole (%d of %d bytes)" % (max(result, 0),
                                                                             len(data)))

    def _keyboard(self, handle: ctypes.c_uint32) -> str:
        buffer = ctypes.create_string_buffer(16)
        if C.zelget is None or C.zelget(handle, b"keyboard", buffer, len(buffer)) <= 0:
            return ""
        return buffer.value.decode("ascii", "replace")

    def command(self, name: str) -> None:
        """Sends the telnet command GA, AYT, AO, IP, BREAK, NOP, EOR, ABORT, SUSP or EOF (any
        case). Raises zel.Refused for another name, zel.SendError when the send failed."""
        handle = self._live()
        result = C.zelcommand(handle, _text(name))
        if result == 2:
            return
        if result == 0:
            self._live()
            raise Refused("no telnet command %r" % (name,))
        self._send_failed(handle, "telnet command %s not sent" % name)

    def _send_failed(self, handle: int, what: str) -> None:
        self._live()
        error = C.zelquery(handle, None)  # this thread's last socket error: the send's
        if error > 0:
            raise SendError(error, "%s: %s" % (what, os.strerror(error)))
        raise SendError(what)

    # -- settings

    def set(self, name: str, value: Union[str, int]) -> None:
        """Changes a setting of this session, at any time:
          quiet     milliseconds of silence before the quiet marker (1 to 60000; 1000 at
                    first), both modes;
          prompt    line mode: a POSIX extended regular expression for the host's prompt; text
                    it matches at the end of what came is a line at once, and the quiet marker
                    follows ("" at first: none);
          ready     3270: "quiet" (at first) or "unlock": a record that restores the keyboard
                    brings the quiet marker at once;
          lockwait  3270: milliseconds a send waits for a locked keyboard (-1 at first: no
                    limit).
        Raises zel.Refused for an unknown or read-only name, a name of the other mode or a
        value the library does not take (nothing changed)."""
        handle = self._live()
        if C.zelset is None:
            raise Refused("this libzel has no settings (zelset)")
        if not C.zelset(handle, _text(name), _text(str(value))):
            self._live()
            raise Refused("setting %s=%r not taken" % (name, value))

    def get(self, name: str) -> str:
        """The value of a setting as text ("" for an empty one): those of set() and, in 3270
        mode, "keyboard" ("locked" or "unlocked"). Raises zel.Refused for an unknown name or
        one of the other mode."""
        handle = self._live()
        if C.zelget is None:
            raise Refused("this libzel has no settings (zelget)")
        room = _SETTING_ROOM
        while True:
            # For a name it does not know the library writes nothing: the 0xFF stays.
            buffer = ctypes.create_string_buffer(b"\xff", room)
            length = C.zelget(handle, _text(name), buffer, room)
            if length > 0 or (length == 0 and buffer.raw[0] == 0):
                return buffer.raw[:length].decode("utf-8", "replace")
            if length == 0:
                self._live()
                raise Refused("no setting %r in this session" % (name,))
            room = -length

    # -- the peer

    @property
    def peer(self) -> Tuple[str, int]:
        """The peer's IPv4 address (dotted) and TCP port; ("", 0) when unknown."""
        handle = self._live()
        query = C.ZELQUERY()
        C.zelquery(handle, ctypes.byref(query))
        self._live()
        if not query.address:
            return "", query.port
        address = ".".join(str((query.address >> shift) & 0xFF) for shift in (24, 16, 8, 0))
        return address, query.port

    # -- 3270 screen

    def screen(self) -> str:
        """3270: the screen as it stood after the host's last complete record, as text: each
        row as many characters as the screen has columns, followed by LF. Raises zel.Refused
        in line mode."""
        handle = self._live()
        buffer = ctypes.create_string_buffer(_SCREEN_ROOM)
        length = C.zelscreen(handle, buffer, _SCREEN_ROOM)
        if length <= 0:
            self._live()
            raise Refused("a line-mode session has no screen")
        return ctypes.string_at(buffer, length).decode("utf-8", "replace")

    def _cursor(self) -> "C.ZELCURSOR":
        handle = self._live()
        cursor = C.ZELCURSOR()
        if not C.zelcursor(handle, ctypes.byref(cursor)):
            self._live()
            raise Refused("a line-mode session has no screen")
        return cursor

    @property
    def cursor(self) -> Tuple[int, int]:
        """3270: (row, column) of the cursor, counted from 1. Raises zel.Refused in line
        mode."""
        cursor = self._cursor()
        return cursor.row, cursor.column

    @property
    def size(self) -> Tuple[int, int]:
        """3270: (rows, columns) of the screen in force. Raises zel.Refused in line mode."""
        cursor = self._cursor()
        return cursor.rows, cursor.columns


def telnet(host: str, port: int = 0) -> Session:
    """Opens a line-mode telnet session to host (a name, a dotted IPv4 address, "tls:NAME" or
    "tls-noverify:NAME") and port (0: 23, or 992 over TLS). Raises ConnectionRefusedError,
    TimeoutError or another OSError with the errno of a failed connect, zel.Error when the name
    was not found or TLS failed."""
    return Session(host, port, 0)


def tn3270(host: str, port: int = 0, model: int = 2) -> Session:
    """Opens a tn3270 session as an IBM 3278 of model 2 to 5, with the host text, ports and
    failures of telnet(). Raises ValueError for another model."""
    return Session(host, port, model if model else 2)
