#!/usr/bin/env python3
"""Writes the page of each function (zelopen.3, zelgets.3, ...) from its section under FUNCTIONS
in zel.3, so that each page is whole on its own ("man -l man/zelgets.3" works in the source tree,
where a .so stub could not find zel.3) and says what zel(3) says, word for word.

  function_pages.py MAN_FOLDER           writes the pages
  function_pages.py MAN_FOLDER --check   writes nothing; lists the pages that differ, status 1
"""
import os
import re
import sys

# The NAME line of each page: what the function is for, in a few words.
SUMMARIES = {
    "zelopen": "open a line-mode (telnet) session",
    "zel3270": "open a tn3270 session as an IBM 3278",
    "zelclose": "end a session and release what it holds",
    "zelgets": "wait for and take the next line of a session",
    "zelpeek": "wait for a line of a session without taking it",
    "zelanswer": "take the lines up to the quiet marker in one call",
    "zelputs": "send a line, or a 3270 input record",
    "zelcommand": "send a telnet command",
    "zelquery": "the peer and socket of a session, and the thread's last error",
    "zelscreen": "the screen of a tn3270 session as text",
    "zelcursor": "the size of a tn3270 screen and the cursor's place on it",
    "zelset": "change a setting of a session",
    "zelget": "read a setting of a session, or its keyboard's state",
}

HEADER = """.\\" Made by function_pages.py from the section %(name)s of zel.3: edit that section, then
.\\" run "python3 man/function_pages.py man" (the man.lint test fails while they differ).
"""


def sections(zel3):
    """(name, prototype line, body lines) for each .SS section under .SH FUNCTIONS."""
    functions = zel3.split("\n.SH FUNCTIONS\n", 1)[1].split("\n.SH ", 1)[0]
    for chunk in functions.split(".SS ")[1:]:
        lines = chunk.rstrip("\n").split("\n")
        name, prototype, body = lines[0].strip(), lines[1], lines[2:]
        while body and body[0] == ".PP":
            body = body[1:]
        yield name, prototype, body


def page(title_line, name, prototype, body, others):
    if name not in SUMMARIES:
        raise SystemExit("function_pages.py: add a summary for %s to SUMMARIES" % name)
    title = re.sub(r"^\.TH ZEL 3", ".TH %s 3" % name.upper(), title_line)
    see_also = [".BR zel (3)"] + [".BR %s (3)" % other for other in others if other != name]
    # A table needs tbl, which man runs when the first line asks for it.
    preprocessors = ["'\\\" t"] if ".TS" in body else []
    return "\n".join([
        *preprocessors, (HEADER % {"name": name}).rstrip("\n"), title, ".SH NAME", "%s \\- %s" % (name, SUMMARIES[name]),
        ".SH SYNOPSIS", ".nf", ".B #include <zel.h>", ".PP", prototype, ".fi", ".PP",
        "Compile and link with", '.BR "$(pkg\\-config \\-\\-cflags \\-\\-libs zel)" .',
        ".SH DESCRIPTION", *body, ".PP",
        "What every function shares (handles, buffers, the lines a session delivers, threads) is",
        "described in", ".BR zel (3).", ".SH SEE ALSO",
        ",\n".join(see_also), ""])


def main():
    folder = sys.argv[1]
    check = sys.argv[2:] == ["--check"]
    zel3 = open(os.path.join(folder, "zel.3")).read()
    title_line = next(line for line in zel3.split("\n") if line.startswith(".TH "))
    found = list(sections(zel3))
    names = [name for name, _, _ in found]
    stale = []
    for name, prototype, body in found:
        text = page(title_line, name, prototype, body, names)
        path = os.path.join(folder, name + ".3")
        current = open(path).read() if os.path.exists(path) else None
        if current == text:
            continue
        stale.append(path)
        if not check:
            with open(path, "w") as out:
                out.write(text)
    if check and stale:
        for path in stale:
            print("%s: differs from its section in zel.3; run python3 man/function_pages.py man"
                  % path)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
