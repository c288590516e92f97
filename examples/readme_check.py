#!/usr/bin/env python3
"""Fails when an example no longer appears whole, as a code block of its language, in the page
that shows it.

  readme_check.py PAGE EXAMPLE...

An example ending in .rexx must stand in a rexx block, .c in a c block, .py in a python block.
"""
import os
import sys

LANGUAGES = {".rexx": "rexx", ".c": "c", ".py": "python"}

page = open(sys.argv[1]).read()
stale = []
for path in sys.argv[2:]:
    language = LANGUAGES[os.path.splitext(path)[1]]
    if "```%s\n%s```" % (language, open(path).read()) not in page:
        stale.append(path)
for path in stale:
    print("the copy of %s in %s differs from the file" % (path, sys.argv[1]))
sys.exit(1 if stale else 0)
