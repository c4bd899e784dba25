"""Readers of the message bases tossers write, for the integration tests.

A base is a directory. In it, an area is one of:
  a directory of *.msg files (FTS-0001 stored messages, one per file),
  TAG.jhr with TAG.jdt (JAM), or
  TAG.sqd with TAG.sqi (Squish).
Every stored message becomes a StoredMessage whose text starts with the
kludge lines the format keeps apart (JAM subfields, Squish control info),
one per line ending in CR, so that every format reads like a *.msg text.
What a tosser stamps at toss time (arrival dates) is left out.
"""

import os
import struct


class BaseError(Exception):
    pass


class StoredMessage:
    def __init__(self, area, path, from_name, to_name, subject, date, numbers, text,
                 kludges_apart=False):
        self.area = area
        # JAM and Squish keep every kludge line apart from the text, wherever
        # it stood: whether it was in the kludge head is lost.
        self.kludges_apart = kludges_apart
        self.path = path
        self.from_name = from_name
        self.to_name = to_name
        self.subject = subject
        self.date = date
        self.numbers = numbers
        self.text = text

    def echomail(self):
        return self.area != "NETMAIL"

    def fields(self):
        return (self.from_name, self.to_name, self.subject, self.date, self.numbers, self.text)

    def pairing_key(self):
        return (self.from_name, self.to_name, self.date, self.numbers)

    def __repr__(self):
        return f"{self.path} [{self.date!r} {self.from_name!r} {self.subject!r}]"


def zero_ended(data):
    return data.split(b"\0", 1)[0]


# ---- *.msg ------------------------------------------------------------------


def read_msg_area(area, directory, arrival_stamp):
    """`arrival_stamp`: header words 8 and 9 hold the toss time (the Opus
    form, with the written date in words 6 and 7), not zones."""
    messages = []
    names = sorted((n for n in os.listdir(directory) if n.lower().endswith(".msg")),
                   key=lambda n: int(n[:-4]) if n[:-4].isdigit() else n)
    for name in names:
        path = os.path.join(directory, name)
        with open(path, "rb") as f:
            data = f.read()
        if len(data) < 190:
            raise BaseError(f"{path}: shorter than a *.msg header")
        # times read, nodes, cost, nets, zones, points, reply links, flags
        numbers = struct.unpack("<13H", data[164:190])
        if arrival_stamp:
            numbers = numbers[:8] + numbers[10:]
        messages.append(StoredMessage(
            area, path, zero_ended(data[0:36]), zero_ended(data[36:72]),
            zero_ended(data[72:144]), zero_ended(data[144:164]), numbers,
            zero_ended(data[190:])))
    return messages


# ---- JAM --------------------------------------------------------------------

JAM_HEADER_SIZE = 1024
JAM_MESSAGE_HEADER = struct.Struct("<4sHHI" + "I" * 16)
JAM_DELETED = 0x80000000
# Subfields kept as kludge lines, by their JAM id.
JAM_KLUDGES = {4: b"MSGID: ", 5: b"REPLY: ", 7: b"PID: ", 2000: b"", 2003: b"FLAGS ",
               2004: b"TZUTC: "}


def read_jam_area(area, stem):
    with open(stem + ".jhr", "rb") as f:
        headers = f.read()
    with open(stem + ".jdt", "rb") as f:
        texts = f.read()
    if headers[:4] != b"JAM\0":
        raise BaseError(f"{stem}.jhr: no JAM signature")
    messages = []
    pos = JAM_HEADER_SIZE
    while pos < len(headers):
        if len(headers) - pos < JAM_MESSAGE_HEADER.size:
            raise BaseError(f"{stem}.jhr: a header cut short at {pos}")
        (signature, _revision, _reserved, sub_len, _times_read, _msgid_crc, _reply_crc,
         reply_to, reply_first, reply_next, written, _received, _processed, number,
         attribute, attribute2, text_offset, text_length, _password_crc,
         cost) = JAM_MESSAGE_HEADER.unpack_from(headers, pos)
        if signature != b"JAM\0":
            raise BaseError(f"{stem}.jhr: no header signature at {pos}")
        fields = {}
        kludges = []
        at, end = pos + JAM_MESSAGE_HEADER.size, pos + JAM_MESSAGE_HEADER.size + sub_len
        while at < end:
            kind, length = struct.unpack_from("<H2xI", headers, at)
            data = headers[at + 8:at + 8 + length]
            at += 8 + length
            if kind in JAM_KLUDGES:
                kludges.append(b"\x01" + JAM_KLUDGES[kind] + data + b"\r")
            elif kind == 2001:
                kludges.append(b"SEEN-BY: " + data + b"\r")
            elif kind == 2002:
                kludges.append(b"\x01PATH: " + data + b"\r")
            else:
                fields.setdefault(kind, []).append(data)
        pos = end
        if attribute & JAM_DELETED:
            continue
        head = b"".join(k for k in kludges if k[:1] == b"\x01" and not k.startswith(b"\x01PATH"))
        tail = b"".join(k for k in kludges if k[:1] != b"\x01" or k.startswith(b"\x01PATH"))
        text = head + texts[text_offset:text_offset + text_length] + tail
        one = lambda kind: b"".join(fields.get(kind, [])[:1])
        numbers = (reply_to, reply_first, reply_next, attribute, attribute2, cost,
                   one(0), one(1), tuple(sorted((k, v) for k, vs in fields.items()
                                                 for v in vs if k not in (0, 1, 2, 3, 6))))
        messages.append(StoredMessage(area, f"{stem}.jhr#{number}", one(2), one(3), one(6),
                                      b"%d" % written, numbers, zero_ended(text), True))
    return messages


# ---- Squish -----------------------------------------------------------------

SQUISH_FRAME = struct.Struct("<IIIIIIHH")
SQUISH_FRAME_ID = 0xAFAE4453
SQUISH_XMSG = struct.Struct("<I36s36s72s4H4HII h I 9I I 20s".replace(" ", ""))


def read_squish_area(area, stem):
    with open(stem + ".sqd", "rb") as f:
        data = f.read()
    with open(stem + ".sqi", "rb") as f:
        index = f.read()
    messages = []
    for i in range(0, len(index) - len(index) % 12, 12):
        offset, umsgid, _hash = struct.unpack_from("<III", index, i)
        if offset == 0:
            continue
        (frame_id, _next, _prev, _frame_length, msg_length, control_length, frame_type,
         _rsvd) = SQUISH_FRAME.unpack_from(data, offset)
        if frame_id != SQUISH_FRAME_ID or frame_type != 0:
            raise BaseError(f"{stem}.sqd: no message frame at {offset}")
        at = offset + SQUISH_FRAME.size
        x = SQUISH_XMSG.unpack_from(data, at)
        attribute, from_name, to_name, subject = x[0], x[1], x[2], x[3]
        orig, dest = x[4:8], x[8:12]
        written, _arrived, utc_offset, reply_to = x[12], x[13], x[14], x[15]
        replies, date = x[16:25], x[26]
        control = data[at + SQUISH_XMSG.size:at + SQUISH_XMSG.size + control_length]
        body = data[at + SQUISH_XMSG.size + control_length:at + msg_length]
        kludges = b"".join(b"\x01" + k + b"\r" for k in zero_ended(control).split(b"\x01") if k)
        numbers = (attribute, orig, dest, written, utc_offset, reply_to, replies)
        messages.append(StoredMessage(area, f"{stem}.sqd#{umsgid}", zero_ended(from_name),
                                      zero_ended(to_name), zero_ended(subject),
                                      zero_ended(date), numbers, kludges + zero_ended(body),
                                      True))
    return messages


def read_base(base, arrival_stamp=False):
    """{area: [StoredMessage]} for every area under `base`."""
    areas = {}
    for name in sorted(os.listdir(base)):
        path = os.path.join(base, name)
        stem, extension = os.path.splitext(path)
        if os.path.isdir(path):
            areas[name] = read_msg_area(name, path, arrival_stamp)
        elif extension == ".jhr":
            areas[os.path.basename(stem)] = read_jam_area(os.path.basename(stem), stem)
        elif extension == ".sqd":
            areas[os.path.basename(stem)] = read_squish_area(os.path.basename(stem), stem)
    return areas
