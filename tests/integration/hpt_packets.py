#!/usr/bin/env python3
"""Packets for the hpt integration test (hpt_test.sh).

  overlong LIKE OUT AREA
      A packet with the header of packet LIKE (its sender, receiver and
      password): a message to AREA, one whose subject is 72 bytes (one over
      what tossers read), and one more message. Prints the file offset of
      the overlong message.
  link DIR PASSWORD
      The packets of DIR with this packet password, one name a line.
  areas DIR LIKE AREAS PER_PACKET
      AREAS echo areas (MANY.0001 ...), one message each, in packets of
      PER_PACKET messages with the header of LIKE. Prints the area tags.
"""

import os
import struct
import sys

HEADER_SIZE = 58


def message(header, area, subject, serial):
    orig_node, dest_node = struct.unpack_from("<HH", header, 0)
    orig_net, dest_net = struct.unpack_from("<HH", header, 20)
    orig_zone = struct.unpack_from("<H", header, 34)[0]
    text = (f"AREA:{area}\r\x01MSGID: {orig_zone}:{orig_net}/{orig_node} {serial:08x}\r"
            f"Message {serial} of a test packet.\r--- \r * Origin: a test "
            f"({orig_zone}:{orig_net}/{orig_node})\rSEEN-BY: {orig_net}/{orig_node}\r"
            f"\x01PATH: {orig_net}/{orig_node}\r").encode()
    fixed = struct.pack("<7H", 2, orig_node, dest_node, orig_net, dest_net, 0, 0)
    date = b"17 Dec 26  09:00:%02d\0" % (serial % 60)
    return fixed + date + b"All\0Test Writer\0" + subject + b"\0" + text + b"\0"


def write(path, header, messages):
    with open(path, "wb") as f:
        f.write(header + b"".join(messages) + b"\0\0")


def main(argv):
    if len(argv) == 5 and argv[1] == "overlong":
        with open(argv[2], "rb") as f:
            header = f.read(HEADER_SIZE)
        area = argv[4]
        first = message(header, area, b"Before the long one", 0x7001)
        write(argv[3], header, [first, message(header, area, b"L" * 72, 0x7002),
                                message(header, area, b"After the long one", 0x7003)])
        print(HEADER_SIZE + len(first))
        return 0
    if len(argv) == 4 and argv[1] == "link":
        for name in sorted(os.listdir(argv[2])):
            with open(os.path.join(argv[2], name), "rb") as f:
                if f.read(HEADER_SIZE)[26:34].rstrip(b"\0") == argv[3].encode():
                    print(name)
        return 0
    if len(argv) == 6 and argv[1] == "areas":
        with open(argv[3], "rb") as f:
            header = f.read(HEADER_SIZE)
        count, per_packet = int(argv[4]), int(argv[5])
        tags = [f"MANY.{i:04d}" for i in range(1, count + 1)]
        for start in range(0, count, per_packet):
            write(os.path.join(argv[2], f"{0x10000000 + start:08x}.pkt"), header,
                  [message(header, tag, b"One of many areas", 0x10000 + start + i)
                   for i, tag in enumerate(tags[start:start + per_packet])])
        print(" ".join(tags))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
