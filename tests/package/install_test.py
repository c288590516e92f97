#!/usr/bin/env python3
"""zel as a Debian user gets it.

Builds zel_VERSION_ARCH.deb with scripts/package.sh, installs it with apt, then, from the
installed files only (no LD_LIBRARY_PATH, no path into the source or build tree):
  - builds examples/c/conversation.c with "cc ... $(pkg-config --cflags --libs zel)" and with a
    CMake project that calls find_package(zel), and runs both against the demo host;
  - runs the REXX example under regina, which finds the package by its module name;
  - imports the Python package with Debian's python3 (no PYTHONPATH, no ZEL_LIBRARY) and runs
    the Python example;
  - serves these conversations from the installed demo host;
  - asks tzel for its version and man for every page;
then purges the package and checks that every file it brought is gone. Last, "cmake --install"
of the test build into a scratch folder, and the CMake project built against that folder.

It installs a system-wide package, so it runs only where that is wanted: in CI (CI=true) or when
asked for with ZEL_PACKAGE_TEST=1. Elsewhere, and when not run as root or without dpkg, it exits
77 (skipped, with the reason).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

PACKAGE = "zel"
CONVERSATION_EXPECT = [r"^\[connected to 127\.0\.0\.1 port [0-9]+\]$",
                       r"^Welcome to the zel demo host\.$", r"^\[telnet GA\]$",
                       r"^hello from C$"]
REXX_EXPECT = [r"^-- connected to 127\.0\.0\.1 port [0-9]+$",
               r"^<< Welcome to the zel demo host\.$", r"^<< hello from REXX$",
               r"^-- closed: 0$"]
PYTHON_EXPECT = [r"^-- connected to 127\.0\.0\.1 port [0-9]+$",
                 r"^<< Welcome to the zel demo host\.$", r"^<< hello from Python$",
                 r"^<< goodbye$", r"^-- closed$"]
MAN_PAGES = ["1 tzel", "3 zel", "3 zelopen", "3 zelgets", "7 zel-rexx", "7 zel-python"]
DEBIAN_PYTHON = "/usr/bin/python3"
# Prints where the Python package came from and which libzel file it loaded.
LOADED_FROM = ("import zel; print(zel.__file__); "
               "print(*{line.split()[-1] for line in open('/proc/self/maps') if 'libzel' in line})")
PYTHON_PACKAGE = "/usr/lib/python3/dist-packages/zel"


class Failure(Exception):
    pass


def clean_environment():
    # Nothing may point the dynamic linker, the compiler or CMake at anything but the system.
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("LD_LIBRARY_PATH", "LD_PRELOAD", "CPATH", "LIBRARY_PATH",
                                  "PKG_CONFIG_PATH", "CMAKE_PREFIX_PATH", "PYTHONPATH",
                                  "ZEL_LIBRARY", "PYTHONDONTWRITEBYTECODE")}
    environment["DEBIAN_FRONTEND"] = "noninteractive"
    return environment


def run(command, **options):
    print("$", " ".join(command), flush=True)
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          errors="replace", env=options.pop("env", clean_environment()),
                          timeout=240, **options)
    if done.returncode != 0:
        raise Failure("%s exited with %d:\n%s%s" % (command[0], done.returncode, done.stdout,
                                                    done.stderr))
    return done.stdout


def installed():
    done = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], capture_output=True,
                          text=True)
    return done.returncode == 0 and "installed" in done.stdout.split()


def known_to_linker():
    return [line for line in run(["ldconfig", "-p"]).splitlines() if "libzel." in line]


def run_example(options, service, program, expect, *arguments, direct, env=None):
    command = [sys.executable, os.path.join(options.source, "examples", "run_example.py"),
               "--demo", options.demo, "--regina", options.regina, "--service", service]
    if direct:
        command.append("--direct")
    for pattern in expect:
        command += ["--expect", pattern]
    run(command + [program, *arguments], env=env or clean_environment())


def build_with_cmake(options, folder, prefix_path=None):
    build = os.path.join(folder, "build")
    configure = ["cmake", "-S", os.path.join(options.source, "tests", "package", "user"), "-B",
                 build, "-G", "Ninja", "-DCONVERSATION_SOURCE=" + os.path.join(
                     options.source, "examples", "c", "conversation.c")]
    if prefix_path:
        configure.append("-DCMAKE_PREFIX_PATH=" + prefix_path)
    run(configure)
    run(["cmake", "--build", build])
    return os.path.join(build, "conversation")


def check_installed_package(options, deb):
    if installed():
        raise Failure("zel is already installed here; remove it first (this test installs and "
                      "purges its own copy)")
    if known_to_linker():
        raise Failure("a libzel is already known to the dynamic linker: %s" % known_to_linker())
    # dpkg-shlibdeps finds what libzel.so links: Regina, the C++ runtime and OpenSSL (TLS).
    depends = run(["dpkg-deb", "-f", deb, "Depends"])
    if "libssl3" not in depends:
        raise Failure("the package does not depend on libssl3: %s" % depends)
    run(["apt-get", "install", "-y", "-q", deb], cwd=os.path.dirname(deb))
    files = run(["dpkg", "-L", PACKAGE]).splitlines()
    try:
        use_installed_files(options, files)
    finally:
        run(["apt-get", "purge", "-y", "-q", PACKAGE])
    # Shared folders such as /usr/bin stay; no file, link or folder of zel's own may.
    left = [path for path in files if os.path.lexists(path) and
            (not os.path.isdir(path) or os.path.basename(path) == PACKAGE)]
    if installed() or left or known_to_linker():
        raise Failure("left behind after the purge: %s %s" % (left, known_to_linker()))


def use_installed_files(options, files):
    # The installed demo host serves the conversations, so nothing here comes from the build.
    options = argparse.Namespace(**{**vars(options), "demo": "/usr/bin/zeldemo"})
    multiarch = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).strip()
    libdir = "/usr/lib/" + multiarch
    for path in ["/usr/include/zel.h", "/usr/bin/tzel", "/usr/bin/zeldemo", libdir + "/libzel.so",
                 libdir + "/libzel.so.1", libdir + "/pkgconfig/zel.pc",
                 libdir + "/cmake/zel/zelConfig.cmake", PYTHON_PACKAGE + "/__init__.py",
                 PYTHON_PACKAGE + "/py.typed"]:
        if path not in files:
            raise Failure("the package lacks %s" % path)
    dynamic = run(["objdump", "-p", libdir + "/libzel.so"])
    soname = re.search(r"SONAME\s+(\S+)", dynamic)
    if not soname or soname.group(1) != "libzel.so.1":
        raise Failure("soname of the installed library: %s" % soname)
    # C programs need no REXX interpreter: the REXX package finds Regina in Regina's process.
    if "regina" in dynamic or "regina" in run(["dpkg-query", "-W", "-f=${Depends}", PACKAGE]):
        raise Failure("the package or its library needs Regina:\n%s" % dynamic)
    if not any("libzel.so.1 " in line for line in known_to_linker()):
        raise Failure("libzel.so.1 is not in the dynamic linker's cache")

    version = run(["/usr/bin/tzel", "--version"])
    if version != "tzel %s\n" % options.version:
        raise Failure("tzel --version printed %r" % version)

    folder = os.path.join(options.scratch, "installed")
    os.makedirs(folder)
    program = os.path.join(folder, "conversation-pkgconfig")
    flags = run(["pkg-config", "--cflags", "--libs", PACKAGE]).split()
    run(["cc", os.path.join(options.source, "examples", "c", "conversation.c"), *flags, "-o",
         program])
    run_example(options, "line", program, CONVERSATION_EXPECT, "echo hello from C",
                direct=True)
    program = build_with_cmake(options, folder)
    run_example(options, "line", program, CONVERSATION_EXPECT, "echo hello from C",
                direct=True)
    run_example(options, "line", os.path.join(options.source, "examples", "linemode.rexx"),
                REXX_EXPECT, direct=False)
    check_installed_python(options, folder, libdir)

    for page in MAN_PAGES:
        section, name = page.split()
        where = run(["man", "-w", section, name]).strip()
        if not where.startswith("/usr/share/man/man%s/" % section):
            raise Failure("man %s %s found %s" % (section, name, where))
        environment = clean_environment()
        environment["MANWIDTH"] = "80"
        text = run(["man", "-P", "cat", section, name], env=environment)
        if "(%s)" % section not in text or "zel" not in text:
            raise Failure("man %s %s rendered:\n%s" % (section, name, text))


def check_installed_python(options, folder, libdir):
    """Debian's python3 imports the installed package as it comes, from a folder with nothing of
    zel's in it, and the package loads the installed libzel.so.1 through the loader's cache.
    Bytecode is written as root writes it, so that the purge must clear it too."""
    if not os.path.exists(DEBIAN_PYTHON):
        raise Failure("%s is missing; the Python package cannot be checked" % DEBIAN_PYTHON)
    where = run([DEBIAN_PYTHON, "-c", LOADED_FROM], cwd=folder).split()
    if where != [PYTHON_PACKAGE + "/__init__.py", os.path.realpath(libdir + "/libzel.so.1")]:
        raise Failure("python3 imported zel and its library from %s" % where)
    # run_example puts its interpreter (--regina) before the script.
    python_options = argparse.Namespace(**{**vars(options), "regina": DEBIAN_PYTHON})
    run_example(python_options, "line",
                os.path.join(options.source, "examples", "python", "linemode.py"),
                PYTHON_EXPECT, direct=False)


def check_cmake_install(options):
    root = os.path.join(options.scratch, "root")
    environment = clean_environment()
    environment["DESTDIR"] = root
    run(["cmake", "--install", options.build, "--prefix", "/usr/local"], env=environment)
    prefix = root + "/usr/local"
    for path in ["include/zel.h", "bin/tzel", "bin/zeldemo", "lib/libzel.so", "lib/libzel.so.1",
                 "lib/pkgconfig/zel.pc", "lib/cmake/zel/zelConfig.cmake",
                 "share/man/man1/tzel.1", "share/man/man3/zel.3", "share/man/man7/zel-rexx.7",
                 "share/man/man7/zel-python.7", "lib/python3/dist-packages/zel/__init__.py"]:
        if not os.path.lexists(os.path.join(prefix, path)):
            raise Failure("cmake --install did not put %s under /usr/local" % path)
    # The CMake package is relocatable: found under the scratch root, it names the files there.
    folder = os.path.join(options.scratch, "relocated")
    os.makedirs(folder)
    program = build_with_cmake(options, folder, prefix_path=prefix)
    environment = clean_environment()
    environment["LD_LIBRARY_PATH"] = prefix + "/lib"
    run_example(options, "line", program, CONVERSATION_EXPECT, "echo hello from C", direct=True,
                env=environment)


def main():
    parser = argparse.ArgumentParser()
    for name in ("source", "build", "scratch", "demo", "regina", "version"):
        parser.add_argument("--" + name, required=True)
    options = parser.parse_args()
    if os.environ.get("CI") != "true" and os.environ.get("ZEL_PACKAGE_TEST") != "1":
        print("skipped: this test installs and purges a system-wide package; it runs in CI "
              "(CI=true) or with ZEL_PACKAGE_TEST=1")
        return 77
    if os.geteuid() != 0 or shutil.which("dpkg") is None:
        print("skipped: installing a Debian package needs root and dpkg")
        return 77
    shutil.rmtree(options.scratch, ignore_errors=True)
    os.makedirs(options.scratch)
    try:
        environment = clean_environment()
        environment["ZEL_PACKAGE_BUILD"] = os.path.join(options.scratch, "package-build")
        deb = run([os.path.join(options.source, "scripts", "package.sh")],
                  env=environment).strip().splitlines()[-1]
        check_installed_package(options, deb)
        check_cmake_install(options)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print("FAILED:", failure)
        return 1
    print("the package installs, serves C, CMake, Python and REXX users, and purges cleanly")
    return 0


if __name__ == "__main__":
    sys.exit(main())
