"""zel for asyncio: the Session of zel, with awaitable opens, reads and sends.

    import asyncio, zel.aio

    async def main():
        async with await zel.aio.tn3270("127.0.0.1", 2324) as session:
            print(await session.read_until_quiet(timeout=10))
            await session.send("alice\\tsecret")
            print(await session.read_until_quiet(timeout=10))

    asyncio.run(main())

How it waits. The C interface has no descriptor to put into the event loop: the session's socket
belongs to the library's receiver thread, which reads it and queues lines, so a loop that
watched the socket would race that thread. Instead each session has one reading thread of its
own for its whole life (not one per read): it takes each line with zelgets as soon as the
library queues it and hands it to the loop with call_soon_threadsafe. It reads at most
READ_AHEAD lines ahead of the coroutines; beyond that it waits, and so the library's own queue
fills and TCP holds the host back, as with the blocking Session. A read that times out or is
cancelled loses no line. Sends (a 3270 send waits for the keyboard) run, in order, on one more
thread per session, started at the first send; opens and close on the loop's default executor.
"""
import asyncio
import concurrent.futures
import ctypes
import threading
from typing import AsyncIterator, List, Optional, Tuple, Union

from . import _library as C
from ._errors import Closed, Timeout
from ._session import _LINE_ROOM, QUIET, Session as _Blocking

READ_AHEAD = 256
"""Lines the reading thread takes from the library before a coroutine has read them."""

_END = object()  # queued once the session has ended and every line was read


def _pump(handle, loop, queue, room, stopping):
    """The reading thread: moves lines from the library to the loop's queue until the session
    ends or is closed. It holds no reference to the Session, which can so be collected (and
    closed) while the thread waits."""
    buffer = ctypes.create_string_buffer(_LINE_ROOM)
    try:
        while True:
            room.acquire()
            if stopping.is_set():
                break
            length = C.zelgets(handle, buffer, len(buffer))
            if length < 0:
                buffer = ctypes.create_string_buffer(-length + 1)
                room.release()
                continue
            if length == 0:
                break
            line = ctypes.string_at(buffer, length).decode("utf-8", "replace")
            loop.call_soon_threadsafe(queue.put_nowait, line)
        loop.call_soon_threadsafe(queue.put_nowait, _END)
    except RuntimeError:
        pass  # the loop is closed: nobody is left to read


class Session:
    """A zel session for asyncio; open it with `await zel.aio.telnet(...)` or
    `await zel.aio.tn3270(...)` and use it in an `async with` block (or await aclose()).

    Reads are coroutines: readline(timeout), read_until_quiet(timeout) and `async for`.
    Sends are coroutines too: send(text, key), command(name). The screen, the cursor, the
    settings and the peer answer at once and are plain methods and properties, as on
    zel.Session. Lines, markers and exceptions are those of zel.Session."""

    def __init__(self, session: _Blocking, loop: asyncio.AbstractEventLoop):
        """Takes over an open zel.Session; use zel.aio.telnet() and zel.aio.tn3270()."""
        self._session = session
        self._loop = loop
        self._queue: "asyncio.Queue" = asyncio.Queue()
        self._room = threading.Semaphore(READ_AHEAD)
        self._stopping = threading.Event()
        self._ended = False
        self._sender: Optional[concurrent.futures.ThreadPoolExecutor] = None
        self._reader = threading.Thread(
            target=_pump, args=(session._argument, loop, self._queue, self._room, self._stopping),
            name="zel-aio-reader", daemon=True)
        self._reader.start()

    @property
    def blocking(self) -> _Blocking:
        """The zel.Session underneath (do not read lines from it: the reading thread does)."""
        return self._session

    # -- lifetime

    async def aclose(self) -> None:
        """Ends the session; pending reads raise zel.Closed. Closing again does nothing."""
        if self._session.closed:
            return
        self._stopping.set()
        await self._loop.run_in_executor(None, self._session.close)
        self._room.release()  # a reading thread waiting for room sees the stop
        if self._sender is not None:
            self._sender.shutdown(wait=False)

    @property
    def closed(self) -> bool:
        return self._session.closed

    async def __aenter__(self) -> "Session":
        return self

    async def __aexit__(self, *exc) -> None:
        await self.aclose()

    def __repr__(self) -> str:
        return repr(self._session).replace("<zel.Session", "<zel.aio.Session", 1)

    # -- reading

    async def readline(self, timeout: Optional[float] = None) -> str:
        """The next line. Waits at most `timeout` seconds (None: no limit, 0: only a line
        already read ahead) and raises zel.Timeout; zel.Closed once the session has ended and
        every line was read, or after aclose()."""
        if self._session.closed:
            raise Closed("the session is closed")
        if not self._queue.empty():
            item = self._queue.get_nowait()
        elif timeout is not None and timeout <= 0:
            raise Timeout("no line read ahead")
        else:
            try:
                item = await asyncio.wait_for(self._queue.get(), timeout)
            except asyncio.TimeoutError:
                raise Timeout("no line within %g s" % timeout) from None
        if item is _END:
            self._queue.put_nowait(_END)  # for every later reader too
            raise Closed("the session has ended")
        self._room.release()
        return item

    async def read_until_quiet(self, timeout: Optional[float] = None) -> List[str]:
        """The lines up to the next quiet marker, without it; as zel.Session.read_until_quiet,
        zel.Timeout carrying the lines read so far in `lines`."""
        deadline = None if timeout is None else self._loop.time() + max(timeout, 0)
        lines: List[str] = []
        while True:
            remaining = None if deadline is None else max(0.0, deadline - self._loop.time())
            try:
                line = await self.readline(remaining)
            except Timeout:
                raise Timeout("no quiet marker within %g s" % timeout, lines=lines) from None
            except Closed:
                if lines:
                    return lines
                raise
            if line == QUIET:
                return lines
            lines.append(line)

    def __aiter__(self) -> AsyncIterator[str]:
        return self

    async def __anext__(self) -> str:
        try:
            return await self.readline()
        except Closed:
            raise StopAsyncIteration from None

    # -- sending

    async def _in_order(self, call, *args):
        if self._sender is None:
            self._sender = concurrent.futures.ThreadPoolExecutor(
                max_workers=1, thread_name_prefix="zel-aio-sender")
        return await self._loop.run_in_executor(self._sender, call, *args)

    async def send(self, text: Union[str, bytes] = "", key: Optional[str] = None) -> None:
        """As zel.Session.send; sends go out in the order they were awaited."""
        await self._in_order(self._session.send, text, key)

    async def command(self, name: str) -> None:
        """As zel.Session.command."""
        await self._in_order(self._session.command, name)

    # -- what answers at once

    def screen(self) -> str:
        """As zel.Session.screen."""
        return self._session.screen()

    @property
    def cursor(self) -> Tuple[int, int]:
        return self._session.cursor

    @property
    def size(self) -> Tuple[int, int]:
        return self._session.size

    @property
    def peer(self) -> Tuple[str, int]:
        return self._session.peer

    def set(self, name: str, value: Union[str, int]) -> None:
        """As zel.Session.set."""
        self._session.set(name, value)

    def get(self, name: str) -> str:
        """As zel.Session.get."""
        return self._session.get(name)


async def telnet(host: str, port: int = 0) -> Session:
    """Opens a line-mode session as zel.telnet() does, without blocking the loop."""
    loop = asyncio.get_running_loop()
    return Session(await loop.run_in_executor(None, _Blocking, host, port, 0), loop)


async def tn3270(host: str, port: int = 0, model: int = 2) -> Session:
    """Opens a tn3270 session as zel.tn3270() does, without blocking the loop."""
    loop = asyncio.get_running_loop()
    return Session(await loop.run_in_executor(None, _Blocking, host, port, model or 2), loop)
