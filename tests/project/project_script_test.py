#!/usr/bin/env python3
"""project.sh refuses a KV_JOBS that is no positive whole number before it
does any work, and goes on to its first stage with one that is.

The script runs from a copy in a folder of its own (so that whatever it
starts writes there), with the programs its stages start first on the PATH
as stubs that note their name and fail: a refusal leaves the notes empty, an
accepted value reaches the first of them.

    project_script_test.py PROJECT_SH
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

# Every program a stage of check or build starts before it compiles or tests.
STAGE_PROGRAMS = ["dpkg-query", "apt-get", "locale-gen", "unshare", "cmake", "ctest", "make", "wine64"]

NOT_ACCEPTED = ["abc", "0", "-3", "4x", "", " 4", "4 ", "04", "1.5", "+2", "0x4", "$(echo 3)"]
ACCEPTED = ["1", "4", "15", "128", None]  # None: unset, every core


class KvJobs(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kv-project-script-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.script = os.path.join(self.folder, "project.sh")
        shutil.copy(SCRIPT, self.script)
        self.stubs = os.path.join(self.folder, "stubs")
        self.notes = os.path.join(self.folder, "started.txt")
        os.mkdir(self.stubs)
        for name in STAGE_PROGRAMS:
            stub = os.path.join(self.stubs, name)
            with open(stub, "w", encoding="utf-8") as out:
                out.write('#!/bin/sh\necho "%s" >>"%s"\nexit 1\n' % (name, self.notes))
            os.chmod(stub, 0o755)

    def run_script(self, command, jobs):
        env = dict(os.environ)
        env["PATH"] = self.stubs + os.pathsep + env.get("PATH", "")
        env.pop("KV_JOBS", None)
        if jobs is not None:
            env["KV_JOBS"] = jobs
        if os.path.exists(self.notes):
            os.remove(self.notes)
        result = subprocess.run(["bash", self.script, command], cwd=self.folder, env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
        started = []
        if os.path.exists(self.notes):
            with open(self.notes, encoding="utf-8") as notes:
                started = notes.read().split()
        return result, started

    def test_a_value_that_is_no_positive_whole_number_is_refused_before_any_work(self):
        for command in ["check", "build"]:
            for jobs in NOT_ACCEPTED:
                with self.subTest(command=command, KV_JOBS=jobs):
                    result, started = self.run_script(command, jobs)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertEqual(result.stderr,
                                     "project.sh: KV_JOBS must be a positive whole number (how many compilers "
                                     "and tests run at once), not '%s'\n" % jobs)
                    self.assertEqual(started, [])
                    self.assertEqual(os.listdir(self.folder).count("build"), 0, "the refused run made build/")

    def test_a_positive_whole_number_or_none_reaches_the_first_stage(self):
        for jobs in ACCEPTED:
            with self.subTest(KV_JOBS=jobs):
                result, started = self.run_script("check", jobs)
                self.assertNotIn("KV_JOBS", result.stderr)
                self.assertNotEqual(result.returncode, 0)  # the stubs fail
                self.assertGreater(len(started), 0, result.stderr)
                self.assertEqual(started[0], "dpkg-query")


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
