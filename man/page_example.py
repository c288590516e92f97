#!/usr/bin/env python3
"""Writes the example program of a manual page to a file, as plain text.

    page_example.py PAGE OUTPUT

The example is the first .EX/.EE block of the page's EXAMPLES section. Its roff escapes are
turned back into the characters they stand for; an escape not listed here stops the script, so
that a page never yields a program that differs from what the reader sees.
"""
import re
import sys

ESCAPES = {r"\e": "\\", r"\-": "-", r"\(aq": "'", r"\(dq": '"', r"\&": ""}


def unescape(text, where):
    def replace(match):
        escape = match.group(0)
        if escape not in ESCAPES:
            raise SystemExit("%s: unexpected roff escape %s in: %s" % (where, escape, text))
        return ESCAPES[escape]
    return re.sub(r"\\\(..|\\.", replace, text)


def example_text(page):
    with open(page) as f:
        lines = f.read().split("\n")
    in_examples = False
    block = None
    for number, line in enumerate(lines, 1):
        if line.startswith(".SH"):
            in_examples = line[3:].strip().strip('"') == "EXAMPLES"
        elif in_examples and block is None and line == ".EX":
            block = []
        elif block is not None and line == ".EE":
            return "".join(text + "\n" for text in block)
        elif block is not None:
            if line.startswith(".") or line.startswith("'"):
                raise SystemExit("%s:%d: a request inside the example: %s" % (page, number, line))
            block.append(unescape(line, "%s:%d" % (page, number)))
    raise SystemExit("%s: no .EX block in its EXAMPLES section" % page)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    text = example_text(sys.argv[1])
    with open(sys.argv[2], "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
