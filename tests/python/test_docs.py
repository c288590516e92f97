"""What documents the package, and how it loads: docstrings, the examples of examples/python,
the manual page and docs/python.md, run against the demo host."""
import os
import pydoc
import subprocess
import sys

import zel

from conftest import GREETING, LOOPBACK, TOP, WAIT, python_environment


def test_help_shows_the_docstrings():
    text = pydoc.render_doc(zel.Session, renderer=pydoc.plaintext)
    for name in ("readline", "read_until_quiet", "send", "screen", "cursor", "size", "set",
                 "get", "command", "peer", "zel.Timeout", "zel.Closed"):
        assert name in text, name
    assert "ZEL_LIBRARY" in zel.__doc__
    assert os.path.exists(os.path.join(os.path.dirname(zel.__file__), "py.typed"))


def test_import_without_the_library_says_how_to_mend_it():
    environment = python_environment(ZEL_LIBRARY="/nonexistent/libzel.so")
    done = subprocess.run([sys.executable, "-c", "import zel"], capture_output=True, text=True,
                          env=environment, timeout=WAIT)
    assert done.returncode != 0
    assert "ImportError" in done.stderr and "ZEL_LIBRARY" in done.stderr


def test_the_library_named_by_zel_library_is_loaded():
    assert os.path.samefile(zel.library_path, os.environ["ZEL_LIBRARY"])


# ---------------------------------------------------------------- the examples


def run_example(name, *arguments):
    environment = python_environment()
    done = subprocess.run([sys.executable, os.path.join(TOP, "examples", "python", name),
                           *map(str, arguments)], capture_output=True, text=True,
                          env=environment, timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout.splitlines()


def test_example_linemode(demo):
    output = run_example("linemode.py", LOOPBACK, demo["line"])
    assert output[0] == "-- connected to 127.0.0.1 port %d" % demo["line"]
    for expected in ("<< Welcome to the zel demo host.", "<< [zeldemo: yes, I am here]",
                     "<< hello from Python", "<< goodbye", "-- closed"):
        assert expected in output
    assert output[-1] == "-- closed"
    assert any(text.startswith("<< the time is ") for text in output)


def test_example_tn3270(demo):
    output = run_example("tn3270.py", LOOPBACK, demo["3270"], 3)
    assert "<<   Terminal type: IBM-3278-3-E, 32 rows of 80 columns" in output
    assert "-- screen of 32 rows of 80 columns, cursor at (6, 17)" in output
    assert "||   In Userid field (row 6, column 17): 'zeluser'" in output
    assert output[-2:] == ["<<  Goodbye from the zel demo host.", "-- closed"]


def test_example_usage():
    done = subprocess.run([sys.executable, os.path.join(TOP, "examples", "python",
                                                        "linemode.py")],
                          capture_output=True, text=True, timeout=WAIT,
                          env=python_environment())
    assert done.returncode == 2 and done.stdout.startswith("usage:")


def test_example_of_the_manual_page(demo, tmp_path):
    # The program of zel-python(7)'s EXAMPLES, as the reader sees it, and the output it shows.
    sys.path.insert(0, os.path.join(TOP, "man"))
    import page_example

    page = os.path.join(TOP, "man", "zel-python.7")
    program = tmp_path / "prog.py"
    program.write_text(page_example.example_text(page))
    with open(page) as text:
        blocks = text.read().split(".SH EXAMPLES")[1].split(".EX\n")
    shown = page_example.unescape(blocks[2].split(".EE\n")[0], page).splitlines()
    environment = python_environment()
    done = subprocess.run([sys.executable, str(program), LOOPBACK, str(demo["line"])],
                          capture_output=True, text=True, env=environment, timeout=60)
    assert done.returncode == 0, done.stderr
    assert [row.rstrip() for row in done.stdout.splitlines()] == shown


def test_example_of_the_python_page(demo):
    # The Python page's program, run against the demo host's port instead of 2323.
    with open(os.path.join(TOP, "docs", "python.md")) as readme:
        blocks = [block.split("```")[0] for block in readme.read().split("```python\n")[1:]]
    # The whole program of the page (docs/turns.md shows lines of one).
    program = next(block for block in blocks if block.startswith("import zel\n"))
    assert "2323" in program
    program = program.replace("2323", str(demo["line"]))
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                          env=python_environment(),
                          timeout=60)
    assert done.returncode == 0, done.stderr
    output = done.stdout.splitlines()
    assert output[0] == repr(GREETING)
    assert output[1:4] == ["echo hello", "hello", "zeldemo> "]
