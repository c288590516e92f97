/* zel: line-at-a-time conversations with telnet and tn3270 hosts.
 *
 * Conventions of this interface:
 *  1. A session is named by an HZEL. 0 is no session; 66 is what zel3270 returns for a
 *     refused model and is never a session. Every function accepts any HZEL value: one that
 *     names no live session (made up, stale, already closed) gets that function's "nothing"
 *     result (0) and touches no memory; only zelquery(0, ...) answers, with why the calling
 *     thread's last open failed.
 *  2. Callers own every buffer they pass. zelgets copies into the caller's buffer; zelputs
 *     and zelcommand read the caller's bytes during the call only.
 *  3. Results: a count of bytes on success, 0 for nothing or for an ended session, negative
 *     only where a function says so. No function raises a signal (SIGPIPE included), throws,
 *     or prints anything.
 *  4. Received text arrives as lines (no terminator inside the line, a zero byte appended by
 *     zelgets). Three forms have a fixed meaning:
 *       - the quiet marker, the one-byte line 0x04: the host waits: it has been silent for a
 *         second (the quiet setting), or showed the prompt or restored the keyboard (see the
 *         prompt and ready settings);
 *       - an event line, 0x05 followed by a telnet command name ("AYT", "GA", ...) or by "E"
 *         and the decimal socket error number that ended the session;
 *       - the echo mark, a 0x06 in front of a line received while the host echoes what the
 *         caller sent (line mode only).
 *     Host text never carries the bytes 0x04, 0x05 and 0x06, so these forms are the library's.
 *  5. Threads: any number of threads may call any function on one session at once. A reader
 *     blocked in zelgets, zelpeek or zelanswer when another thread closes the session returns 0.
 *  6. fork: a session belongs to the process that opened it. In a child that inherited it,
 *     every function treats the handle as naming no session and leaves the connection alone;
 *     zelclose only closes the child's copy of the socket descriptor.
 */
#ifndef ZEL_H
#define ZEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t HZEL;

/* Filled by zelquery: the peer's IPv4 address (first octet of the dotted form in the most
 * significant byte; 0 for an IPv6 peer, whose address the setting "peer" gives) and TCP port
 * in host byte order, 0 when unknown, and the socket number. */
typedef struct ZELQUERY {
  uint32_t address;
  uint32_t port;
  uint32_t socket;
} ZELQUERY;

/* Why an open failed, as zelquery reports it to the thread that called zelopen or zel3270 when
 * they returned 0: a positive errno for a failure of the connection (ECONNREFUSED, ETIMEDOUT,
 * ENETUNREACH, ...), EINVAL for a null or empty host (or LU, or an LU given to zelopen) or a
 * port outside 0 to 65535, or one of: */
#define ZEL_ELOOKUP (-1) /* the host name was not found */
#define ZEL_ETLS (-2)    /* no TLS handshake: not a TLS server, no answer in time, an error */
#define ZEL_ECERT (-3)   /* the server's certificate was rejected: unknown CA, wrong name, ... */
#define ZEL_ELOOKUPAGAIN (-4) /* no answer from the resolver (EAI_AGAIN): the name may exist */
#define ZEL_ELU (-5) /* zel3270: the host refused the LU named ("LU@host"; see the trace) */
/* The client certificate that ZEL_TLS_CERT and ZEL_TLS_KEY name cannot be used: a file that
 * cannot be read, no PEM certificate or key in it, an encrypted key, a key that does not
 * belong to the certificate, or ZEL_TLS_KEY without ZEL_TLS_CERT. */
#define ZEL_ECLIENTCERT (-6)
/* The server asked for a client certificate and refused the one given (unknown CA, expired,
 * ...) or that none was given. */
#define ZEL_ECLIENTREFUSED (-7)

/* Opens a line-mode (plain telnet) session to host (a name, a dotted IPv4 address, or an IPv6
 * address bare or in brackets: "::1", "[::1]") and port (0 means 23). A name's IPv6 and IPv4
 * addresses are tried in the order the resolver gives them until one connects. Returns the
 * session, or 0 on any failure, with nothing left behind and the reason in the calling thread's
 * last error (above); when no address connected, the last one's.
 * Host text "tls:NAME" opens the session over TLS (port 0 then means 992): the server's
 * certificate must chain to the system's trust store (or to what the environment variables
 * SSL_CERT_FILE and SSL_CERT_DIR name when the process makes its first TLS session) and name
 * NAME (a host name, also sent as SNI, or an IP address). "tls-noverify:NAME" encrypts without
 * checking the certificate at all, for test systems only. The handshake runs within the open
 * and gives up after 8 seconds. When the environment variable ZEL_TLS_CERT names a PEM file
 * with a certificate (and its key, or ZEL_TLS_KEY names the key's PEM file), it is presented to
 * a server that asks for one; both files are read at each TLS open. */
HZEL zelopen(const char* host, int32_t port);

/* Opens a tn3270 session as an IBM 3278 of the given model (2 to 5; 0 means 2), with the host
 * text, ports and failures of zelopen. Returns the session or 0 on failure; returns 66 (and
 * does nothing) for any other model.
 * Host text "LU@NAME" (or "tls:LU@NAME") asks for the terminal (LU) named LU: through TN3270E
 * (RFC 2355, taken whenever the host offers it and the tn3270e setting allows) in its
 * DEVICE-TYPE REQUEST, otherwise after the terminal type ("IBM-3278-2@LU"). With an LU named
 * the open waits, up to 10 seconds, until the host was told it, sent a record or closed; it
 * fails with ZEL_ELU when the host refused the LU. zelopen takes no LU (EINVAL). */
HZEL zel3270(const char* host, int32_t port, int32_t model);

/* Ends the session and releases everything it holds; always returns 0. Readers blocked on
 * the session in other threads wake and return 0. The handle is invalid afterwards. In a child
 * process that inherited the session, closes only the child's descriptor (convention 6). */
int32_t zelclose(HZEL hzel);

/* Waits until a line is queued or the session has ended. Copies the next line and a zero byte
 * into buffer and returns the line's length. Returns 0 once the session has ended and every
 * line was read. When the line needs more than size bytes (its length plus the zero), it
 * stays queued, the buffer holds an empty string (nothing at all when size is 0 or less) and
 * the result is the line's negated length. */
int32_t zelgets(HZEL hzel, char* buffer, int32_t size);

/* Returns 1 at once when a line is queued; otherwise waits up to timeout milliseconds (any
 * negative value: no limit, 0: no wait) for one and returns 1 if one came, else 0. */
int32_t zelpeek(HZEL hzel, int32_t timeout);

/* The host's answer in one call: waits up to timeout milliseconds (any negative value: no limit,
 * 0: no wait) until a quiet marker is queued, then takes the lines before it and the marker
 * itself, and copies them into buffer, each followed by LF, then a zero byte; returns the bytes
 * copied without the zero. So a whole answer ends with the marker's line "\x04\n"; one without it
 * is the part of a longer answer that fills the session's room for lines (about 64 KB, taken
 * when the receiver waits for room: call again for the rest), or the last lines before the
 * session ended. Returns 0 once the session has ended and every line was read; -1, taking
 * nothing, when no marker came within timeout. When the lines need more than size bytes (with
 * their LFs and the zero), they stay queued, the buffer holds an empty string (nothing at all
 * when size is 0 or less) and the result is minus the size needed, which is -3 or less. */
int32_t zelanswer(HZEL hzel, char* buffer, int32_t size, int32_t timeout);

/* Sends a line. Line mode: the bytes followed by CR LF; returns length only when the data and
 * the CR LF went out, else the data bytes that went out (at most length - 1) or -1 when none
 * did (a length of 0 sends a bare CR LF and returns 0, or -1 if it failed). 3270 mode: the
 * text (UTF-8; TAB is the Tab key) is typed into the screen at the cursor, then ENTER or the
 * attention key given by a leading ESC byte and the key byte is pressed, and the record a
 * terminal sends goes out. As on a terminal the key locks the keyboard until a record of the
 * host's that restores it has ended: the call first waits for the keyboard (before the first
 * key, for the host's first record and the silence after it). The line ESC 'R' is the RESET
 * key: it unlocks the keyboard (the first wait too), sends nothing and returns 2. A line ESC 'T'
 * and text types the text and presses no key: nothing is sent, the keyboard stays as it is, the
 * result is length (a NUL byte types a null); with the cursor setting, several fields are filled
 * before a key. Returns length when the whole record went out, -1 when a send failed, 0 (nothing
 * sent) for a line that names no key, holds what the host code page (037, or the codepage
 * setting's) cannot carry or would type into a protected position, and when the session ends or
 * the lockwait setting runs out while the keyboard is locked. So any result below length means
 * the line did not go out whole.
 * Two more keys, each a line of ESC and one byte alone: ESC 'A' is ATTN (telnet IAC IP, at
 * once, whatever the keyboard) and ESC 'S' is SYSREQ (IAC AO at once under TN3270E with the
 * SYSREQ function; otherwise the Test Request key 0xF0, a short read). Under TN3270E, after the
 * host wrote SSCP-LU-DATA or NVT-DATA, a line goes back as that data type and other keys return
 * 0. */
int32_t zelputs(HZEL hzel, const char* data, int32_t length);

/* Sends the telnet command named (case-insensitively) GA, AYT, AO, IP, BREAK, NOP, EOR, ABORT,
 * SUSP or EOF. Returns 2 when sent, 0 for an unknown name; 1 or -1 (-1 when nothing went out)
 * when the send failed, never 0 for a known name. */
int32_t zelcommand(HZEL hzel, const char* name);

/* 3270 mode: copies the screen as it stood after the host's last complete record (never half a
 * record) into buffer as UTF-8 text: rows from top to bottom, each exactly as many characters
 * as the screen has columns and followed by LF, then a zero byte. Field attributes, nulls and
 * the characters of non-display fields show as spaces; characters as code page 037 shows them,
 * except 0xAD and 0xBD, which show as '[' and ']' (with a codepage setting: codes 0x41 to 0xFE
 * as that page has them, a space where it has none); Graphic Escape line drawing and symbols as
 * their Unicode characters; SUB as U+25A0. Returns the bytes written without the zero byte.
 * When size is too small nothing is written and the result is minus the size needed (the zero
 * byte included). Returns 0 for a line-mode session or a handle that names none. */
int32_t zelscreen(HZEL hzel, char* buffer, int32_t size);

/* Filled by zelcursor: the size of the screen zelscreen copies, and the cursor on it; rows and
 * columns are counted from 1 (row 1, column 1 is the top left corner). */
typedef struct ZELCURSOR {
  int32_t rows;
  int32_t columns;
  int32_t row;
  int32_t column;
} ZELCURSOR;

/* 3270 mode: fills *cursor (when not null) for the same screen zelscreen copies, and returns 1.
 * Returns 0, and writes nothing, for a line-mode session or a handle that names none. */
int32_t zelcursor(HZEL hzel, ZELCURSOR* cursor);

/* Session settings. zelset changes one, by name, at any time; zelget reads one as text.
 *   quiet     milliseconds of silence (1 to 60000; 1000 at first) after which the quiet marker
 *             comes. Both modes.
 *   prompt    line mode: a POSIX extended regular expression ("" at first: none). When it
 *             matches the text received since the last line end as a read from the host ends,
 *             that text is delivered at once as a line and the quiet marker follows it.
 *   ready     3270 mode: "quiet" (at first) or "unlock": a record that restores the keyboard
 *             also brings the quiet marker at once, after its rows.
 *   lockwait  3270 mode: how long zelputs waits for a locked keyboard, in milliseconds; -1 (at
 *             first) for no limit.
 *   keyboard  3270 mode, read only: "locked" or "unlocked".
 *   cursor    3270 mode: "ROW COLUMN" (from 1). zelset moves the cursor there as the cursor
 *             keys do, once the keyboard takes input (the wait of zelputs, bounded by lockwait);
 *             the next line is typed from there. Refused for a place outside the screen.
 *   fields    3270 mode, read only: the fields of the screen zelscreen copies, top to bottom,
 *             as "ROW COLUMN XX" entries separated by ';' (XX: the attribute byte in hex, 0x20
 *             protected, 0x10 numeric, 0x0C non-display, 0x08 intensified, 0x01 modified).
 *   codepage  3270 mode: the host code page of zelscreen, the rows and typing: "" (at first:
 *             the built-in tables this file describes) or one of cp037, cp273, cp275, cp277,
 *             cp278, cp280, cp284, cp285, cp297, cp424, cp500, cp803, cp870, cp871, cp875,
 *             cp880, cp1026, cp1047, cp1140 to cp1149, cp1160 (or the number alone). With a
 *             page, zelscreen shows codes 0x41 to 0xFE as the page has them (at once: the
 *             screen keeps host codes), rows come as lines in UTF-8 with the page's characters,
 *             and zelputs sends each character as the page's code. Single-byte pages only.
 *   peer      read only: the address the session connected to and its port, separated by a
 *             space: "127.0.0.1 23", "::1 992" (IPv6 without brackets). Both modes.
 *   tlslegacy "off" (at first) or "on": a TLS session also takes TLS 1.0 and 1.1, weak ciphers
 *             and keys, and servers without secure renegotiation, for old hosts that offer
 *             nothing better. Read when the session opens, so only ZEL_SET sets it (zelset
 *             refuses it); the wire trace notes it when on. Both modes.
 *   tn3270e   3270 mode: "on" (at first) or "off", through ZEL_SET only (zelset refuses it):
 *             whether TN3270E is taken when the host offers it. zelget gives "on" while
 *             TN3270E is in force, "off" otherwise.
 *   lu        3270 mode, read only: the LU the host connected under TN3270E, or the one the
 *             host text asked for on plain tn3270; empty when none.
 * The quiet marker comes at most once per silence and once per line sent, whatever brought it,
 * so a host that goes on after it said it waits leaves no marker for the next turn to take.
 * The environment variable ZEL_SET ("name=value" pairs separated by ';') applies settings to
 * every session the process opens; pairs that name a setting of the other mode are passed over,
 * other pairs that do not apply are left out (the wire trace names them).
 *
 * zelset returns 1 when the setting took effect; 0 for a handle that names no session, an
 * unknown or read-only name, a name of the other mode or a value it refuses (nothing changed).
 * zelget copies the value and a zero byte into buffer and returns the value's length; when size
 * is too small it writes an empty string (when size > 0) and returns minus the size needed (the
 * zero byte included). It returns 0 for a handle that names no session, an unknown name or one
 * of the other mode; an empty value also returns 0, with an empty string written. */
int32_t zelset(HZEL hzel, const char* name, const char* value);
int32_t zelget(HZEL hzel, const char* name, char* buffer, int32_t size);

/* Fills *query (when not null) with the peer and socket of the session and returns the calling
 * thread's last error: the errno of its last failed socket call or the reason its last open
 * failed (see ZEL_ELOOKUP), 0 when none failed. For hzel 0 (what a failed open returns) it
 * fills nothing and returns the same; for any other handle that names no session, 0. */
int32_t zelquery(HZEL hzel, ZELQUERY* query);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_H */
