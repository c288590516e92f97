"""zel.aio against the demo host: both modes, timeouts that lose no line, concurrent readers,
aclose under a pending read, the bound on lines read ahead, and no thread per read."""
import asyncio
import threading
import time

import pytest

import zel
import zel.aio

from conftest import BOTTOM_ROW, GREETING, LOOPBACK, WAIT, unmarked


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, WAIT * 3))


def test_line_mode_conversation(demo):
    async def conversation():
        async with await zel.aio.telnet(LOOPBACK, demo["line"]) as session:
            assert session.peer == (LOOPBACK, demo["line"])
            assert await session.read_until_quiet(WAIT) == GREETING
            await session.send("echo hello from asyncio")
            assert "hello from asyncio" in [unmarked(line) for line in
                                            await session.read_until_quiet(WAIT)]
            await session.command("AYT")
            assert await session.read_until_quiet(WAIT) == ["[zeldemo: yes, I am here]"]
            await session.send("list 20")
            await session.send("bye")
            lines = [unmarked(line) async for line in session]
            assert len([line for line in lines if line.startswith("line ")]) == 20
            assert lines[-1] == "goodbye"
            with pytest.raises(zel.Closed):
                await session.readline(WAIT)
        assert session.closed

    run(conversation())


def test_3270_conversation(demo):
    async def conversation():
        async with await zel.aio.tn3270(LOOPBACK, demo["3270"], 4) as session:
            assert (await session.read_until_quiet(WAIT))[-1] == BOTTOM_ROW
            assert session.size == (43, 80) and session.cursor == (6, 17)
            await session.send("alice\tsecret")
            assert "  In Userid field (row 6, column 17): 'alice'" in \
                await session.read_until_quiet(WAIT)
            assert "'alice'" in session.screen()
            await session.send(key="PF3")
            assert [line async for line in session] == [" Goodbye from the zel demo host."]

    run(conversation())


def test_failed_open_raises_as_the_blocking_open_does():
    import harness

    async def opening():
        with pytest.raises(ConnectionRefusedError):
            await zel.aio.telnet(LOOPBACK, harness.closed_port())
        with pytest.raises(zel.Error):
            await zel.aio.tn3270("0.0.0.0", 23)

    run(opening())


def test_timeouts_lose_no_line(demo):
    async def conversation():
        async with await zel.aio.telnet(LOOPBACK, demo["line"]) as session:
            await session.read_until_quiet(WAIT)
            for timeout in (0, 0.05, 0.2):
                started = time.monotonic()
                with pytest.raises(zel.Timeout):
                    await session.readline(timeout)
                assert time.monotonic() - started < timeout + 2
            # Reads that time out and reads cancelled while a line arrives take nothing away.
            await session.send("list 50")
            taken = []
            while len([line for line in taken if "line " in line]) < 50:
                try:
                    taken.append(unmarked(await session.readline(0.0005)))
                except zel.Timeout:
                    await asyncio.sleep(0.001)
            listed = [line for line in taken if line.startswith("line ")]
            assert listed == ["line %d of 50: the quick brown fox jumps over the lazy dog" % n
                              for n in range(1, 51)]

    run(conversation())


def test_concurrent_readers_share_the_lines(demo):
    async def conversation():
        async with await zel.aio.telnet(LOOPBACK, demo["line"]) as session:
            await session.read_until_quiet(WAIT)

            async def reader():
                return [unmarked(line) async for line in session]

            readers = [asyncio.ensure_future(reader()) for _ in range(4)]
            await asyncio.gather(*(session.send("echo a%d" % n) for n in range(30)))
            await session.send("bye")
            everything = [line for lines in await asyncio.gather(*readers) for line in lines]
            # Sends went out in the order they were awaited.
            answers = [line for line in everything if line.startswith("a")]
            assert sorted(answers) == sorted("a%d" % n for n in range(30))
            assert everything.count("goodbye") == 1

    run(conversation())


def test_aclose_wakes_a_pending_read(demo):
    async def conversation():
        session = await zel.aio.telnet(LOOPBACK, demo["line"])
        await session.read_until_quiet(WAIT)
        pending = asyncio.ensure_future(session.readline())
        await asyncio.sleep(0.2)
        assert not pending.done()
        await session.aclose()
        with pytest.raises(zel.Closed):
            await asyncio.wait_for(pending, WAIT)
        with pytest.raises(zel.Closed):
            await session.readline(0)
        await session.aclose()  # again: nothing happens

    run(conversation())


def test_lines_read_ahead_are_bounded(demo, monkeypatch):
    monkeypatch.setattr(zel.aio, "READ_AHEAD", 4)

    async def conversation():
        async with await zel.aio.telnet(LOOPBACK, demo["line"]) as session:
            await session.send("list 500")
            await asyncio.sleep(0.5)
            assert session._queue.qsize() <= 4
            lines = []
            while not any(line.startswith("line 500 of 500") for line in lines):
                lines.append(unmarked(await session.readline(WAIT)))
            assert len([line for line in lines if line.startswith("line ")]) == 500

    run(conversation())


def test_one_reading_thread_per_session_not_per_read(demo):
    async def conversation():
        before = threading.active_count()
        sessions = [await zel.aio.telnet(LOOPBACK, demo["line"]) for _ in range(5)]
        for session in sessions:
            await session.read_until_quiet(WAIT)
        opened = threading.active_count()
        reads = [asyncio.ensure_future(session.readline()) for session in sessions
                 for _ in range(10)]
        await asyncio.sleep(0.2)
        # 50 reads pending, and not one thread more than with none (the loop's executor may
        # keep the threads that made the opens).
        assert threading.active_count() == opened
        assert opened - before <= 5 + 5  # the readers, and the executor's threads at most
        for session in sessions:
            await session.aclose()
        results = await asyncio.gather(*reads, return_exceptions=True)
        assert all(isinstance(result, zel.Closed) for result in results)

    run(conversation())
