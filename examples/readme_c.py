#!/usr/bin/env python3
"""A page's from-the-tree C example, run as written: its one "cc examples/c/PROGRAM.c ..." line,
in a folder laid out like the source tree after scripts/build.sh (examples/, library/ and build/
there), then the program it builds (build/PROGRAM) against the demo host.

  readme_c.py PAGE PROGRAM SOURCE BUILD DEMO [PRELOAD]

PRELOAD, in a sanitizer build, is the sanitizer's runtime: the page's plain program must load it
first to run against a sanitized libzel.
"""
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))


def main():
    page, program, source, build, demo = sys.argv[1:6]
    preload = ["--preload", sys.argv[6]] if len(sys.argv) > 6 and sys.argv[6] else []
    start = "cc examples/c/%s.c " % program
    commands = [line for line in open(page).read().splitlines() if line.startswith(start)]
    if len(commands) != 1:
        print("%s should hold one '%s' line; it holds %d" % (page, start.strip(), len(commands)))
        return 1
    if not commands[0].endswith(" -o build/" + program):
        print("%s builds %s elsewhere than build/%s" % (page, program, program))
        return 1
    with tempfile.TemporaryDirectory() as top:
        for name, target in (("examples", os.path.join(source, "examples")),
                             ("library", os.path.join(source, "library")), ("build", build)):
            os.symlink(target, os.path.join(top, name))
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("LD_LIBRARY_PATH", "LIBRARY_PATH", "CPATH")}
        environment["PWD"] = top
        print("$", commands[0], flush=True)
        done = subprocess.run(["bash", "-c", commands[0]], cwd=top, env=environment)
        if done.returncode != 0:
            print("the command of %s failed with status %d" % (page, done.returncode))
            return 1
        # Run with no LD_LIBRARY_PATH: the program finds the library as the page built it.
        return subprocess.run([sys.executable, os.path.join(here, "run_example.py"), "--demo",
                               demo, "--direct", "--service", "line", *preload,
                               "--expect", r"^Welcome to the zel demo host\.$",
                               "--expect", r"^hello from C$",
                               os.path.join(top, "build", program), "echo hello from C"],
                              env=environment).returncode


if __name__ == "__main__":
    sys.exit(main())
