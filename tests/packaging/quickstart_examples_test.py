#!/usr/bin/env python3
"""Runs every worked example of QUICKSTART.md against the installed package.

    quickstart_examples_test.py [--linux-dependencies] BUILD_DIR WORK_DIR QUICKSTART.md linux|windows [EMULATOR...]

Installs BUILD_DIR into WORK_DIR (the package's layout, QUICKSTART.md at its
root; what the examples print goes to WORK_DIR-output) and, in that folder, in the order of QUICKSTART.md:
- checks that each command's --help ends with its examples as
  cmake/quickstart_examples.py renders them, and that every command the
  tools list has some;
- runs every example and checks its exit status against the one stated;
- with --linux-dependencies (a Linux build without sanitizers), checks that
  the Debian packages QUICKSTART.md lists are exactly those that hold the
  libraries the package's binaries need.

A listen example is started in the background; the examples after it run
once it says it is listening. The senders among them (tracksim --udp,
tracksim play) send to it; before the first example that is no sender,
listen must have ended by itself (its --count).
EMULATOR runs the Windows programs (Wine). Runs in a network namespace of its
own (loopback only) where one can be made, so that the examples' fixed port
meets no other program.
"""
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


def check_help(commands, platform, emulator, logs):
    for command, examples in sorted(commands.items()):
        tool, *sub = command.split()
        exe = {"rilohost": "bin\\Rilohost.exe", "tracksim": "bin\\tracksim.exe"}[tool]
        words = quickstart_examples.Example(" ".join([exe] + sub), 0).text(platform).split() + ["--help"]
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
    for tool, exe in (("rilohost", "bin\\Rilohost.exe"), ("tracksim", "bin\\tracksim.exe")):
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


def is_sender(example):
    return example.command == "tracksim play" or (example.command == "tracksim" and "--udp" in example.line.split())


def end_background(background):
    """Waits for the background listen to end by itself and checks its status."""
    listened, process, err, where = background
    try:
        status = process.wait(timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        fail(f"{where}: did not end by itself after the senders: {text_of(err)[-2000:]}")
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
        if background and not is_sender(example):
            end_background(background)
            background = None
        if example.command == "rilohost listen" and example.status == 0:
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
            continue
        if status != example.status:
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


def package_of(path):
    """The Debian package that installed the file at `path`, or None. dpkg
    knows a file by the path its package gives, which on a merged-/usr system
    may be the /lib one of a file found under /usr/lib, or the other way round."""
    real = os.path.realpath(path)
    candidates = [path, real]
    for name in (path, real):
        candidates.append(name[len("/usr"):] if name.startswith("/usr/") else "/usr" + name)
    for candidate in dict.fromkeys(candidates):
        owner = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if owner.returncode == 0:
            return owner.stdout.split(":")[0].strip()
    return None


def needed_packages(work):
    """The Debian packages holding the libraries the package's ELF files need
    directly (their NEEDED entries), as the system resolves them."""
    packages = {}
    for folder in ("bin", "lib"):
        for name in sorted(os.listdir(os.path.join(work, folder))):
            path = os.path.join(work, folder, name)
            if not os.path.isfile(path) or not open(path, "rb").read(4) == b"\x7fELF":
                continue
            dynamic = subprocess.run(["objdump", "-p", path], capture_output=True, text=True, check=True).stdout
            needed = re.findall(r"^\s*NEEDED\s+(\S+)$", dynamic, re.M)
            resolved = dict(re.findall(r"^\s*(\S+) => (\S+)", subprocess.run(
                ["ldd", path], capture_output=True, text=True).stdout, re.M))
            for library in needed:
                if library not in resolved:
                    fail(f"{folder}/{name} needs {library}, which the system does not resolve")
                    continue
                owner = package_of(resolved[library])
                if owner is None:
                    fail(f"{folder}/{name} needs {library}, which no Debian package holds")
                    continue
                packages.setdefault(owner, []).append(f"{folder}/{name}")
    return packages


def main(argv):
    check_dependencies = bool(argv) and argv[0] == "--linux-dependencies"
    if check_dependencies:
        argv = argv[1:]
    if len(argv) < 4 or argv[3] not in ("linux", "windows"):
        sys.stderr.write(__doc__)
        return 2
    build, work, quickstart, platform = argv[:4]
    work, quickstart = os.path.abspath(work), os.path.abspath(quickstart)
    emulator = argv[4:]
    in_own_network()
    shutil.rmtree(work, ignore_errors=True)
    install = subprocess.run(["cmake", "--install", build, "--prefix", work], capture_output=True, text=True)
    if install.returncode != 0:
        print(install.stdout + install.stderr)
        return 1
    if not os.path.isfile(os.path.join(work, "QUICKSTART.md")):
        fail("the installed package has no QUICKSTART.md at its root")
    examples = quickstart_examples.parse(quickstart)
    commands = quickstart_examples.by_command(examples)
    # What the examples print is kept beside the package, not in it.
    logs = work + "-output"
    shutil.rmtree(logs, ignore_errors=True)
    os.makedirs(logs)
    os.chdir(work)
    check_every_command_has_examples(commands, platform, emulator, logs)
    check_help(commands, platform, emulator, logs)
    run_examples(examples, platform, emulator, logs)
    if check_dependencies:
        listed, needed = listed_packages(quickstart), needed_packages(work)
        if set(needed) != listed:
            fail(f"QUICKSTART.md lists the Debian packages {sorted(listed)}; the binaries need "
                 + ", ".join(f"{p} ({', '.join(sorted(set(by)))})" for p, by in sorted(needed.items())))
    print(f"{len(examples)} examples of {len(commands)} commands run, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
