#!/usr/bin/env python3
"""The modules' include graph, floor by floor, read from the sources.

    include_floors.py [--root DIR] print          the drawing, as the README shows it
    include_floors.py [--root DIR] check README   exit 1 naming each include that runs up
                                                  or sideways, each source outside every
                                                  module, each include of the command-line
                                                  front outside a tool's command-line files,
                                                  and a README drawing that is not the one
                                                  the sources give

A module may include only modules on floors below its own. The floors are
declared here; the arrows are read from every `#include <kestrovalin/...>`
(and the quoted form) of the module's sources. The tests, benchmarks and
fuzz targets stand above every floor and may include any module.

The command-line front (the command_line module, and CLI11's <CLI/...>, whose
header alone costs seconds a file) is included only by a tool's command-line
files, named main.cpp, cli.cpp, command_line.cpp or *_options.cpp, and by no
header outside the front: the commands take plain option structs.
"""
import argparse
import os
import re
import sys

# Lowest first. A module is a folder of the tree (its sources) and an include
# prefix (<kestrovalin/PREFIX/...>, or one header of its own).
FLOORS = [
    ["protocol"],
    ["log", "camera", "interface", "version"],
    ["packet"],
    ["plugin", "host", "foundation"],
    ["capture", "report", "command_line"],
    ["rilohost", "tracksim", "wireshark"],
]

# The folders of the core and the host stand-in; every folder of tools/ is a
# module of that name too.
CORE_FOLDERS = {
    "protocol": "protocol",
    "log": "log",
    "camera": "camera",
    "interface": "include",
    "packet": "packet",
    "plugin": "plugin",
    "host": "host",
}
# Modules whose headers are not in a folder of their own name.
HEADERS = {"rilo_plugin.h": "interface", "version.h": "version"}
# Above every floor: they may include anything.
ABOVE = ["tests", "bench", "fuzz"]
# Folders of the tree that hold no module's sources.
NOT_SOURCES = ["build", "cmake", "samples", ".git", ".ci"]

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp", ".cc", ".in")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]kestrovalin/([^>"]+)[>"]')
CLI11_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](CLI/[^>"]+)[>"]')
FRONT = "command_line"
FRONT_FILES = re.compile(r"(^|/)(main|cli|command_line|\w+_options)\.cpp$")
FLOOR_OF = {module: floor for floor, modules in enumerate(FLOORS) for module in modules}


def module_folders(root):
    folders = dict(CORE_FOLDERS)
    tools = os.path.join(root, "tools")
    if os.path.isdir(tools):
        for name in sorted(os.listdir(tools)):
            if os.path.isdir(os.path.join(tools, name)):
                folders[name] = "tools/" + name
    return folders


def included_module(path, folders):
    """The module an include path names, or None for one of no module."""
    head = path.split("/", 1)[0]
    if "/" not in path:
        return HEADERS.get(path)
    if head == "testing":
        return "tests"
    known = head in folders or head in FLOOR_OF
    return head if known and head not in HEADERS.values() else None


def module_of_source(relative, folders):
    for module, folder in folders.items():
        if relative == folder or relative.startswith(folder + "/"):
            return module
    head = relative.split("/", 1)[0]
    return head if head in ABOVE else None


def read_graph(root):
    """(arrows, faults): arrows[module] = {included module: [(file, line), ...]}."""
    folders = module_folders(root)
    arrows = {module: {} for module in FLOOR_OF}
    faults = [f"{folder}/: the module {module} has no floor; give it one in FLOORS of cmake/include_floors.py"
              for module, folder in folders.items() if module not in FLOOR_OF]
    for folder, subfolders, files in os.walk(root):
        relative_folder = os.path.relpath(folder, root).replace(os.sep, "/")
        if relative_folder == ".":
            subfolders[:] = [s for s in subfolders if s not in NOT_SOURCES]
        subfolders.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            relative = name if relative_folder == "." else relative_folder + "/" + name
            module = module_of_source(relative, folders)
            if module is None:
                faults.append(f"{relative}: a source outside every module")
                continue
            if module not in FLOOR_OF and module not in ABOVE:
                continue  # a module without a floor, named once above
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as source:
                for number, text in enumerate(source, 1):
                    front = CLI11_INCLUDE.match(text)
                    if front and module != FRONT and module not in ABOVE and not FRONT_FILES.search(relative):
                        faults.append(f"{relative}:{number}: <{front.group(1)}> outside the command-line front; "
                                      "only a tool's main.cpp, cli.cpp, command_line.cpp and *_options.cpp include it")
                    match = INCLUDE.match(text)
                    if not match:
                        continue
                    target = included_module(match.group(1), folders)
                    where = f"{relative}:{number}"
                    if target is None:
                        faults.append(f"{where}: <kestrovalin/{match.group(1)}> belongs to no module")
                    elif target == module or module in ABOVE:
                        continue
                    elif target == FRONT and not FRONT_FILES.search(relative):
                        faults.append(f"{where}: {module} includes the command-line front outside its command-line "
                                      "files; only a tool's main.cpp, cli.cpp, command_line.cpp and *_options.cpp "
                                      "include it")
                    elif target not in FLOOR_OF and target not in ABOVE:
                        continue  # a module without a floor, named once above
                    elif target in ABOVE:
                        faults.append(f"{where}: {module} includes {target}, which only the tests may")
                    elif FLOOR_OF[target] >= FLOOR_OF[module]:
                        way = "up" if FLOOR_OF[target] > FLOOR_OF[module] else "sideways"
                        faults.append(f"{where}: {module} (floor {FLOOR_OF[module]}) includes {target} "
                                      f"(floor {FLOOR_OF[target]}): an include running {way}")
                    else:
                        arrows[module].setdefault(target, []).append(where)
    return arrows, faults


def drawing(arrows):
    width = max(len(module) for module in FLOOR_OF)
    lines = []
    for floor in reversed(range(len(FLOORS))):
        for i, module in enumerate(FLOORS[floor]):
            targets = sorted(arrows[module], key=lambda t: (-FLOOR_OF[t], t))
            label = f"floor {floor}" if i == 0 else ""
            shown = " ".join(targets) if targets else "(nothing of ours)"
            lines.append(f"{label:<8} {module:<{width}}  --> {shown}".rstrip())
    return "\n".join(lines) + "\n"


def readme_drawing(path):
    """The text between the README's two marker lines."""
    with open(path, encoding="utf-8") as readme:
        text = readme.read()
    begin, end = "<!-- include floors: begin -->\n```text\n", "```\n<!-- include floors: end -->"
    first = text.find(begin)
    last = text.find(end, first + 1)
    if first < 0 or last < 0:
        return None
    return text[first + len(begin):last]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("command", choices=["print", "check"])
    parser.add_argument("readme", nargs="?")
    options = parser.parse_args()
    arrows, faults = read_graph(options.root)
    if options.command == "print":
        sys.stdout.write(drawing(arrows))
        return 0
    if options.readme is None:
        parser.error("check needs the README")
    shown = readme_drawing(options.readme)
    if shown is None:
        faults.append(f"{options.readme}: no drawing between the marker lines \"<!-- include floors: begin -->\" "
                      "and \"<!-- include floors: end -->\"")
    elif shown != drawing(arrows):
        faults.append(f"{options.readme}: the drawing of the include floors is not the one the sources give; "
                      f"it should read:\n{drawing(arrows)}")
    for fault in faults:
        print(f"include_floors: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
