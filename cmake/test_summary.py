#!/usr/bin/env python3
"""Closing summary of the test stages run by ./project.sh test.

    test_summary.py LABEL BUILD_DIR STATUS [LABEL BUILD_DIR STATUS ...]

For each stage: STATUS is what its configure, build and ctest run returned;
BUILD_DIR holds the run's ctest report (ctest-junit.xml, written with
--output-junit) and, for suites that run every GoogleTest case in one ctest
test (the Wine stage), one GoogleTest report per executable in
gtest-results/<test name>.xml.

Prints the tests passed, failed and skipped per stage, the GoogleTest cases
run inside single-test suites, each skipped test with its reason and each
failed test. Exits 1 when any stage failed, ran no test or left no report.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

JUNIT = "ctest-junit.xml"
GTEST_DIR = "gtest-results"

# The first line of every GoogleTest run.
GTEST_BANNER = "[==========] Running "
# GoogleTest's own line for a skip: "file:line: Skipped\n<reason>\n[  SKIPPED ] ...".
SKIP_REASON = re.compile(r": Skipped\n(.*?)\n\[  SKIPPED \]", re.S)


class Counts:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.skipped = 0

    def total(self):
        return self.passed + self.failed + self.skipped

    def text(self):
        return f"{self.passed} passed, {self.failed} failed, {self.skipped} skipped"


class Stage:
    def __init__(self, label, build_dir, status):
        self.label = label
        self.build_dir = build_dir
        self.status = status
        self.tests = Counts()
        self.cases = Counts()  # GoogleTest cases inside single-test suites
        self.skips = []  # (test, reason)
        self.failures = []  # test names
        self.problems = []  # why the stage counts as failed beyond its tests


def skip_reason(output, fallback):
    found = SKIP_REASON.search(output or "")
    if found:
        return " ".join(found.group(1).split())
    return fallback or "no reason given"


def read_gtest_report(stage, test, path):
    root = ET.parse(path).getroot()
    for case in root.iter("testcase"):
        name = f"{test} {case.get('classname')}.{case.get('name')}"
        if case.get("status") == "notrun" or case.get("result") == "suppressed":
            continue  # DISABLED_ cases and those filtered out
        if case.find("failure") is not None:
            stage.cases.failed += 1
            stage.failures.append(name)
        elif case.get("result") == "skipped" or case.find("skipped") is not None:
            stage.cases.skipped += 1
            skipped = case.find("skipped")
            message = skipped.get("message", "") if skipped is not None else ""
            # The message starts with "file:line" on its own line.
            lines = [line for line in message.splitlines() if line.strip()]
            reason = " ".join(lines[1:]) if len(lines) > 1 else " ".join(lines)
            stage.skips.append((name, reason or "no reason given"))
        else:
            stage.cases.passed += 1


def read_stage(stage):
    junit = os.path.join(stage.build_dir, JUNIT)
    if not os.path.exists(junit):
        stage.problems.append("no test ran (configure or build failed)" if stage.status else "no ctest report")
        return
    try:
        root = ET.parse(junit).getroot()
    except ET.ParseError as error:
        stage.problems.append(f"{junit}: unreadable ctest report: {error}")
        return
    for case in root.iter("testcase"):
        # Parameterised cases carry their parameter's bytes after "  # ".
        name = case.get("name").split("  # ")[0]
        output = case.findtext("system-out") or ""
        status = case.get("status")
        if status == "run":
            stage.tests.passed += 1
        elif status == "fail":
            stage.tests.failed += 1
            stage.failures.append(name)
        else:
            stage.tests.skipped += 1
            skipped = case.find("skipped")
            fallback = skipped.get("message") if skipped is not None else status
            stage.skips.append((name, skip_reason(output, fallback)))
        report = os.path.join(stage.build_dir, GTEST_DIR, name + ".xml")
        if os.path.exists(report):
            try:
                read_gtest_report(stage, name, report)
            except ET.ParseError as error:
                stage.problems.append(f"{report}: unreadable GoogleTest report: {error}")
        elif status == "fail" and GTEST_BANNER in output:
            stage.failures[-1] += " (no GoogleTest report: it ended before writing one)"
    if stage.tests.total() == 0:
        stage.problems.append("ran no test")


def main(argv):
    if len(argv) % 3 != 0 or not argv:
        sys.stderr.write(__doc__)
        return 2
    stages = []
    for i in range(0, len(argv), 3):
        stage = Stage(argv[i], argv[i + 1], int(argv[i + 2]))
        read_stage(stage)
        if stage.status != 0 and stage.tests.failed == 0 and not stage.problems:
            stage.problems.append(f"ctest exited with status {stage.status}")
        stages.append(stage)

    width = max(len(s.label) for s in stages)
    print("== test summary")
    for s in stages:
        line = f"  {s.label:<{width}}  tests: {s.tests.text()}"
        if s.cases.total():
            line += f"; GoogleTest cases inside: {s.cases.total()} run, {s.cases.text()}"
        if s.problems:
            line += "; " + "; ".join(s.problems)
        print(line)
    for s in stages:
        for name, reason in s.skips:
            print(f"  skipped  {s.label}: {name}: {reason}")
    for s in stages:
        for name in s.failures:
            print(f"  FAILED   {s.label}: {name}")
    bad = [s.label for s in stages if s.failures or s.problems or s.status != 0]
    if bad:
        print("== FAILED: " + ", ".join(bad))
        return 1
    print("== all stages passed: " + ", ".join(s.label for s in stages))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
