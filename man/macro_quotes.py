"""Finds double quotes inside unquoted macro arguments of manual pages.

roff takes a quote only at the start of an argument as quoting; one inside an unquoted word is
printed as it stands, so `.BR f ("x", 1)"` renders `f(""x",1)"`. Neither mandoc nor groff warns
about it. Prints each such argument as FILE:LINE and exits with 1 when there was any.

    macro_quotes.py PAGE...
"""

import re
import sys


def arguments(text):
    """The arguments of a macro line after its name, as roff splits them: (word, quoted)."""
    i = 0
    while i < len(text):
        if text[i] == " ":
            i += 1
        elif text[i] == '"':
            # A quoted argument ends at a quote not doubled; "" inside stands for one quote.
            i += 1
            start = i
            while i < len(text) and not (text[i] == '"' and text[i + 1:i + 2] != '"'):
                i += 2 if text[i] == '"' else 1
            yield text[start:i], True
            i += 1
        else:
            end = text.find(" ", i)
            end = len(text) if end < 0 else end
            yield text[i:end], False
            i = end


def main(paths):
    found = False
    for path in paths:
        with open(path, encoding="utf-8") as page:
            for number, line in enumerate(page, 1):
                if not line.startswith("."):
                    continue
                # A comment (\") ends the line's text.
                line = re.split(r'\\"', line.rstrip("\n"), maxsplit=1)[0]
                parts = line.split(None, 1)
                for word, quoted in arguments(parts[1] if len(parts) > 1 else ""):
                    if not quoted and '"' in word:
                        print("%s:%d: a quote inside the unquoted argument %s" %
                              (path, number, word))
                        found = True
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
