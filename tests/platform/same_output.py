#!/usr/bin/env python3
"""Compares two runs of the program on copies of one inbound, for the check
of a Windows build against the POSIX one (windows_same_output.sh).

  run DIR
      Prints, for a run directory (its in/ and its log), what must be the
      same whatever the platform: the files left in the inbound with their
      bytes (the writing date and the SPLIT lines' time and serial masked,
      new packets by their bytes, not their names, which come from the
      time), and the log's text without time stamps, timer, rates, paths
      and the names of new and of unpacked packets (those not in the run
      directory's ../packets).
  messages BEFORE AFTER
      Every message of the packets in BEFORE is in exactly one packet of
      AFTER, byte for byte (a run without treatments); prints the count.
"""

import hashlib
import os
import re
import struct
import sys

HEADER_SIZE = 58
SPLIT_TIME = re.compile(rb"(\x01SPLIT: )\d\d \w{3} \d\d \d\d:\d\d:\d\d( @\d+/\d+ +)\d+")


def written(data):
    return len(data) >= HEADER_SIZE and struct.unpack_from("<H", data, 16)[0] == 0xAFFA


def masked(data):
    if written(data):
        data = data[:4] + bytes(12) + data[16:]
    return SPLIT_TIME.sub(rb"\1<time>\2<serial>", data)


def log_text(path, hide, arrived):
    with open(path, "rb") as f:
        lines = f.read().replace(b"\r\n", b"\n").split(b"\n")
    kept = []
    for line in lines:
        line = re.sub(rb"^(.) \d\d \w{3} \d\d:\d\d:\d\d ", rb"\1 ", line)
        # Packets unpacked from bundles are named by the time, as new ones are.
        line = re.sub(rb"\b[0-9a-f]{8}\.PKT\b",
                      lambda m: m.group(0) if m.group(0) in arrived else b"<unpacked>.PKT", line)
        line = re.sub(rb"Creating [0-9a-f]{8}\.PKT", b"Creating <new>.PKT", line)
        # A run of a second or more adds its rates, which depend on the machine.
        line = re.sub(rb" --> [0-9.]+ (msgs|KBytes)/sec$", b"", line)
        if b"Timer.:" in line or any(h in line for h in hide):
            continue
        kept.append(line)
    return b"\n".join(kept)


def describe(run):
    parts = []
    for name in os.listdir(os.path.join(run, "in")):
        with open(os.path.join(run, "in", name), "rb") as f:
            data = f.read()
        # New packets are named by the time they were written.
        shown = "<new>.PKT" if written(data) else name
        parts.append(f"{shown} {hashlib.sha256(masked(data)).hexdigest()}")
    parts.sort()
    hide = (run.encode(), run.replace("/", "\\").encode())
    # The names the inbound had before the run, where the caller kept them.
    originals = os.path.join(run, "..", "packets")
    arrived = {n.encode() for n in os.listdir(originals)} if os.path.isdir(originals) else set()
    parts.append("log " + hashlib.sha256(log_text(os.path.join(run, "log"), hide, arrived)).hexdigest())
    return "\n".join(parts)


def messages(directory):
    found = []
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            data = f.read()
        pos = HEADER_SIZE
        while pos + 2 <= len(data) and data[pos:pos + 2] != b"\0\0":
            field = pos + 34
            for _ in range(4):
                field = data.index(b"\0", field) + 1
            found.append(hashlib.sha256(data[pos:field]).digest())
            pos = field
    return sorted(found)


def main(argv):
    if len(argv) == 3 and argv[1] == "run":
        print(describe(argv[2]))
        return 0
    if len(argv) == 4 and argv[1] == "messages":
        before, after = messages(argv[2]), messages(argv[3])
        if before != after:
            print(f"{len(before)} messages before, {len(after)} after, "
                  f"{len(set(before) - set(after))} of them missing", file=sys.stderr)
            return 1
        print(len(before))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
