#!/usr/bin/env python3
"""zel installed with "cmake --install BUILD --prefix SCRATCH", as a user without root does:
pkg-config, pointed at SCRATCH's zel.pc, must name SCRATCH's header and library; a C program
built with those flags holds its conversation with the demo host; and the library needs no REXX
interpreter (it does not link Regina). The Python package under SCRATCH/lib/python3/dist-packages,
on PYTHONPATH, finds that library through LD_LIBRARY_PATH as the loader does, and runs the Python
example.
"""
import argparse
import os
import re
import shutil
import sys

from install_test import LOADED_FROM, Failure, clean_environment, run, run_example

PYTHON_EXPECT = [r"^-- connected to 127\.0\.0\.1 port [0-9]+$", r"^<< hello from Python$",
                 r"^-- closed$"]
CONVERSATION_EXPECT = [r"^\[connected to 127\.0\.0\.1 port [0-9]+\]$",
                       r"^Welcome to the zel demo host\.$", r"^hello from C$"]


def main():
    parser = argparse.ArgumentParser()
    for name in ("source", "build", "scratch", "demo", "regina"):
        parser.add_argument("--" + name, required=True)
    options = parser.parse_args()
    shutil.rmtree(options.scratch, ignore_errors=True)
    prefix = os.path.join(options.scratch, "prefix")
    try:
        run(["cmake", "--install", options.build, "--prefix", prefix])
        environment = clean_environment()
        environment["PKG_CONFIG_PATH"] = os.path.join(prefix, "lib", "pkgconfig")
        flags = run(["pkg-config", "--cflags", "--libs", "zel"], env=environment).split()
        folders = [flag[2:] for flag in flags if flag.startswith(("-I", "-L"))]
        wanted = {os.path.join(prefix, "include"), os.path.join(prefix, "lib")}
        if {os.path.realpath(folder) for folder in folders} != {os.path.realpath(w) for w in wanted}:
            raise Failure("pkg-config named %s, not the folders under %s" % (folders, prefix))

        program = os.path.join(options.scratch, "conversation")
        run(["cc", os.path.join(options.source, "examples", "c", "conversation.c"), *flags, "-o",
             program])
        environment = clean_environment()
        environment["LD_LIBRARY_PATH"] = os.path.join(prefix, "lib")
        run_example(options, "line", program, CONVERSATION_EXPECT, "echo hello from C",
                    direct=True, env=environment)

        environment["PYTHONPATH"] = os.path.join(prefix, "lib", "python3", "dist-packages")
        where = run([sys.executable, "-c", LOADED_FROM], env=environment,
                    cwd=options.scratch).split()
        wanted = [os.path.join(environment["PYTHONPATH"], "zel", "__init__.py"),
                  os.path.realpath(os.path.join(prefix, "lib", "libzel.so.1"))]
        if where != wanted:
            raise Failure("python imported zel and its library from %s, not %s" % (where, wanted))
        python_options = argparse.Namespace(**{**vars(options), "regina": sys.executable})
        run_example(python_options, "line",
                    os.path.join(options.source, "examples", "python", "linemode.py"),
                    PYTHON_EXPECT, direct=False, env=environment)

        needed = re.findall(r"NEEDED\s+(\S+)",
                            run(["objdump", "-p", os.path.join(prefix, "lib", "libzel.so")]))
        if any("regina" in library for library in needed):
            raise Failure("libzel.so links Regina: %s" % needed)
    except Failure as failure:
        print("FAILED:", failure)
        return 1
    print("installed under a prefix of its own, zel is found through pkg-config and runs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
