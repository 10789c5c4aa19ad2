#!/usr/bin/env python3
"""Fails when a unit under core/ includes a layer above its own.

The layers, lowest first; a unit may include its own layer and those below.
The host's header include/qelfs.h stands beside the mount back end, the only
layer that speaks to the host. Usage: check_layers.py ROOT (the source tree).
"""
import os
import re
import sys

# (name, folders), lowest first.
LAYERS = [
    ("common", ["core/common/"]),
    ("file", ["core/file/", "core/include/file/"]),
    ("xml", ["core/xml/"]),
    ("HTTP transport", ["core/network/curl_client/"]),
    ("storage", ["core/network/storage/"]),
    ("mount back end", ["core/network/storage/backend/", "include/"]),
]

# The layout's own exceptions: unit -> the folders it may reach above itself.
EXCEPTIONS = {
    # Runs at load time, before anything else, and so sets up every layer.
    "core/common/load_time_init.cpp": ["core/"],
    # The message catalogue and the resources read the library's own archive,
    # and the language files that pick a catalogue, through the file layer.
    "core/common/resources.h": ["core/file/", "core/include/file/"],
    "core/common/resources.cpp": ["core/file/", "core/include/file/"],
    "core/common/i18n.cpp": ["core/file/", "core/include/file/"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_ENDINGS = (".h", ".cpp", ".c")


def layer_of(path):
    """The index of the deepest matching folder's layer; None when none."""
    best = None
    for index, (_, folders) in enumerate(LAYERS):
        for folder in folders:
            if path.startswith(folder) and (best is None or len(folder) > best[1]):
                best = (index, len(folder))
    return None if best is None else best[0]


def resolve(root, unit, included):
    """The included file relative to the root, as the compiler would find it
    with the root, include/ and core/include/ on the include path."""
    beside = os.path.normpath(os.path.join(os.path.dirname(unit), included))
    for candidate in (beside, included, "include/" + included, "core/include/" + included):
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def check(root):
    problems = []
    units = 0
    for folder, subfolders, files in os.walk(os.path.join(root, "core")):
        subfolders.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            unit = os.path.relpath(os.path.join(folder, name), root)
            own = layer_of(unit)
            units += 1
            with open(os.path.join(root, unit), encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = resolve(root, unit, match.group(1))
                    if target is None:
                        continue  # a system or dependency header in quotes
                    where = f"{unit}:{number}"
                    if own is None:
                        problems.append(f"{where}: {unit} is in no layer; name its folder in LAYERS")
                        break
                    theirs = layer_of(target)
                    if theirs is None:
                        problems.append(f"{where}: includes {target}, which is in no layer")
                    elif theirs > own and not any(target.startswith(f) for f in EXCEPTIONS.get(unit, [])):
                        problems.append(f"{where}: includes {target}: the {LAYERS[theirs][0]} layer "
                                        f"is above the {LAYERS[own][0]} layer")
    if units == 0:
        problems.append(f"{root}: no sources under core/")
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    problems = check(sys.argv[1])
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
