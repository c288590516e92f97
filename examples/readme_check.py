#!/usr/bin/env python3
"""Fails when an example script no longer appears whole, as a rexx code block, in the README."""
import sys

readme = open(sys.argv[1]).read()
stale = [path for path in sys.argv[2:] if "```rexx\n" + open(path).read() + "```" not in readme]
for path in stale:
    print("the README's copy of %s differs from the file" % path)
sys.exit(1 if stale else 0)
