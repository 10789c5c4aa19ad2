#!/usr/bin/env python3
"""Builds a binary message catalogue from its text form.

Text form: comment lines start with '#'; "slots N" gives the number of
slots; every other line is "<slot> <text>", the text in UTF-8.

Binary form, little-endian: u32 total size, u32 build stamp, then one u32
per slot holding the offset of the slot's text counted from the slot itself,
then the texts in slot order, UTF-16LE, each ending with a 0 unit.

With --check-sources DIR it builds nothing: it reads every C++ source under
DIR for declarations "CodedMessage kName{code, slot}" and fails, naming the
place, unless each quotes its slot's text exactly in a // "..." comment on
its own line or the line above; on success it writes the output file as a
stamp. The build runs it before compiling the core, so a slot number and the
catalogue cannot drift apart.
"""
import argparse
import os
import re
import struct
import sys

DECLARATION = re.compile(r"\bCodedMessage\s+(\w+)\s*=?\s*\{\s*(0[xX][0-9a-fA-F]+|\d+)\s*,\s*(\d+)\s*\}")
QUOTED = re.compile(r'//\s*"(.*)"\s*$')
SOURCE_ENDINGS = (".h", ".cpp", ".c")


def parse(path):
    slots = None
    texts = {}
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            head, _, text = line.partition(" ")
            where = f"{path}:{number}"
            if head == "slots":
                slots = int(text)
                continue
            if not head.isdigit():
                sys.exit(f"{where}: expected '<slot> <text>'")
            slot = int(head)
            if slot in texts:
                sys.exit(f"{where}: slot {slot} given twice")
            if "\0" in text:
                sys.exit(f"{where}: a text cannot hold a NUL")
            texts[slot] = text
    if slots is None:
        sys.exit(f"{path}: no 'slots' line")
    beyond = [slot for slot in texts if slot >= slots]
    if beyond:
        sys.exit(f"{path}: slot {beyond[0]} beyond the {slots} slots")
    return slots, texts


def build(slots, texts, stamp):
    table_end = 8 + 4 * slots
    table = []
    body = bytearray()
    for slot in range(slots):
        start = table_end + len(body)
        table.append(start - (8 + 4 * slot))
        body += texts.get(slot, "").encode("utf-16-le") + b"\0\0"
    total = table_end + len(body)
    return struct.pack(f"<II{slots}I", total, stamp, *table) + bytes(body)


def quoted_text(lines, index, end):
    """The text quoted in the comment after the declaration, or on the comment
    line just above it; None when neither quotes one."""
    found = QUOTED.search(lines[index][end:])
    if not found and index > 0 and lines[index - 1].lstrip().startswith("//"):
        found = QUOTED.search(lines[index - 1])
    return found.group(1) if found else None


def check_sources(root, slots, texts):
    problems = []
    codes = {}
    for folder, subfolders, files in os.walk(root):
        subfolders.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as source:
                lines = source.read().split("\n")
            for index, line in enumerate(lines):
                for found in DECLARATION.finditer(line):
                    where = f"{path}:{index + 1}"
                    name_, code, slot = found.group(1), int(found.group(2), 0), int(found.group(3))
                    quoted = quoted_text(lines, index, found.end())
                    if slot >= slots:
                        problems.append(f"{where}: {name_} names slot {slot}, beyond the {slots} slots")
                    elif not texts.get(slot):
                        problems.append(f"{where}: {name_} names slot {slot}, which holds no text")
                    elif quoted is None:
                        problems.append(f'{where}: {name_} must quote the text of slot {slot}: // "{texts[slot]}"')
                    elif quoted != texts[slot]:
                        problems.append(f'{where}: {name_} quotes "{quoted}" but slot {slot} holds "{texts[slot]}"')
                    earlier = codes.setdefault(code, (slot, where))
                    if earlier[0] != slot:
                        problems.append(f"{where}: code {code:#x} is paired with slot {slot} here "
                                        f"and with slot {earlier[0]} at {earlier[1]}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--stamp", type=int)
    parser.add_argument("--check-sources", metavar="DIR")
    parser.add_argument("input")
    parser.add_argument("output")
    arguments = parser.parse_args()
    slots, texts = parse(arguments.input)
    if arguments.check_sources:
        # No stamp survives a failed check, so the next build checks again.
        if os.path.exists(arguments.output):
            os.remove(arguments.output)
        problems = check_sources(arguments.check_sources, slots, texts)
        if problems:
            sys.exit("\n".join(problems + [f"(the texts are in {arguments.input})"]))
        with open(arguments.output, "w") as output:
            output.write("checked\n")
        return
    if arguments.stamp is None:
        parser.error("--stamp is needed to build a catalogue")
    with open(arguments.output, "wb") as output:
        output.write(build(slots, texts, arguments.stamp))


if __name__ == "__main__":
    main()
