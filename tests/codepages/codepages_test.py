#!/usr/bin/env python3
"""Every host code page against s3270, the independent 3270 client, through libzel.so's C
interface (ctypes): the screen of a record that holds every graphic code 0x41 to 0xFE, as
zelscreen shows it with the page chosen, equals s3270's (-codepage cpNNN -utf8) row for row; and
typing each character the page has sends the record s3270 sends for the same keys. The hosts are
allcodes_host.py's, on 127.0.0.1.

  codepages_test.py LIBZEL ZELDEMO

The demo host serving a code page (zeldemo --codepage) is tried the same way.
"""

import concurrent.futures
import ctypes
import os
import subprocess
import sys
import time
import tempfile
import unittest

from allcodes_host import GRAPHIC_CODES, AllCodesHost

PAGES = ("cp037 cp273 cp275 cp277 cp278 cp280 cp284 cp285 cp297 cp424 cp500 cp803 cp870 "
         "cp871 cp875 cp880 cp1026 cp1047 cp1140 cp1141 cp1142 cp1143 cp1144 cp1145 cp1146 "
         "cp1147 cp1148 cp1149 cp1160").split()
QUIET = b"\x04"
WAIT_SECONDS = 20
ZEL = None
ZELDEMO = None


def s3270(script, page):
    env = dict(os.environ, LC_ALL="C.UTF-8")
    done = subprocess.run(["s3270", "-model", "3278-2", "-codepage", page, "-utf8"],
                          input=script, capture_output=True, text=True, encoding="utf-8",
                          timeout=60, env=env)
    if "error" in done.stdout.splitlines():
        raise AssertionError("s3270 failed:\n%s%s" % (done.stdout, done.stderr))
    return [line[len("data: "):] for line in done.stdout.splitlines()
            if line.startswith("data: ")]


def s3270_rows(port, page):
    """The three rows s3270 shows for the codes screen."""
    return s3270("Connect(127.0.0.1:%d)\nWait(15,Output)\nAscii(0,0,3,80)\nDisconnect\nQuit\n"
                 % port, page)


def s3270_type(port, page, text):
    """Has s3270 type text into the field screen and press ENTER."""
    quoted = text.replace("\\", "\\\\").replace('"', '\\"')
    s3270('Connect(127.0.0.1:%d)\nWait(15,InputField)\nString("%s")\nEnter\n'
          "Disconnect\nQuit\n" % (port, quoted), page)


class Session:
    def __init__(self, port):
        self.hzel = ZEL.zel3270(b"127.0.0.1", port, 2)
        if self.hzel == 0:
            raise AssertionError("zel3270 failed: %d" % ZEL.zelquery(0, None))

    def close(self):
        ZEL.zelclose(self.hzel)

    def until_quiet(self):
        deadline = time.monotonic() + WAIT_SECONDS
        buffer = ctypes.create_string_buffer(300)
        while time.monotonic() < deadline:
            if ZEL.zelpeek(self.hzel, 200) and ZEL.zelgets(self.hzel, buffer, 300) == 1 and \
                    buffer.value == QUIET:
                return
        raise AssertionError("no quiet marker")

    def lines_until_quiet(self):
        """The lines up to the quiet marker, as text."""
        lines = []
        deadline = time.monotonic() + WAIT_SECONDS
        buffer = ctypes.create_string_buffer(1000)
        while time.monotonic() < deadline:
            if not ZEL.zelpeek(self.hzel, 200):
                continue
            length = ZEL.zelgets(self.hzel, buffer, 1000)
            if buffer.raw[:length] == QUIET:
                return lines
            lines.append(buffer.raw[:length].decode("utf-8"))
        raise AssertionError("no quiet marker after %r" % lines)

    def screen(self):
        buffer = ctypes.create_string_buffer(4 * 2000)
        length = ZEL.zelscreen(self.hzel, buffer, len(buffer))
        return buffer.raw[:length].decode("utf-8").split("\n")

    def set(self, name, value):
        return ZEL.zelset(self.hzel, name.encode(), value.encode())

    def get(self, name):
        buffer = ctypes.create_string_buffer(64)
        ZEL.zelget(self.hzel, name.encode(), buffer, 64)
        return buffer.value.decode()


class CodePages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.codes = AllCodesHost("codes")
        cls.field = AllCodesHost("field")
        # s3270's screen of every page, and its characters by code.
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            rows = pool.map(lambda page: s3270_rows(cls.codes.port, page), PAGES)
            cls.rows = dict(zip(PAGES, rows))

    @classmethod
    def tearDownClass(cls):
        cls.codes.close()
        cls.field.close()

    def characters(self, page):
        """{code: character} of the graphic codes as s3270 shows them."""
        shown = "".join(self.rows[page])
        self.assertGreaterEqual(len(shown), len(GRAPHIC_CODES))
        return dict(zip(GRAPHIC_CODES, shown))

    def test_screen_of_every_graphic_code_equals_s3270s_on_every_page(self):
        session = Session(self.codes.port)
        try:
            session.until_quiet()
            before = session.screen()
            # The built-in tables: code page 037 with 1047's brackets at 0xAD and 0xBD.
            self.assertEqual(session.get("codepage"), "")
            self.assertEqual(before[1][0xAD - 0x41 - 80] + before[1][0xBD - 0x41 - 80], "[]")
            for page in PAGES:
                with self.subTest(page=page):
                    # The screen keeps host codes: a page chosen at any time shows at once.
                    self.assertEqual(session.set("codepage", page), 1)
                    self.assertEqual(session.get("codepage"), page)
                    self.assertEqual(session.screen()[:3], self.rows[page])
            self.assertEqual(session.set("codepage", "cp9999"), 0)
            self.assertEqual(session.get("codepage"), PAGES[-1])
            self.assertEqual(session.set("codepage", ""), 1)
            self.assertEqual(session.screen(), before)
        finally:
            session.close()

    def test_rows_delivered_as_lines_carry_the_pages_characters(self):
        for page in PAGES + [""]:
            with self.subTest(page=page):
                os.environ["ZEL_SET"] = "ready=unlock;codepage=" + page
                try:
                    session = Session(self.codes.port)
                finally:
                    os.environ["ZEL_SET"] = "ready=unlock"
                try:
                    lines = session.lines_until_quiet()
                finally:
                    session.close()
                if page:
                    rows = self.rows[page]
                    codes_in_last_row = len(GRAPHIC_CODES) - 2 * 80
                    self.assertEqual(lines, rows[:2] + [rows[2][:codes_in_last_row]])
                else:
                    # The built-in tables give ASCII stand-ins, as ever: "â" shows as a
                    # space, "¢" (0x4A) as a backslash.
                    self.assertTrue(all(line.isascii() for line in lines), lines)
                    self.assertEqual(len(lines), 3)
                    self.assertTrue(lines[0].startswith("         \\.<(+|&"), lines[0])

    def test_typing_each_character_of_a_page_sends_what_s3270_sends(self):
        for page in PAGES:
            with self.subTest(page=page):
                by_code = self.characters(page)
                seen, text = set(), ""
                for code in GRAPHIC_CODES:
                    character = by_code[code]
                    if character != " " and character not in seen:
                        seen.add(character)
                        text += character
                count = len(self.field.records())
                s3270_type(self.field.port, page, text)
                theirs = self.field.records()[count:]
                self.assertEqual(len(theirs), 1)
                os.environ["ZEL_SET"] = "ready=unlock;codepage=" + page
                try:
                    session = Session(self.field.port)
                finally:
                    os.environ["ZEL_SET"] = "ready=unlock"
                try:
                    encoded = text.encode("utf-8")
                    self.assertEqual(ZEL.zelputs(session.hzel, encoded, len(encoded)),
                                     len(encoded))
                    deadline = time.monotonic() + WAIT_SECONDS
                    while len(self.field.records()) < count + 2 and time.monotonic() < deadline:
                        time.sleep(0.02)
                    ours = self.field.records()[count + 1:]
                    self.assertEqual(ours, theirs)
                    # AID, cursor, SBA and its address, then the field's codes: each
                    # character's code (the lower, where a page has one at two codes).
                    first = {}
                    for code in GRAPHIC_CODES:
                        first.setdefault(by_code[code], code)
                    wanted = bytes(first[character] for character in text)
                    self.assertEqual(ours[0][6:] if ours else b"", wanted)
                finally:
                    session.close()


class DemoHost(unittest.TestCase):
    def test_demo_host_serves_a_code_page(self):
        with tempfile.TemporaryDirectory() as folder:
            ports = os.path.join(folder, "ports")
            demo = subprocess.Popen([ZELDEMO, "--3270", "0", "--codepage", "cp273",
                                     "--port-file", ports], stdout=subprocess.DEVNULL)
            try:
                deadline = time.monotonic() + WAIT_SECONDS
                while not os.path.exists(ports) and time.monotonic() < deadline:
                    time.sleep(0.02)
                with open(ports) as text:
                    port = int(text.read().split()[1])
                os.environ["ZEL_SET"] = "ready=unlock;codepage=cp273"
                try:
                    session = Session(port)
                finally:
                    os.environ["ZEL_SET"] = "ready=unlock"
                try:
                    session.until_quiet()
                    rows = [row.rstrip() for row in session.screen()]
                    self.assertIn("  Code page cp273: Ä Ö Ü ä ö ü ß é à ç ñ Å Æ Ø £ § @ [ ] { } | \\",
                                  rows)
                    for text, result in (("Müller€", 0), ("Müller", 7)):
                        encoded = text.encode()
                        self.assertEqual(ZEL.zelputs(session.hzel, encoded, len(encoded)), result)
                    session.until_quiet()
                    self.assertIn("'Müller'", "\n".join(session.screen()))
                finally:
                    session.close()
            finally:
                demo.terminate()
                demo.wait(WAIT_SECONDS)


def main():
    global ZEL, ZELDEMO
    ZEL = ctypes.CDLL(sys.argv[1])
    ZELDEMO = sys.argv[2]
    ZEL.zelpeek.argtypes = [ctypes.c_uint32, ctypes.c_int32]
    ZEL.zelgets.argtypes = [ctypes.c_uint32, ctypes.c_char_p, ctypes.c_int32]
    ZEL.zelscreen.argtypes = [ctypes.c_uint32, ctypes.c_char_p, ctypes.c_int32]
    ZEL.zelset.argtypes = [ctypes.c_uint32, ctypes.c_char_p, ctypes.c_char_p]
    ZEL.zelget.argtypes = [ctypes.c_uint32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32]
    ZEL.zelputs.argtypes = [ctypes.c_uint32, ctypes.c_char_p, ctypes.c_int32]
    ZEL.zel3270.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32]
    ZEL.zel3270.restype = ctypes.c_uint32
    ZEL.zelclose.argtypes = [ctypes.c_uint32]
    os.environ["ZEL_SET"] = "ready=unlock"
    unittest.main(argv=sys.argv[:1], verbosity=2)


if __name__ == "__main__":
    main()
