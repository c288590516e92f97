#!/usr/bin/env python3
"""The README's from-the-tree C example, run as written: its "cc examples/c/conversation.c ..."
line, in a folder laid out like the source tree after scripts/build.sh (examples/, library/ and
build/ there), then the program it builds against the demo host.

  readme_c.py README SOURCE BUILD DEMO [PRELOAD]

PRELOAD, in a sanitizer build, is the sanitizer's runtime: the README's plain program must load
it first to run against a sanitized libzel.
"""
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))


def main():
    readme, source, build, demo = sys.argv[1:5]
    preload = ["--preload", sys.argv[5]] if len(sys.argv) > 5 and sys.argv[5] else []
    commands = [line for line in open(readme).read().splitlines()
                if line.startswith("cc examples/c/conversation.c ")]
    if len(commands) != 1:
        print("the README should hold one 'cc examples/c/conversation.c' line; it holds %d" %
              len(commands))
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
            print("the README's command failed with status %d" % done.returncode)
            return 1
        # Run with no LD_LIBRARY_PATH: the program finds the library as the README built it.
        return subprocess.run([sys.executable, os.path.join(here, "run_example.py"), "--demo",
                               demo, "--direct", "--service", "line", *preload,
                               "--expect", r"^Welcome to the zel demo host\.$",
                               "--expect", r"^hello from C$",
                               os.path.join(top, "build", "conversation"), "echo hello from C"],
                              env=environment).returncode


if __name__ == "__main__":
    sys.exit(main())
