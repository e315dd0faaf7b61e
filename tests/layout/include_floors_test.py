#!/usr/bin/env python3
"""include_floors.py against the project's own tree, run as a program, and
against small trees that break each rule once, run in this process (a
Python start for each costs more than the check).

    include_floors_test.py INCLUDE_FLOORS_PY PROJECT_ROOT
"""
import contextlib
import importlib.util
import io
import os
import subprocess
import sys
import tempfile
import types
import unittest

SCRIPT, ROOT = sys.argv[1], sys.argv[2]
_spec = importlib.util.spec_from_file_location("include_floors", SCRIPT)
include_floors = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(include_floors)


def run_program(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True, timeout=30)


def run(*args):
    """As run_program, with the script's main() called here."""
    out, err = io.StringIO(), io.StringIO()
    saved = sys.argv
    sys.argv = [SCRIPT, *args]
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            try:
                status = include_floors.main()
            except SystemExit as end:
                status = end.code
    finally:
        sys.argv = saved
    return types.SimpleNamespace(returncode=status, stdout=out.getvalue(), stderr=err.getvalue())


def write(root, relative, text):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


class IncludeFloors(unittest.TestCase):
    def test_the_project_keeps_its_floors_and_the_readme_shows_them(self):
        result = run_program("--root", ROOT, "check", os.path.join(ROOT, "README.md"))
        self.assertEqual(result.returncode, 0, result.stderr)
        drawing = run_program("--root", ROOT, "print").stdout
        self.assertRegex(drawing, r"(?m)^floor 0 +protocol +--> \(nothing of ours\)$")

    def small_tree(self, root, extra):
        write(root, "protocol/include/kestrovalin/protocol/layout.h", "#pragma once\n")
        write(root, "packet/checksum.cpp", "#include <kestrovalin/protocol/layout.h>\n")
        write(root, "tools/report/take.cpp", '#include "kestrovalin/protocol/layout.h"\n')
        write(root, "tests/packet/checksum_test.cpp", "#include <kestrovalin/packet/checksum.h>\n")
        for relative, text in extra.items():
            write(root, relative, text)
        readme = os.path.join(root, "README.md")
        drawing = run("--root", root, "print").stdout
        write(root, "README.md", f"<!-- include floors: begin -->\n```text\n{drawing}```\n<!-- include floors: end -->\n")
        return run("--root", root, "check", readme)

    def test_each_broken_rule_is_named_with_its_file_and_line(self):
        cases = [
            ("up", {"protocol/include/kestrovalin/protocol/verdict.h":
                    "#pragma once\n#include <kestrovalin/packet/checksum.h>\n"},
             "protocol/include/kestrovalin/protocol/verdict.h:2: protocol (floor 0) includes packet (floor 2): "
             "an include running up"),
            ("sideways", {"tools/report/html.cpp": "#include <kestrovalin/capture/capture.h>\n"},
             "tools/report/html.cpp:1: report (floor 4) includes capture (floor 4): an include running sideways"),
            ("core into the tools", {"packet/track_data.cpp": "\n\n#include <kestrovalin/foundation/csv.h>\n"},
             "packet/track_data.cpp:3: packet (floor 2) includes foundation (floor 3): an include running up"),
            ("test helpers", {"log/console_lines.cpp": "#include <kestrovalin/testing/float_bits.h>\n"},
             "log/console_lines.cpp:1: log includes tests, which only the tests may"),
            ("no module", {"plugin/insert_trackdata.cpp": "#include <kestrovalin/elsewhere/x.h>\n"},
             "plugin/insert_trackdata.cpp:1: <kestrovalin/elsewhere/x.h> belongs to no module"),
            ("stray source", {"scripts/helper.cpp": "int main() {}\n"},
             "scripts/helper.cpp: a source outside every module"),
            ("the front in a command", {"tools/rilohost/listen_command.cpp":
                                        "#include <kestrovalin/command_line/front.h>\n"},
             "tools/rilohost/listen_command.cpp:1: rilohost includes the command-line front outside its "
             "command-line files"),
            ("the front in a header", {"tools/tracksim/include/kestrovalin/tracksim/cli.h":
                                       "#pragma once\n#include <kestrovalin/command_line/front.h>\n"},
             "tools/tracksim/include/kestrovalin/tracksim/cli.h:2: tracksim includes the command-line front "
             "outside its command-line files"),
            ("CLI11 in a command", {"tools/tracksim/play.cpp": "#include <CLI/CLI.hpp>\n"},
             "tools/tracksim/play.cpp:1: <CLI/CLI.hpp> outside the command-line front"),
        ]
        for name, extra, fault in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                result = self.small_tree(root, extra)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(fault, result.stderr)

    def test_a_drawing_that_the_sources_do_not_give_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            self.assertEqual(self.small_tree(root, {}).returncode, 0)
            write(root, "tools/report/html.cpp", "#include <kestrovalin/foundation/csv.h>\n")
            result = run("--root", root, "check", os.path.join(root, "README.md"))
            self.assertEqual(result.returncode, 1)
            self.assertIn("the drawing of the include floors is not the one the sources give", result.stderr)
            self.assertRegex(result.stderr, r"(?m)^ +report +--> foundation protocol$")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
