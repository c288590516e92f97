#!/usr/bin/env python3
"""Fails when a page of the project's documentation links to nothing: a relative link (or image)
in README.md or docs/*.md whose file does not exist, or whose #anchor names no heading of the
page it points to. Every page in docs/ must also be linked from the README, so that none is left
where no reader finds it.

  links.py TOP
"""
import glob
import os
import re
import sys

LINK = re.compile(r"\]\(([^)\s]+)\)")


def anchor(heading):
    """The anchor a Markdown renderer such as GitHub's gives a heading."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def prose(path):
    """The page's lines outside fenced code blocks, with inline code taken out."""
    lines, fenced = [], False
    for line in open(path, encoding="utf-8"):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced:
            lines.append(re.sub(r"`[^`]*`", "", line))
    return lines


def anchors(path):
    return {anchor(line.lstrip("#")) for line in prose(path) if line.startswith("#")}


def main():
    top = sys.argv[1]
    readme = os.path.normpath(os.path.join(top, "README.md"))
    pages = [os.path.normpath(page) for page in
             [readme] + sorted(glob.glob(os.path.join(top, "docs", "*.md")))]
    problems, linked = [], set()
    for page in pages:
        for number, line in enumerate(prose(page), 1):
            for target in LINK.findall(line):
                if re.match(r"[a-z]+:", target):
                    continue  # a URL: not ours to check here
                name, _, fragment = target.partition("#")
                path = os.path.normpath(os.path.join(os.path.dirname(page), name)) if name else page
                where = "%s: %s" % (os.path.relpath(page, top), target)
                if not os.path.exists(path):
                    problems.append("%s: no such file" % where)
                elif fragment and path.endswith(".md") and fragment not in anchors(path):
                    problems.append("%s: no such heading" % where)
                if page == readme:
                    linked.add(path)
    for page in pages[1:]:
        if page not in linked:
            problems.append("%s: not linked from README.md" % os.path.relpath(page, top))
    for problem in problems:
        print(problem)
    print("%d pages checked" % len(pages))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
