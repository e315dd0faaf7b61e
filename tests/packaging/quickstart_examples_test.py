#!/usr/bin/env python3
"""Runs the worked examples of QUICKSTART.md against the installed package,
one test at a time, so that the tests run in parallel.

    quickstart_examples_test.py --list QUICKSTART.md
    quickstart_examples_test.py --test NAME BUILD_DIR WORK_ROOT QUICKSTART.md linux|windows [EMULATOR...]

--list prints the tests, one a line: "NAME:REQUIRED,...", REQUIRED being the
tests whose folders hold files NAME's examples read. The build registers
each as a ctest test, with a fixture per test that others require.

--test runs test NAME: installs BUILD_DIR into WORK_ROOT/NAME (the package's
layout, QUICKSTART.md at its root; what the examples print goes to
WORK_ROOT/NAME-output) and, in that folder:
- help.COMMAND: checks that COMMAND's --help ends with its examples as
  cmake/quickstart_examples.py renders them;
- commands_listed: checks that every command the tools list has some;
- linux_dependencies (a Linux build without sanitizers): checks that the
  Debian packages QUICKSTART.md lists are exactly those that hold the
  libraries the package's binaries need;
- COMMAND.N (the Nth example of COMMAND): runs that example and checks its
  exit status against the one stated.

An example works in the folder as a user's session left it: a file it names
(a name without a folder, as take1.pcap) that an earlier example named too
is copied in from the test of the first example that named it, which wrote
it. A listen example is started in the background and the example after it,
which must be a sender (tracksim --udp, tracksim play), sends to it in the
same test; listen must then end by itself (its --count).

EMULATOR runs the Windows programs (Wine). Runs in a network namespace of its
own (loopback only) where one can be made, so that the examples' fixed ports
meet no other program; where none can be made, a test holds a lock per port
it uses (WORK_ROOT/udp-PORT.lock) while it runs.
"""
import fcntl
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
import quickstart_examples  # noqa: E402

DEADLINE = 60  # seconds for any one example
READY = "listening on"
NAMESPACE_FLAG = "KV_QUICKSTART_IN_NAMESPACE"
PREFIX = "quickstart_examples."
EXECUTABLES = {"rilohost": "bin\\Rilohost.exe", "tracksim": "bin\\tracksim.exe"}
# A file of the examples' folder: a name with an extension and no folder.
EXAMPLE_FILE = re.compile(r"[\w][\w-]*(?:\.[\w-]+)*\.[A-Za-z]\w*")

failures = []


def fail(message):
    failures.append(message)
    print("FAILED: " + message, flush=True)


def in_own_network():
    """Re-runs this script in a network namespace with only the loopback up,
    where the system allows it; returns False to run here."""
    if os.environ.get(NAMESPACE_FLAG) or not shutil.which("unshare") or not shutil.which("ip"):
        return False
    if subprocess.run(["unshare", "-n", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        return False
    env = dict(os.environ, **{NAMESPACE_FLAG: "1"})
    command = ["unshare", "-n", "--", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
               sys.executable] + sys.argv
    sys.exit(subprocess.run(command, env=env).returncode)


def is_sender(example):
    return example.command == "tracksim play" or (example.command == "tracksim" and "--udp" in example.line.split())


def is_listener(example):
    return example.command == "rilohost listen" and example.status == 0


def files_named(example):
    """The files of the examples' folder that `example` names."""
    return [word for word in example.line.split()[1:] if EXAMPLE_FILE.fullmatch(word)]


def udp_ports(examples):
    words = [word for example in examples for word in example.line.split()]
    return sorted({words[i + 1].rsplit(":", 1)[1] for i, word in enumerate(words[:-1])
                   if word == "--udp" and ":" in words[i + 1]})


class ExampleTest:
    """Examples run as one test: one example, or a listen and its sender."""

    def __init__(self, name, examples):
        self.name = name
        self.examples = examples
        self.takes = {}  # test name -> the files copied from its folder


def plan(examples):
    """The tests of the examples, in the order of QUICKSTART.md."""
    tests, written_by, seen = [], {}, {}
    at = 0
    while at < len(examples):
        example = examples[at]
        group = [example]
        if is_listener(example):
            if at + 1 == len(examples) or not is_sender(examples[at + 1]):
                raise ValueError(f"QUICKSTART.md:{example.number}: a listen example must be followed by the "
                                 "sender example that feeds it")
            group.append(examples[at + 1])
        at += len(group)
        seen[example.command] = seen.get(example.command, 0) + 1
        test = ExampleTest(f"{PREFIX}{example.command.replace(' ', '_')}.{seen[example.command]}", group)
        for member in group[1:]:
            seen[member.command] = seen.get(member.command, 0) + 1
        for member in group:
            for name in files_named(member):
                if name not in written_by:
                    written_by[name] = test.name
                elif written_by[name] != test.name:
                    test.takes.setdefault(written_by[name], []).append(name)
        tests.append(test)
    return tests


def help_tests(commands):
    return [f"{PREFIX}help.{command.replace(' ', '_')}" for command in sorted(commands)]


def listing(quickstart):
    examples = quickstart_examples.parse(quickstart)
    commands = quickstart_examples.by_command(examples)
    lines = [name + ":" for name in help_tests(commands) + [PREFIX + "commands_listed"]]
    lines += [f"{test.name}:{','.join(test.takes)}" for test in plan(examples)]
    return "\n".join(lines) + "\n"


def program(words, platform, emulator):
    """The argument list that runs an example's words."""
    if platform == "windows":
        return emulator + [words[0].replace("\\", "/")] + words[1:]
    return words


def text_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def run(words, platform, emulator, out, err):
    with open(out, "wb") as o, open(err, "wb") as e:
        return subprocess.run(program(words, platform, emulator), stdout=o, stderr=e, timeout=DEADLINE).returncode


def check_help(command, examples, platform, emulator, logs):
    tool, *sub = command.split()
    words = quickstart_examples.Example(" ".join([EXECUTABLES[tool]] + sub), 0).text(platform).split() + ["--help"]
    out, err = os.path.join(logs, "help.out"), os.path.join(logs, "help.err")
    status = run(words, platform, emulator, out, err)
    shown = text_of(out).replace("\r\n", "\n")
    expected = quickstart_examples.help_text(examples, platform)
    if status != 0:
        fail(f"{command} --help exited with status {status}: {text_of(err)}")
    elif not shown.endswith("\n" + expected):
        fail(f"{command} --help does not end with its QUICKSTART.md examples:\n{expected}\nit ends:\n"
             + shown[-len(expected) - 200:])


def check_every_command_has_examples(commands, platform, emulator, logs):
    """Every subcommand a tool's --help lists has examples in QUICKSTART.md."""
    for tool, exe in EXECUTABLES.items():
        words = quickstart_examples.Example(exe, 0).text(platform).split() + ["--help"]
        out, err = os.path.join(logs, "help.out"), os.path.join(logs, "help.err")
        run(words, platform, emulator, out, err)
        listing = text_of(out).replace("\r\n", "\n").split("\nCommands:\n", 1)
        listed = re.findall(r"^  ([a-z]+)  ", listing[1], re.M) if len(listing) == 2 else []
        if not listed:
            fail(f"{tool} --help lists no commands")
        for name in listed:
            if f"{tool} {name}" not in commands:
                fail(f"'{tool} {name}' has no example in QUICKSTART.md, so its --help ends with none")


def wait_ready(process, err):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        if READY in text_of(err):
            return True
        if process.poll() is not None:
            return False
        time.sleep(0.02)
    return False


def end_background(background):
    """Waits for the background listen to end by itself and checks its status."""
    listened, process, err, where = background
    try:
        status = process.wait(timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        fail(f"{where}: did not end by itself after its sender: {text_of(err)[-2000:]}")
        return
    if status != listened.status:
        fail(f"{where}: exit status {status}, QUICKSTART.md says {listened.status}: {text_of(err)[-2000:]}")


def run_examples(examples, platform, emulator, logs):
    background = None  # (example, process, standard error file, where)
    for n, example in enumerate(examples):
        words = example.text(platform).split()
        out, err = os.path.join(logs, f"example{n}.out"), os.path.join(logs, f"example{n}.err")
        where = f"QUICKSTART.md:{example.number}: {example.text(platform)}"
        print("example: " + example.text(platform), flush=True)
        if is_listener(example):
            o, e = open(out, "wb"), open(err, "wb")
            process = subprocess.Popen(program(words, platform, emulator), stdout=o, stderr=e)
            o.close()
            e.close()
            if not wait_ready(process, err):
                process.kill()
                process.wait()
                fail(f"{where}: never said it was listening: {text_of(err)}")
                continue
            background = (example, process, err, where)
            continue
        try:
            status = run(words, platform, emulator, out, err)
        except subprocess.TimeoutExpired:
            fail(f"{where}: still running after {DEADLINE} s")
            status = None
        if status is not None and status != example.status:
            fail(f"{where}: exit status {status}, QUICKSTART.md says {example.status}: {text_of(err)[-2000:]}")
    if background:
        end_background(background)


def listed_packages(quickstart):
    """The Debian packages of the Linux section's apt-get install line."""
    for line in text_of(quickstart).splitlines():
        found = re.match(r"\s*apt-get install (.+)$", line)
        if found:
            return set(found.group(1).split())
    return set()


def path_candidates(path):
    """The paths dpkg may know the file at `path` by: on a merged-/usr system
    its package may give the /lib one of a file found under /usr/lib, or the
    other way round."""
    real = os.path.realpath(path)
    candidates = [path, real]
    for name in (path, real):
        candidates.append(name[len("/usr"):] if name.startswith("/usr/") else "/usr" + name)
    return list(dict.fromkeys(candidates))


def owners(paths):
    """The Debian package that installed each of `paths` that one did, in one
    query of dpkg (which fails when some path has none)."""
    found = subprocess.run(["dpkg", "-S"] + list(paths), capture_output=True, text=True)
    owned = {}
    for line in found.stdout.splitlines():
        packages, separator, path = line.rpartition(": ")
        if separator and path in paths:
            owned[path] = packages.split(",")[0].split(":")[0].strip()
    return owned


def needed_packages(work):
    """The Debian packages holding the libraries the package's ELF files need
    directly (their NEEDED entries), as the system resolves them."""
    needs = []  # (file, library, resolved path or None)
    for folder in ("bin", "lib"):
        for name in sorted(os.listdir(os.path.join(work, folder))):
            path = os.path.join(work, folder, name)
            if not os.path.isfile(path) or not open(path, "rb").read(4) == b"\x7fELF":
                continue
            dynamic = subprocess.run(["objdump", "-p", path], capture_output=True, text=True, check=True).stdout
            resolved = dict(re.findall(r"^\s*(\S+) => (\S+)", subprocess.run(
                ["ldd", path], capture_output=True, text=True).stdout, re.M))
            for library in re.findall(r"^\s*NEEDED\s+(\S+)$", dynamic, re.M):
                needs.append((f"{folder}/{name}", library, resolved.get(library)))
    owned = owners({c for _, _, path in needs if path for c in path_candidates(path)})
    packages = {}
    for file, library, path in needs:
        if path is None:
            fail(f"{file} needs {library}, which the system does not resolve")
            continue
        owner = next((owned[c] for c in path_candidates(path) if c in owned), None)
        if owner is None:
            fail(f"{file} needs {library}, which no Debian package holds")
            continue
        packages.setdefault(owner, []).append(file)
    return packages


class PortLocks:
    """Exclusive locks on WORK_ROOT/udp-PORT.lock, taken in the order of the
    ports so that two tests never wait for each other."""

    def __init__(self, root, ports):
        self._files = []
        for port in ports:
            lock = open(os.path.join(root, f"udp-{port}.lock"), "w")
            fcntl.flock(lock, fcntl.LOCK_EX)
            self._files.append(lock)

    def release(self):
        for lock in self._files:
            lock.close()


def run_test(name, build, root, quickstart, platform, emulator):
    examples = quickstart_examples.parse(quickstart)
    commands = quickstart_examples.by_command(examples)
    tests = {test.name: test for test in plan(examples)}
    helps = dict(zip(help_tests(commands), sorted(commands)))
    if name not in tests and name not in helps and name not in (PREFIX + "commands_listed",
                                                                PREFIX + "linux_dependencies"):
        print(f"no test {name} in {quickstart}; --list names them")
        return 2
    work = os.path.join(root, name[len(PREFIX):])
    shutil.rmtree(work, ignore_errors=True)
    install = subprocess.run(["cmake", "--install", build, "--prefix", work], capture_output=True, text=True)
    if install.returncode != 0:
        print(install.stdout + install.stderr)
        return 1
    if not os.path.isfile(os.path.join(work, "QUICKSTART.md")):
        fail("the installed package has no QUICKSTART.md at its root")
    # What the examples print is kept beside the package, not in it.
    logs = work + "-output"
    shutil.rmtree(logs, ignore_errors=True)
    os.makedirs(logs)
    os.chdir(work)
    if name in helps:
        check_help(helps[name], commands[helps[name]], platform, emulator, logs)
    elif name == PREFIX + "commands_listed":
        check_every_command_has_examples(commands, platform, emulator, logs)
    elif name == PREFIX + "linux_dependencies":
        listed, needed = listed_packages(quickstart), needed_packages(work)
        if set(needed) != listed:
            fail(f"QUICKSTART.md lists the Debian packages {sorted(listed)}; the binaries need "
                 + ", ".join(f"{p} ({', '.join(sorted(set(by)))})" for p, by in sorted(needed.items())))
    else:
        test = tests[name]
        for earlier, files in test.takes.items():
            for file in files:
                source = os.path.join(root, earlier[len(PREFIX):], file)
                if os.path.isfile(source):
                    shutil.copyfile(source, os.path.join(work, file))
        locks = None if os.environ.get(NAMESPACE_FLAG) else PortLocks(root, udp_ports(test.examples))
        try:
            run_examples(test.examples, platform, emulator, logs)
        finally:
            if locks:
                locks.release()
        print(f"{len(test.examples)} examples run, {len(failures)} failures")
    return 1 if failures else 0


def main(argv):
    if len(argv) == 2 and argv[0] == "--list":
        try:
            sys.stdout.write(listing(argv[1]))
        except (OSError, ValueError) as error:
            sys.stderr.write(f"quickstart_examples_test.py: {error}\n")
            return 1
        return 0
    if len(argv) < 6 or argv[0] != "--test" or argv[5] not in ("linux", "windows"):
        sys.stderr.write(__doc__)
        return 2
    name, build, root, quickstart, platform = argv[1:6]
    in_own_network()
    os.makedirs(root, exist_ok=True)
    return run_test(name, build, os.path.abspath(root), os.path.abspath(quickstart), platform, argv[6:])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
