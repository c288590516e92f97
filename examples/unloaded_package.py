#!/usr/bin/env python3
"""An example script run where Regina cannot find libzel.so (no LD_LIBRARY_PATH, zel not
installed) must say that the package did not load and how to mend it, and fail; not try to
connect. Skipped (77) where a libzel.so is known to the dynamic linker.

  unloaded_package.py REGINA SCRIPT
"""
import os
import subprocess
import sys


def main():
    regina, script = sys.argv[1:]
    known = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True).stdout
    if "libzel.so " in known:
        print("skipped: a libzel.so is installed here, so the package always loads")
        return 77
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("LD_LIBRARY_PATH", "LD_PRELOAD")}
    # Port 1 of loopback: should the script try to connect after all, it is refused at once.
    done = subprocess.run([regina, script, "127.0.0.1", "1"], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=30, env=environment)
    sys.stdout.write(done.stdout + done.stderr)
    wanted = ["the zel package did not load: Regina found no libzel.so.",
              "Install zel, or run from the source tree with LD_LIBRARY_PATH=build/library."]
    if done.returncode != 1 or done.stdout.splitlines() != wanted:
        print("expected status 1 and only %r; got status %d" % (wanted, done.returncode))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
