#!/usr/bin/env python3
"""The worked examples of QUICKSTART.md: the one source of the examples that
end each command's --help, and of the test that runs them all.

    quickstart_examples.py header QUICKSTART.md OUT.h linux|windows

writes the C++ header with each command's help examples for that platform.

In QUICKSTART.md an example is a line "> COMMAND" inside a fenced code block,
written as typed in a Windows command prompt in the unpacked package. It is
expected to exit with status 0, unless the next "> " line of its block is
"> echo %ERRORLEVEL%" followed by the status. Lines between are its output,
for the reader. The Linux form has bin/rilohost, bin/tracksim and
lib/libkestrovalin.so, and / for \\. Each command ("rilohost replay",
"tracksim", ...) has two or three examples; its --help ends with them.
"""
import re
import sys

PROMPT = "> "
STATUS_QUERY = "echo %ERRORLEVEL%"
FENCE = "```"

# Windows name -> Linux name of the package's files, in the order applied.
LINUX_NAMES = [
    ("bin\\Rilohost.exe", "bin/rilohost"),
    ("bin\\tracksim.exe", "bin/tracksim"),
    ("lib\\kestrovalin.dll", "lib/libkestrovalin.so"),
]
TOOLS = {"bin\\Rilohost.exe": "rilohost", "bin\\tracksim.exe": "tracksim"}
# Subcommands that have help of their own; any other first argument is an
# option or operand of the tool itself.
SUBCOMMANDS = {
    "rilohost": ["info", "replay", "listen", "compare", "inspect"],
    "tracksim": ["play", "convert"],
}
FEWEST, MOST = 2, 3


class Example:
    def __init__(self, line, number):
        self.line = line  # as written, Windows form
        self.number = number  # line number in QUICKSTART.md
        self.status = 0
        words = line.split()
        if not words or words[0] not in TOOLS:
            raise ValueError(f"QUICKSTART.md:{number}: an example must run a tool of the package: {line}")
        tool = TOOLS[words[0]]
        self.command = tool
        if len(words) > 1 and words[1] in SUBCOMMANDS[tool]:
            self.command = f"{tool} {words[1]}"

    def text(self, platform):
        """The command line as typed on `platform` ("linux" or "windows")."""
        if platform == "windows":
            return self.line
        line = self.line
        for windows, linux in LINUX_NAMES:
            line = line.replace(windows, linux)
        return line.replace("\\", "/")


def parse(path):
    examples = []
    in_block = False
    last = None  # the block's last example, waiting for its status
    expect_status = False
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if line.startswith(FENCE):
                in_block = not in_block
                last, expect_status = None, False
                continue
            if not in_block:
                continue
            if expect_status:
                if not re.fullmatch(r"\d+", line.strip()):
                    raise ValueError(f"QUICKSTART.md:{number}: '{STATUS_QUERY}' must be followed by the status")
                last.status = int(line)
                expect_status = False
                continue
            if not line.startswith(PROMPT):
                continue
            command = line[len(PROMPT):].strip()
            if command == STATUS_QUERY:
                if last is None:
                    raise ValueError(f"QUICKSTART.md:{number}: '{STATUS_QUERY}' follows no example")
                expect_status = True
                continue
            last = Example(command, number)
            examples.append(last)
    return examples


def by_command(examples):
    commands = {}
    for example in examples:
        commands.setdefault(example.command, []).append(example)
    for command, listed in commands.items():
        if not FEWEST <= len(listed) <= MOST:
            raise ValueError(
                f"QUICKSTART.md: '{command}' has {len(listed)} examples; its --help shows {FEWEST} to {MOST}")
    return commands


def help_text(examples, platform):
    """The examples as the end of a --help text."""
    out = ["Examples, typed in the folder the package was unpacked into (its QUICKSTART.md", "explains them):"]
    for example in examples:
        out.append("  " + example.text(platform))
        if example.status != 0:
            out.append(f"      exits with status {example.status}")
    return "\n".join(out) + "\n"


def header(quickstart, output, platform):
    commands = by_command(parse(quickstart))
    lines = [
        "#pragma once",
        "// Generated from QUICKSTART.md by cmake/quickstart_examples.py: the worked",
        "// examples at the end of each command's --help.",
        "",
        "namespace kestrovalin::command_line {",
        "",
        "struct HelpExamples {",
        '  const char* command;  // "rilohost replay"',
        "  const char* text;",
        "};",
        "",
        "inline constexpr HelpExamples kHelpExamples[] = {",
    ]
    for command in sorted(commands):
        text = help_text(commands[command], platform)
        if ")kv\"" in text:
            raise ValueError(f"QUICKSTART.md: an example of '{command}' holds the raw string's end")
        lines.append(f'    {{"{command}", R"kv({text})kv"}},')
    lines += ["};", "", "}  // namespace kestrovalin::command_line", ""]
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def main(argv):
    if len(argv) != 4 or argv[0] != "header" or argv[3] not in ("linux", "windows"):
        sys.stderr.write(__doc__)
        return 2
    try:
        header(argv[1], argv[2], argv[3])
    except (OSError, ValueError) as error:
        sys.stderr.write(f"quickstart_examples.py: {error}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
