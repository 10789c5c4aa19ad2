#!/usr/bin/env python3
"""Builds a binary message catalogue from its text form.

Text form: comment lines start with '#'; "slots N" gives the number of
slots; every other line is "<slot> <text>", the text in UTF-8.

Binary form, little-endian: u32 total size, u32 build stamp, then one u32
per slot holding the offset of the slot's text counted from the slot itself,
then the texts in slot order, UTF-16LE, each ending with a 0 unit.
"""
import argparse
import struct
import sys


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


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--stamp", type=int, required=True)
    parser.add_argument("input")
    parser.add_argument("output")
    arguments = parser.parse_args()
    slots, texts = parse(arguments.input)
    with open(arguments.output, "wb") as output:
        output.write(build(slots, texts, arguments.stamp))


if __name__ == "__main__":
    main()
