#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into tests/fuzz/corpus/<target>/.

The seeds are cases of the interpreters' byte tables (tests/core/line_receiver_test.cpp,
tests/tn3270/receiver3270_test.cpp) and calls from the REXX argument rules (the REXX table
of docs/rexx.md, tests/rexx/arguments.rexx), each put into the input format of its target:

  fuzz_line_receiver   control byte, host bytes
  fuzz_receiver3270    model byte (bit 3: an LU named, bit 4: TN3270E off), control byte, host
                       bytes
  fuzz_typing3270      model byte, two length bytes, host bytes of that length, typed lines
  fuzz_trace_format    setup byte (bit 0: to the host, bit 1: TN3270E in force, bits 2-7: where
                       four masked bytes begin), control byte, stream bytes
  fuzz_rexx_arguments  a script of calls, see fuzz_rexx_arguments.cpp

The control byte (see planSteps in fuzz_support.h) is varied over the seeds so that they start
from whole feeds, single bytes, small and random pieces, with and without quiet seconds.
Run it again after changing a format; it replaces the folders' contents.
"""
import pathlib
import shutil
import struct

HERE = pathlib.Path(__file__).resolve().parent

# Telnet.
IAC, WILL, WONT, DO, DONT, SB, SE = 0xFF, 0xFB, 0xFC, 0xFD, 0xFE, 0xFA, 0xF0
AYT, GA, EC, EL, DM, NOP, BRK, EOR_CMD = 0xF6, 0xF9, 0xF7, 0xF8, 0xF2, 0xF1, 0xF3, 0xEF
ECHO, BINARY, TTYPE, ENDREC = 1, 0, 24, 25


def b(*values):
    return bytes(values)


# Piece sizes (low three bits) and quiet seconds (next two bits) of the control byte.
WHOLE, SINGLE, PIECES16, RANDOM64, RANDOM512 = 0, 1, 4, 6, 7
NO_QUIET, QUIET_BETWEEN, QUIET_RANDOM = 0 << 3, 1 << 3, 2 << 3

LINE_CASES = {
    "crlf_ends_line": (WHOLE, b"abc\r\n"),
    "cr_nul_ends_line": (SINGLE, b"abc\r\0"),
    "busybox_login_prompt": (PIECES16 | QUIET_BETWEEN, b"\r\n\rlogin: \n"),
    "control_and_high_bytes": (WHOLE, b"a\tb\x04\n" + b"a\xe9b\n"),
    "doubled_iac": (SINGLE, b"a" + b(IAC, IAC) + b"b\n"),
    "negotiation_replies": (
        RANDOM64,
        b(IAC, DO, TTYPE, IAC, WILL, ECHO, IAC, DO, 31, IAC, DONT, ECHO, IAC, WILL, 3),
    ),
    "echo_offer_and_withdrawal": (WHOLE, b(IAC, WILL, ECHO, IAC, WILL, 3, IAC, WONT, ECHO)),
    "erase_character_and_line": (SINGLE, b"ab" + b(IAC, EC) + b"c\n" + b"ab" + b(IAC, EL) + b"c\n"),
    "data_mark": (WHOLE, b"ab" + b(IAC, DM) + b"c\n"),
    "commands_as_events": (
        PIECES16,
        b"ab" + b(IAC, AYT, IAC, GA, IAC, NOP, IAC, BRK, IAC, EOR_CMD, IAC, 0xF4, IAC, 0x80),
    ),
    "subnegotiation": (
        SINGLE | QUIET_RANDOM,
        b"a" + b(IAC, SB, TTYPE, 1, IAC, SE) + b"b\n" + b(IAC, SB, TTYPE, IAC, IAC) + b"x"
        + b(IAC, SE) + b"ok\n",
    ),
    "long_run_splits_at_256": (RANDOM512, b"x" * 300 + b"\n" + b"y" * 256 + b"\r\n"),
    "quiet_after_prompt": (WHOLE | QUIET_BETWEEN, b"login: "),
    "quiet_inside_command": (SINGLE | QUIET_BETWEEN, b"ab" + b(IAC) + b"cd\n"),
}

# 3270 commands, orders and helpers.
W, EW, EWA, WCC, WSF = b(0xF1), b(0xF5), b(0x7E), b(0xC3), b(0xF3)
SF, SFE, MF, SA, EUA, IC, RA, GE, PT = (b(x) for x in (0x1D, 0x29, 0x2C, 0x28, 0x12, 0x13, 0x3C,
                                                      0x08, 0x05))
EOR = b(IAC, EOR_CMD)
CIA = [0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E,
       0x4F, 0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D,
       0x5E, 0x5F, 0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C,
       0x6D, 0x6E, 0x6F, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B,
       0x7C, 0x7D, 0x7E, 0x7F]


def ebc(text):
    # Letters, digits and blanks are the same in code page 037 and 1047.
    return text.encode("cp037")


def address(a):
    return b(CIA[(a // 64) & 0x3F], CIA[a % 64])


def sba(a):
    return b(0x11) + address(a)


def negotiation():
    return (b(IAC, DO, TTYPE, IAC, SB, TTYPE, 1, IAC, SE, IAC, DO, ENDREC, IAC, WILL, ENDREC)
            + b(IAC, DO, BINARY, IAC, WILL, BINARY))


SCREEN_CASES = {
    "logon_screen": (2, WHOLE | QUIET_BETWEEN,
                     negotiation() + EW + WCC + sba(0) + SF + b(0x60) + ebc("HELLO") + sba(85)
                     + SFE + b(2, 0xC0, 0x60, 0x41, 0xF2) + ebc("USERID") + IC + EOR),
    "rows_and_moves": (2, SINGLE, W + WCC + sba(250) + ebc("AB") + sba(320) + ebc("C") + sba(85)
                       + ebc("B") + sba(81) + ebc("A") + EOR),
    "full_row": (2, PIECES16 | QUIET_BETWEEN, EW + WCC + ebc("ROW") + ebc(" " * 77) + EOR),
    "last_address_wraps": (2, WHOLE, EW + WCC + sba(1919) + ebc("Z") + IC + ebc("Y") + EOR),
    "address_beyond_screen": (2, RANDOM64, EW + WCC + sba(4095) + ebc("Q" * 65) + IC + EOR),
    "address_beyond_alternate_screen": (5, WHOLE, EWA + WCC + sba(4095) + ebc("Q" * 129) + IC
                                        + EOR),
    "orders": (2, SINGLE | QUIET_RANDOM,
               W + WCC + ebc("A") + PT + ebc("B") + RA + address(85) + b(0x60) + GE + b(0xAD)
               + RA + address(90) + GE + b(0xAD) + SA + b(0x41, 0xF2) + EUA + address(500)
               + MF + b(1, 0x41, 0xF4) + SFE + b(0) + ebc("X") + EOR),
    "local_command_codes": (2, WHOLE, b(0x05) + WCC + ebc("A") + EOR + b(0x01) + WCC + ebc("B")
                            + EOR + b(0x0D) + WCC + sba(100) + ebc("C") + EOR),
    "no_command_is_data": (2, SINGLE, ebc("A") + IC + EW + WCC + ebc("B") + EOR + RA + address(3)
                           + b(0x40, 0xF5) + EOR),
    "erase_all_unprotected": (2, PIECES16, b(0x6F) + ebc("JUNK") + EOR + b(0x0F) + ebc("JUNK")
                              + EOR + W + WCC + ebc("OK") + EOR),
    "structured_fields": (2, RANDOM64, WSF + b(0, 5, 1, 0xC1, 0xC2) + EOR + b(0x11, 0, 3, 0x40, 0,
                          6, 1, 0xF5, 0xC1, 0x13) + EOR + WSF + b(0, 5, 1, 0xFF, 0xFF, 2) + EOR
                          + W + WCC + ebc("OK") + EOR),
    "structured_field_past_record": (2, SINGLE, WSF + b(1, 0, 1) + ebc("ABC") + EOR + b(IAC, 0x80)
                                     + b(IAC, SE) + W + WCC + b(0x11, 0x40) + EOR + W + WCC
                                     + sba(0) + ebc("GOOD") + EOR),
    "telnet_inside_records": (2, WHOLE, W + WCC + ebc("A") + b(IAC, IAC) + ebc("B") + b(IAC, NOP)
                              + ebc("C") + EOR + b(IAC, NOP) + W + WCC + ebc("D") + EOR),
    "terminal_type_then_record": (3, SINGLE, b(IAC, SB, TTYPE, 1, IAC, SE) + EW + WCC + ebc("A")
                                  + EOR + b(IAC, SB, 0x20, 1, IAC, IAC, IAC, SE)),
    "quiet_after_half_an_order": (2, SINGLE | QUIET_BETWEEN, W + WCC + ebc("A") + b(0x11, 0x40)
                                  + EW + WCC + ebc("B") + EOR),
    "read_commands": (2, PIECES16, W + WCC + sba(100) + IC + EOR + b(0xF6) + ebc("XY") + EOR
                      + b(0x02) + EOR + b(0x06) + EOR + b(0xF2) + EOR + b(0x6E) + EOR),
    "model5_screens": (5, RANDOM512, EW + WCC + ebc("X" * 81) + EOR + EWA + WCC + ebc("X" * 133)
                       + EOR + W + WCC + sba(100) + ebc("B") + EOR + EW + WCC + sba(100)
                       + ebc("C") + EOR),
    "model3_alternate": (3, WHOLE, EWA + WCC + sba(1919) + ebc("Z") + IC + sba(2559) + ebc("Y")
                         + IC + EOR),
    "model4_alternate": (4, SINGLE, EWA + WCC + sba(3439) + ebc("Y") + IC + EOR),
    "refused_options": (4, WHOLE, b(IAC, DO, 1, IAC, WILL, 3, IAC, WONT, ENDREC, IAC, DONT, BINARY,
                                    IAC, DO, ENDREC, IAC, DO, ENDREC)),
    "fields_tabs_and_erasures": (2, PIECES16 | QUIET_RANDOM,
                                 EW + WCC + SF + b(0x60) + ebc("USER") + SF + b(0x40) + ebc("ALICE")
                                 + SF + b(0x60) + sba(80) + SF + b(0x4C) + ebc("SECRET") + SF
                                 + b(0x60) + IC + EOR + W + WCC + sba(1) + ebc("X") + PT + ebc("Y")
                                 + EUA + address(80) + EOR + b(0x6F) + EOR + W + WCC + sba(80)
                                 + MF + b(1, 0xC0, 0x40) + EOR),
    "repeat_fills_and_graphics": (5, RANDOM64,
                                  EWA + WCC + GE + b(0xC5) + RA + address(10) + GE + b(0xA2) + GE
                                  + b(0xD5) + sba(200) + RA + address(200) + ebc("X") + SA
                                  + b(0x43, 0xF1) + b(0xC5) + SA + b(0, 0) + b(0x11, 0x00, 0x64)
                                  + ebc("A") + RA + b(0x00, 0x6E) + ebc("B") + EOR),
    "quiet_inside_a_record": (2, SINGLE | QUIET_BETWEEN, W + WCC + ebc("1") + b(IAC, DO, BINARY)
                              + ebc("2") + EOR),
    "model_out_of_range": (7, WHOLE, b(IAC, SB, TTYPE, 1, IAC, SE) + EWA + WCC + ebc("X" * 81)
                           + EOR),
}

# The REXX script format of fuzz_rexx_arguments.cpp.
TELNET, TN3270, TGET, TPUT, TCTL, TQUIT, TSET, TSETTING, TANSWER = range(9)
REGINA_BUFFER = 255  # the result buffer Regina gives, 256 bytes


def text(value):
    if isinstance(value, str):
        value = value.encode("latin-1")
    if len(value) < 64:
        return b(0x40 | len(value)) + value
    return b(0x80) + struct.pack("<H", len(value)) + value


def null(length=0):
    return b(0x00) if length == 0 else b(0x20) + struct.pack("<I", length)


def live(index):
    """The decimal text of the index-th live handle (1, 3, 4294967295 at the start)."""
    return b(0xC0 | index)


def call(function, *arguments, result=REGINA_BUFFER, answers=b""):
    return b(function, len(arguments)) + b"".join(arguments) + b(result) + answers


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


REXX_CASES = {
    "line_session": b"".join([
        call(TELNET, text("127.0.0.1"), text("2323"), answers=b(1) + u32(7)),
        call(TGET, text("7"), text("5000"), answers=b(1) + u16(28)),
        call(TPUT, text("7"), text("after"), answers=b(1)),
        call(TCTL, text("7"), answers=u32(0x7F000001) + u32(2323) + u32(5) + u32(0)),
        call(TCTL, text("7"), text("ayt"), answers=b(0)),
        call(TQUIT, text("7")),
        call(TQUIT, text("7")),
    ]),
    "tn3270_session": b"".join([
        call(TN3270, text("127.0.0.1"), text("3270"), text("5"), answers=b(1) + u32(4294967294)),
        call(TGET, text("4294967294"), answers=u16(132)),
        call(TPUT, text("4294967294"), text("\x1b\xf3x"), answers=b(0)),
        call(TQUIT, text("4294967294")),
    ]),
    "refused_calls": b"".join([
        call(TELNET),
        call(TELNET, text("127.0.0.1"), text("23"), text("1")),
        call(TELNET, text("")),
        call(TELNET, null(), text("23")),
        call(TELNET, text("127.0.0.1"), text("2x")),
        call(TELNET, text("127.0.0.1"), text(" 23")),
        call(TELNET, text("127.0.0.1"), text("+")),
        call(TN3270, text("127.0.0.1"), text("23"), text("6")),
        call(TN3270, text("127.0.0.1"), text("23"), text("-2")),
        call(TN3270, text("127.0.0.1"), text("23"), text("3 ")),
        call(TGET),
        call(TGET, live(0), text("")),
        call(TGET, live(0), text("1e3")),
        call(TPUT, live(0), text("b" * 257)),
        call(TPUT, live(0)),
        call(TCTL),
        call(TCTL, live(0), text("ayt"), text("x")),
        call(TQUIT, live(0), live(0)),
    ]),
    "texts_naming_no_session": b"".join(
        call(function, text(handle), *extra)
        for handle in ["abc", "12a", " 1", "1 ", "+1", "-1", "0", "66",
                       "99999999999999999999", "1.0"]
        for function, extra in [(TGET, ()), (TGET, (text("10"),)), (TQUIT, ()),
                                (TPUT, (text("x"),)), (TCTL, ())]),
    "zero_bytes_in_numbers": b"".join([
        call(TGET, live(0), text("\0")),
        call(TGET, live(1), text("-\0")),
        call(TGET, live(0), text("10\0x"), answers=b(1) + u16(3)),
        call(TN3270, text("host"), text("\0"), text("\0")),
        call(TELNET, text("host\0name"), text("0"), answers=b(0)),
        call(TQUIT, text("3\0")),
    ]),
    "long_lines_and_small_buffers": b"".join([
        call(TGET, live(0), result=0, answers=u16(300) + b(0)),
        call(TGET, live(0), result=1, answers=u16(1000) + b(0)),
        call(TGET, live(0), result=5, answers=u16(4) + b(0)),
        call(TGET, live(1), result=REGINA_BUFFER, answers=u16(65535) + b(0)),
        call(TGET, live(1), answers=u16(300) + b"".join(b(1) + u16(310 + 10 * i) for i in range(7))),
        call(TGET, live(2), result=1, answers=u16(0)),
        call(TCTL, live(2), result=3, answers=u32(0xFFFFFFFF) * 4),
        call(TQUIT, live(2), result=0),
    ]),
    "answers": b"".join([
        call(TANSWER, live(0), text("5000"), answers=b(2) + u16(40)),
        call(TANSWER, live(0), answers=b(0)),
        call(TANSWER, live(1), text("0"), answers=b(1)),
        call(TANSWER, live(1), result=1, answers=b(3) + u16(600) + b(0)),
        call(TANSWER, live(2), answers=b(2) + u16(300)
             + b"".join(b(1, 2) + u16(310 + 10 * i) for i in range(7))),
        call(TANSWER),
        call(TANSWER, live(0), text("x")),
        call(TANSWER, text("abc"), text("10")),
    ]),
    "settings": b"".join([
        call(TSET, live(0), text("quiet"), text("200"), answers=b(1)),
        call(TSET, live(0), text("ready"), text("fast"), answers=b(0)),
        call(TSET, live(1), text("quiet\0x"), text("200")),
        call(TSET, live(1), text("prompt"), text("> $\0")),
        call(TSET, live(2), null(), null(), answers=b(1)),
        call(TSET, live(0), text("quiet")),
        call(TSET, text("abc"), text("quiet"), text("200")),
        call(TSETTING, live(0), text("quiet"), answers=b(1) + u16(3)),
        call(TSETTING, live(0), text("prompt"), answers=b(1) + u16(0)),
        # A value longer than the first buffer, then one that grew in between.
        call(TSETTING, live(1), text("prompt"), answers=b(1) + u16(100) + b(0)),
        call(TSETTING, live(1), text("prompt"), answers=b(1) + u16(100) + b(1) + u16(300)),
        call(TSETTING, live(2), text("quiet\0"), answers=b(1) + u16(3)),
        call(TSETTING, text("0"), text("quiet")),
        call(TSETTING, live(0)),
    ]),
    "null_arguments": b"".join([
        call(TPUT, live(0), null(), answers=b(1)),
        call(TPUT, live(0), null(300)),
        call(TGET, null(5), null(5)),
        call(TCTL, live(0), null(), answers=b(0)),
        call(TN3270, text("h"), null(1), null(2), answers=b(0)),
    ]),
}


# Screens of tests/tn3270/input3270_test.cpp and lines typed into them.
PANEL = (b(0xF5, 0xC3) + sba(0) + b(0x1D, 0x60) + ebc("NAME") + sba(10) + b(0x1D, 0x40) +
         ebc("XXXXXXXX") + b(0x1D, 0xF0) + sba(30) + b(0x1D, 0x40) + sba(36) + b(0x1D, 0x60) +
         sba(40) + b(0x1D, 0xC1) + ebc("MOD") + sba(50) + b(0x1D, 0x60) + sba(13) + b(0x13))
LOGON = (b(0xF5, 0xC3, 0x1D, 0x60) + ebc("USER") + b(0x1D, 0x40) + sba(14) + b(0x1D, 0x60) +
         ebc("PASS  ") + b(0x1D, 0x4C) + sba(29) + b(0x1D, 0x60) + ebc("CMD   ") +
         b(0x1D, 0x40) + sba(6) + b(0x13))
TYPING_CASES = {
    "panel_lines": (2, PANEL, b"ab\nabcdefghijk\n\tt\n\x1b\x6c\n\x1b\xf3\ncaf\xc3\xa9"),
    "logon_tabs": (2, LOGON, b"alice\tsecret\tlogon\n\t\t\tx\n\xe2\x82\xac\n\x1b\x41"),
    "unformatted_wrap": (5, b(0x7E, 0xC3) + ebc("READY") + sba(3560) + b(0x13), b"abcdefgh\nlogon"),
    "graphics_and_ff": (2, b(0xF5, 0xC3, 0x1D, 0xC1, 0x08, 0xC5, 0xFF, 0x13), b"\x1b\x7d\nz"),
}


# TN3270E: the model byte's bit 3 names an LU, bit 4 turns the tn3270e setting off.
TN3270E, LU_NAMED, TN3270E_OFF = 40, 0x08, 0x10
CONNECT, DEVICE_TYPE, FUNCTIONS, IS, REASON, REJECT, REQUEST, SEND = 1, 2, 3, 4, 5, 6, 7, 8


def sub(*content):
    return b(IAC, SB, TN3270E) + b"".join(c if isinstance(c, bytes) else b(c) for c in content) \
        + b(IAC, SE)


def in_force(lu=b"TERM01", functions=b(0, 2, 4)):
    return (b(IAC, DO, TN3270E) + sub(SEND, DEVICE_TYPE)
            + sub(DEVICE_TYPE, IS, b"IBM-3278-2-E", CONNECT, lu) + sub(FUNCTIONS, IS, functions))


def header(kind, response=0, sequence=0):
    h = b(kind, 0, response, sequence >> 8, sequence & 0xFF)
    return h[:3] + h[3:].replace(b(IAC), b(IAC, IAC))


def bind_image(rows, columns, alt_rows, alt_columns, how):
    return b(0x31, 1, 3, 3, 0xB1, 0x90, 0x30, 0x80, 0, 0x87, 0x87, 0xF8, 0x87, 0, 2, 0x80, 0, 0,
             0, 0, rows, columns, alt_rows, alt_columns, how, 0, 0)


SCREEN_CASES.update({
    "tn3270e_records_and_responses": (
        2 | LU_NAMED, RANDOM64,
        in_force() + header(0, 2, 5) + EW + WCC + ebc("HELLO") + EOR + header(0, 1, 0x1FF)
        + b(0x99) + EOR + header(0) + b(0xF6) + EOR + header(1, 2, 3) + ebc("PRINT") + EOR),
    "tn3270e_bind_unbind": (
        3, SINGLE | QUIET_BETWEEN,
        in_force() + header(3) + bind_image(24, 80, 32, 80, 0x7F) + EOR + header(0) + EWA + WCC
        + sba(2559) + ebc("Z") + EOR + header(4) + b(1) + EOR + header(3)
        + bind_image(43, 80, 43, 80, 0x7E) + EOR),
    "tn3270e_sscp_and_nvt_text": (
        2, PIECES16,
        in_force() + header(7) + ebc("LOGON") + b(0x15) + ebc("APPLID") + EOR + header(5)
        + b"nvt\r\ntext\r\n" + EOR + header(0) + W + WCC + ebc("BACK") + EOR),
    "tn3270e_counter_proposals": (
        2, SINGLE,
        b(IAC, DO, TN3270E) + sub(SEND, DEVICE_TYPE) + sub(DEVICE_TYPE, IS, b"IBM-3278-2-E")
        + sub(FUNCTIONS, REQUEST, 0, 1, 4) + sub(FUNCTIONS, REQUEST, 0) + header(0) + W + WCC
        + ebc("A") + EOR),
    "tn3270e_reject_falls_back": (
        2 | LU_NAMED, WHOLE,
        b(IAC, DO, TN3270E) + sub(SEND, DEVICE_TYPE) + sub(DEVICE_TYPE, REJECT, REASON, 4)
        + negotiation() + EW + WCC + ebc("PLAIN") + EOR),
    "tn3270e_lu_refused": (
        2 | LU_NAMED, WHOLE,
        b(IAC, DO, TN3270E) + sub(SEND, DEVICE_TYPE) + sub(DEVICE_TYPE, REJECT, REASON, 3)),
    "tn3270e_setting_off": (2 | TN3270E_OFF, WHOLE, in_force() + negotiation() + EW + WCC
                            + ebc("PLAIN") + EOR),
})


# The trace's formatting: setup bits, then TN3270E negotiation and records both ways, headers cut
# short or across reads, and subnegotiations cut or of no meaning.
TO_HOST, IN_FORCE = 1, 2
ASSOCIATE = 0


def masked_at(offset):
    return offset << 2


TRACE_CASES = {
    "tn3270e_negotiation_and_records": (
        masked_at(0), RANDOM64,
        in_force() + header(0, 2, 5) + EW + WCC + ebc("HELLO") + EOR + header(0, 1, 0x1FF) + W
        + WCC + EOR + header(3) + bind_image(24, 80, 24, 80, 0x7F) + EOR + header(7, 0, 2)
        + ebc("LOGON") + EOR),
    "tn3270e_terminal_side": (
        TO_HOST | masked_at(13), SINGLE,
        b(IAC, WILL, TN3270E) + sub(DEVICE_TYPE, REQUEST, b"IBM-3278-2-E", CONNECT, b"TERM01")
        + sub(FUNCTIONS, IS, 0, 2) + header(0, 0, 0) + b(0x7D) + address(7) + sba(1) + ebc("SECRET")
        + EOR + header(2, 0, 5) + b(0) + EOR + header(2, 1, 6) + b(1) + EOR),
    "tn3270e_in_force_from_the_other_side": (
        IN_FORCE | masked_at(5), PIECES16,
        header(0, 0, 0xFF) + EW + WCC + ebc("A") + EOR + b(0, 0) + EOR + header(0x2A, 9, 1) + EOR
        + b(6, 1, 0, 0, 8) + EOR + b(IAC, WONT, TN3270E) + EW + WCC + EOR),
    "tn3270e_rejected_and_cut": (
        masked_at(60), RANDOM512,
        sub(DEVICE_TYPE, REJECT, REASON, 3) + sub(DEVICE_TYPE, REJECT, REASON) + sub(DEVICE_TYPE)
        + sub(FUNCTIONS, 9) + sub(9, b"x") + sub() + sub(DEVICE_TYPE, REQUEST, b"IBM-3287-1",
                                                          ASSOCIATE, b"TERM01")
        + sub(DEVICE_TYPE, IS, b"T", CONNECT, b"A", IAC, IAC, b"B")
        + b(IAC, SB, TN3270E, FUNCTIONS, IS, IAC)),
    "plain_records_and_negotiation": (
        masked_at(2), WHOLE,
        negotiation() + EW + WCC + sba(0) + ebc("PLAIN") + EOR + b(0x99) + EOR + W + WCC + b(IAC)),
}


def write(target, cases):
    folder = HERE / "corpus" / target
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, data in cases.items():
        (folder / name).write_bytes(data)


def main():
    write("fuzz_line_receiver", {name: b(control) + data
                                 for name, (control, data) in LINE_CASES.items()})
    write("fuzz_receiver3270", {name: b(model, control) + data
                                for name, (model, control, data) in SCREEN_CASES.items()})
    write("fuzz_typing3270", {name: b(model) + struct.pack(">H", len(host)) + host + lines
                              for name, (model, host, lines) in TYPING_CASES.items()})
    write("fuzz_trace_format", {name: b(setup, control) + data
                                for name, (setup, control, data) in TRACE_CASES.items()})
    write("fuzz_rexx_arguments", REXX_CASES)


if __name__ == "__main__":
    main()
