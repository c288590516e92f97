#!/usr/bin/env python3
"""A small tn3270 host for the code page tests: it negotiates a 3278 terminal in binary with
end of record, and then shows either every graphic code 0x41 to 0xFE from the top left corner
("codes" screen) or one unprotected field over the whole screen with the cursor in it ("field"
screen), and records each input record the terminal sends.

  AllCodesHost(screen).port, .records(): the listener on 127.0.0.1 and the input records
  received so far (telnet IACs undoubled, EOR taken off).
"""

import socket
import threading

IAC, DONT, DO, WONT, WILL, SB, SE, EOR = 255, 254, 253, 252, 251, 250, 240, 239
BINARY, TTYPE, OPT_EOR = 0, 24, 25
WRITE, ERASE_WRITE, SBA, SF, IC = 0xF1, 0xF5, 0x11, 0x1D, 0x13
# The 12-bit buffer address code: six bits per byte.
ADDRESS_CODE = bytes.fromhex(
    "40c1c2c3c4c5c6c7c8c94a4b4c4d4e4f50d1d2d3d4d5d6d7d8d95a5b5c5d5e5f"
    "6061e2e3e4e5e6e7e8e96a6b6c6d6e6ff0f1f2f3f4f5f6f7f8f97a7b7c7d7e7f")
GRAPHIC_CODES = bytes(range(0x41, 0xFF))


def address(position):
    return bytes([ADDRESS_CODE[position // 64], ADDRESS_CODE[position % 64]])


def screen_record(screen):
    # WCC 0xC3: reset, restore the keyboard, reset the modified flags.
    if screen == "codes":
        body = bytes([SBA]) + address(0) + GRAPHIC_CODES
    else:
        body = bytes([SBA]) + address(0) + bytes([SF, 0x40, IC])
    return bytes([ERASE_WRITE, 0xC3]) + body.replace(b"\xff", b"\xff\xff") + bytes([IAC, EOR])


class AllCodesHost:
    def __init__(self, screen):
        self.screen = screen
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self._records = []
        self._lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def records(self):
        with self._lock:
            return list(self._records)

    def close(self):
        self.listener.close()

    def _accept(self):
        while True:
            try:
                peer, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(peer,), daemon=True).start()

    def _serve(self, peer):
        with peer:
            reader = _TelnetReader(peer)
            peer.sendall(bytes([IAC, DO, TTYPE]))
            if not reader.until(bytes([IAC, WILL, TTYPE])):
                return
            peer.sendall(bytes([IAC, SB, TTYPE, 1, IAC, SE]))
            if not reader.until(bytes([IAC, SE])):
                return
            peer.sendall(bytes([IAC, DO, OPT_EOR, IAC, WILL, OPT_EOR, IAC, DO, BINARY,
                                IAC, WILL, BINARY]))
            peer.sendall(screen_record(self.screen))
            while True:
                record = reader.record()
                if record is None:
                    return
                if record:
                    with self._lock:
                        self._records.append(record)
                    # The answer restores the keyboard, as a host's does, for the next key.
                    peer.sendall(bytes([WRITE, 0xC2, IAC, EOR]))


class _TelnetReader:
    """The bytes of one connection: raw until negotiation is done, then as 3270 records."""

    def __init__(self, peer):
        self.peer = peer
        self.data = b""

    def _more(self):
        more = self.peer.recv(65536)
        self.data += more
        return bool(more)

    def until(self, wanted):
        while wanted not in self.data:
            if not self._more():
                return False
        self.data = self.data[self.data.index(wanted) + len(wanted):]
        return True

    def record(self):
        """The next record's data without telnet commands; None when the connection ended."""
        while True:
            record, i = bytearray(), 0
            while i < len(self.data):
                byte = self.data[i]
                if byte != IAC:
                    record.append(byte)
                    i += 1
                    continue
                if i + 1 >= len(self.data):
                    break
                command = self.data[i + 1]
                if command == IAC:
                    record.append(IAC)
                    i += 2
                elif command == EOR:
                    self.data = self.data[i + 2:]
                    return bytes(record)
                elif command in (WILL, WONT, DO, DONT):
                    i += 3
                elif command == SB:
                    end = self.data.find(bytes([IAC, SE]), i)
                    if end < 0:
                        break
                    i = end + 2
                else:
                    i += 2
            if not self._more():
                return None
