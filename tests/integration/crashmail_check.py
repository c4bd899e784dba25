#!/usr/bin/env python3
"""Checks for the tosser integration tests (crashmail_test.sh, hpt_test.sh).

  packets MODE SPLITSIZE INBOUND_COPY OUTPUT_DIR
      The sorter's output against its input: one new packet per group of
      sender, receiver and password, the handled marker, areas in order,
      every message there (byte for byte where the treatment is known).
  compare MODE SPLITSIZE BASE_A BASE_B AKAS [STAMPED]
      Two message bases (*.msg, JAM or Squish areas, see message_bases.py),
      A tossed from the original packets and B from the sorter's output:
      every area holds the same messages, as the treatments of MODE change
      them. AKAS are the comma-separated addresses the packets went to
      (zone:net/node.point). STAMPED: the *.msg headers hold the toss time
      (the written and arrival dates in place of zones and points).

MODE is a '+'-joined set of plain, delre, makeano and split.
Exits 1 with the reasons on standard error when a check fails.
"""

import os
import re
import struct
import sys

from message_bases import BaseError, read_base

HEADER_SIZE = 58
HANDLED_MARKER = 0xAFFA
CRLF = b"\r\n"


class CheckFailed(Exception):
    pass


def fail(message):
    raise CheckFailed(message)


def short(data, limit=160):
    text = repr(bytes(data))
    return text if len(text) <= limit else text[:limit] + "..."


# ---- The treatments, as a tosser sees their result ------------------------


def strip_re(subject):
    """One leading reply marker and the blanks behind it, or None."""
    if len(subject) <= 2 or subject[0:1] != b"R" or subject[1:2] not in (b"E", b"e"):
        return None
    if subject[2:3] == b"^":
        colon = subject.find(b":", 3)
        if colon < 0:
            return None
        m = colon + 1
    elif subject[2:3] == b":":
        m = 3
    else:
        return None
    while m < len(subject) and subject[m:m + 1] == b" ":
        m += 1
    return subject[m:]


def kludge_head_end(text, start):
    """End of the kludge block that begins at `start`."""
    k = start
    while k < len(text) and text[k] == 0x01:
        while k < len(text) and text[k] not in CRLF:
            k += 1
        k += 1
        if k < len(text) and text[k] in CRLF:
            k += 1
    return min(k, len(text))


def base_head_end(text, echomail):
    """Kludge head of a text in the message base: the tosser has taken the
    area line away, so an echomail head starts behind any line ends."""
    k = 0
    if echomail:
        while k < len(text) and text[k] in CRLF:
            k += 1
    return kludge_head_end(text, k)


def delete_kludge_line(head, name):
    at = head.find(b"\x01" + name)
    if at < 0:
        return head
    y = at
    while y < len(head) and head[y] not in CRLF:
        y += 1
    while y < len(head) and head[y] in CRLF:
        y += 1
    return head[:at] + head[y:]


def clean_head(head):
    return delete_kludge_line(delete_kludge_line(head, b"PID"), b"TID")


def later_part_head(head):
    return delete_kludge_line(delete_kludge_line(head, b"MSGID"), b"EID")


def closing_start(text, body_start):
    """Start of the closing block: tear line, origin, SEEN-BY and trailing
    kludges, as the splitter finds it. `text` has no zero byte."""
    end = len(text)
    candidate = None
    run = None
    i = end - 1
    while i >= body_start:
        c = text[i]
        if c == 0x01:
            candidate = i
            i -= 1
        elif c == ord("-"):
            if i - 2 >= body_start and text[i - 1] == ord("-") and text[i - 2] == ord("-"):
                run = i - 2
                break
            i -= 1
            while i >= body_start and text[i] == ord("-"):
                i -= 1
        else:
            i -= 1
    fallback = candidate if candidate is not None else end
    if run is None or run == 0 or text[run - 1] not in CRLF:
        return fallback
    j = run + 3
    while j < end and text[j] not in CRLF:
        j += 1
    if j >= end:
        return fallback
    while j < end and text[j] in CRLF:
        j += 1
    if j == candidate or text[j:j + 10] == b" * Origin:" or text[j:j + 8] == b"SEEN-BY:":
        return run
    return fallback


def part_subject(subject, k, m):
    if m < 10:
        return b"[%d of %d] " % (k, m) + subject[:62]
    return b"[%02d of %d] " % (k, m) + subject[:60]


PART_SUBJECT = re.compile(rb"^\[(\d{1,2}) of (\d{1,2})\] (.*)$", re.S)
SPLIT_LINE = re.compile(
    rb"^\x01SPLIT: \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d "
    rb"\d\d:\d\d:\d\d @(\d+)/(\d+) +(\d+) (\d\d)/(\d\d) \+{11}\r$")


# ---- Packets ---------------------------------------------------------------


def sort_order(name):
    return (name.upper().encode(), name.encode())


def packet_names(directory):
    return sorted((n for n in os.listdir(directory)
                   if n.upper().endswith(".PKT") and os.path.isfile(os.path.join(directory, n))),
                  key=sort_order)


class Packet:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if len(data) < HEADER_SIZE:
            fail(f"{path}: shorter than a packet header")
        self.path = path
        self.header = data[:HEADER_SIZE]
        fields = struct.unpack("<12H", data[:24])
        (self.orig_node, self.dest_node, self.year, self.month, self.day, self.hour,
         self.minute, self.second, self.baud, self.type, self.orig_net, self.dest_net) = fields
        self.orig_zone, self.dest_zone, self.orig_point, self.dest_point = \
            struct.unpack("<4H", data[46:54])
        self.password = data[26:34].split(b"\0", 1)[0]
        self.messages = []
        pos = HEADER_SIZE
        while True:
            if len(data) - pos < 2:
                fail(f"{path}: no terminator")
            (kind,) = struct.unpack("<H", data[pos:pos + 2])
            if kind == 0:
                self.terminated_exactly = pos + 2 == len(data)
                break
            if kind != 2 or len(data) - pos < 34:
                fail(f"{path}: damaged at offset {pos}")
            field = pos + 34
            for _ in range(4):
                zero = data.find(b"\0", field)
                if zero < 0:
                    fail(f"{path}: message at offset {pos} has no end")
                field = zero + 1
            self.messages.append(data[pos:field])
            pos = field

    def key(self):
        return (self.orig_zone, self.orig_net, self.orig_node, self.orig_point,
                self.dest_zone, self.dest_net, self.dest_node, self.dest_point,
                self.password)

    def route(self):
        return "%d:%d/%d.%d --> %d:%d/%d.%d" % self.key()[:8]


def split_message(raw):
    """(prefix, subject, text) of one packed message, zero bytes dropped."""
    to_end = raw.index(b"\0", 34)
    from_end = raw.index(b"\0", to_end + 1)
    subject_end = raw.index(b"\0", from_end + 1)
    return raw[:from_end + 1], raw[from_end + 1:subject_end], raw[subject_end + 1:-1]


def area_key(raw):
    _, _, text = split_message(raw)
    if not text.startswith(b"AREA:"):
        return b"*NETMAIL"
    end = 5
    while end < len(text) and text[end] > 32:
        end += 1
    return text[5:end][:255]


def packet_head_end(text):
    if text.startswith(b"AREA:"):
        k = 5
        while k < len(text) and text[k] > 32:
            k += 1
        if k >= len(text):
            return len(text)
        k += 1
        while k < len(text) and text[k] in CRLF:
            k += 1
        return kludge_head_end(text, k)
    return kludge_head_end(text, 0)


def treat_packed(raw, modes):
    """The message as the sorter writes it when it is not split."""
    prefix, subject, text = split_message(raw)
    changed = False
    if "delre" in modes:
        stripped = strip_re(subject)
        if stripped is not None:
            subject, changed = stripped, True
    if "makeano" in modes:
        k = packet_head_end(text)
        text, changed = clean_head(text[:k]) + text[k:], True
    if not changed:
        return raw
    return prefix + subject + b"\0" + text + b"\0"


def check_packets(modes, split_size, inbound, output):
    inputs = [Packet(os.path.join(inbound, n)) for n in packet_names(inbound)]
    names = sorted(os.listdir(output))
    stray = [n for n in names if not re.fullmatch(r"[0-9a-f]{8}\.PKT", n)]
    if stray:
        fail(f"{output}: files left beside the new packets: {stray}")
    outputs = [Packet(os.path.join(output, n)) for n in names]

    groups = {}
    for p in inputs:
        groups.setdefault(p.key(), []).append(p)
    by_key = {}
    for p in outputs:
        name = os.path.basename(p.path)
        if p.key() in by_key:
            fail(f"two new packets for one group {p.route()}: {name}")
        by_key[p.key()] = p
        if p.baud != HANDLED_MARKER:
            fail(f"{name}: baud field {p.baud:#06x}, not the handled marker")
        if not p.terminated_exactly:
            fail(f"{name}: bytes after the terminator")
        if not (0 <= p.month <= 11 and 1 <= p.day <= 31 and p.year >= 2000):
            fail(f"{name}: date fields {p.year}-{p.month}-{p.day} out of range")
    if set(by_key) != set(groups):
        fail(f"groups {sorted(groups)} in, new packets for {sorted(by_key)}")

    for key, members in groups.items():
        out = by_key[key]
        name = os.path.basename(out.path)
        first = members[0].header
        # Date, time and baud are the writer's own; everything else is the
        # first packet's header.
        if out.header[:4] != first[:4] or out.header[18:] != first[18:]:
            fail(f"{name}: header differs from {os.path.basename(members[0].path)} "
                 f"beyond date, time and baud")
        keys = [area_key(m).upper() for m in out.messages]
        if keys != sorted(keys):
            fail(f"{name}: areas out of order: {keys}")
        received = [m for p in members for m in p.messages]
        if "split" not in modes:
            expected = sorted((treat_packed(m, modes) for m in received),
                              key=lambda m: area_key(m).upper())
            if out.messages != expected:
                for i, (got, want) in enumerate(zip(out.messages, expected)):
                    if got != want:
                        fail(f"{name}: message {i} is {short(got)}, expected {short(want)}")
                fail(f"{name}: {len(out.messages)} messages, expected {len(expected)}")
            continue
        # Splitting: the short messages are there as for the other
        # treatments, the others are replaced by their parts.
        remaining = list(out.messages)
        for m in received:
            if len(split_message(m)[2]) + 1 >= split_size:
                continue
            want = treat_packed(m, modes)
            if want not in remaining:
                fail(f"{name}: unsplit message missing: {short(want)}")
            remaining.remove(want)
        long_ones = sum(1 for m in received if len(split_message(m)[2]) + 1 >= split_size)
        for m in remaining:
            _, subject, text = split_message(m)
            if not PART_SUBJECT.match(subject) or b"\x01SPLIT: " not in text:
                fail(f"{name}: unexpected message {short(m)}")
        if long_ones and len(remaining) < long_ones:
            fail(f"{name}: {long_ones} long messages but only {len(remaining)} parts")
    print(f"  sorter: {len(inputs)} packets in {len(groups)} groups -> "
          f"{len(outputs)} new packets, "
          f"{sum(len(p.messages) for p in inputs)} -> "
          f"{sum(len(p.messages) for p in outputs)} messages")


# ---- Message bases ---------------------------------------------------------


def treat_stored(msg, modes):
    """(subject, text) that B must hold where A holds `msg`."""
    subject, text = msg.subject, msg.text
    if "delre" in modes:
        stripped = strip_re(subject)
        if stripped is not None:
            subject = stripped
    if "makeano" in modes:
        k = base_head_end(text, msg.echomail())
        text = clean_head(text[:k]) + text[k:]
    return subject, text


def without_pid_tid(fields):
    lines = re.split(rb"(?<=\r)", fields[-1])
    text = b"".join(line for line in lines if not line.startswith((b"\x01PID:", b"\x01TID:")))
    return tuple(fields[:-1]) + (text,)


def describe_difference(a_fields, b_fields):
    names = ["from", "to", "subject", "date", "header numbers", "text"]
    for name, a, b in zip(names, a_fields, b_fields):
        if a != b:
            if isinstance(a, bytes):
                at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]),
                          min(len(a), len(b)))
                return f"{name} differs at byte {at}: {short(a[max(0, at - 40):at + 80])} " \
                       f"vs {short(b[max(0, at - 40):at + 80])}"
            return f"{name} differs: {a} vs {b}"
    return "no difference"


class SplitChecker:
    def __init__(self, split_size, akas):
        self.split_size = split_size
        self.destinations = {(a[1], a[2]) for a in akas}
        self.serials = set()
        self.split_messages = 0
        self.parts = 0

    def check(self, expected_subject, expected_text, original, parts):
        """`parts` are the B messages that carry the pairing key of
        `original` and a [k of m] subject."""
        where = repr(original)
        if not parts:
            fail(f"{where}: long message not split")
        numbers = []
        for p in parts:
            match = PART_SUBJECT.match(p.subject)
            numbers.append((int(match.group(1)), int(match.group(2)), p))
        m = numbers[0][1]
        numbers.sort(key=lambda x: x[0])
        if [(k, mm) for k, mm, _ in numbers] != [(k, m) for k in range(1, m + 1)]:
            fail(f"{where}: parts {[(k, mm) for k, mm, _ in numbers]}, expected 1..{m} of {m}")
        head_end = base_head_end(expected_text, original.echomail())
        head = expected_text[:head_end]
        close_at = closing_start(expected_text, head_end)
        body, close = expected_text[head_end:close_at], expected_text[close_at:]
        serial = None
        slices = []
        for k, _, part in numbers:
            pwhere = repr(part)
            if part.subject != part_subject(expected_subject, k, m):
                fail(f"{pwhere}: subject {part.subject!r}, expected "
                     f"{part_subject(expected_subject, k, m)!r}")
            text = part.text
            k_end = base_head_end(text, part.echomail())
            at = text.rfind(b"\x01SPLIT: ", 0, k_end)
            if at < 0:
                fail(f"{pwhere}: no SPLIT kludge in its kludge head: {short(text[:k_end])}")
            line = text[at:at + 64]
            found = SPLIT_LINE.match(line)
            if not found or len(line) != 64:
                fail(f"{pwhere}: malformed SPLIT line {line!r}")
            if (int(found.group(5)), int(found.group(6))) != (k, m):
                fail(f"{pwhere}: SPLIT line says {found.group(5)}/{found.group(6)}, "
                     f"part {k} of {m}")
            # The packet's destination; the tosser keeps it in the stored
            # header of netmail only.
            named = (int(found.group(2)), int(found.group(3)))
            stored_destination = (original.numbers[5], original.numbers[1])
            if named not in self.destinations or (
                    not original.echomail() and named != stored_destination):
                fail(f"{pwhere}: SPLIT line names {named[0]}/{named[1]}, "
                     f"not the packet's destination net/node")
            if serial is None:
                serial = found.group(4)
                if serial in self.serials:
                    fail(f"{pwhere}: split serial {serial} used twice")
                self.serials.add(serial)
            elif found.group(4) != serial:
                fail(f"{pwhere}: split serial {found.group(4)}, part 1 had {serial}")
            want_head = head if k == 1 else later_part_head(head)
            if text[:at] != want_head:
                fail(f"{pwhere}: head {short(text[:at])}, expected {short(want_head)}")
            if not text.endswith(close):
                fail(f"{pwhere}: does not end with the closing lines {short(close)}")
            piece = text[at + 64:len(text) - len(close)]
            if k < m and not piece:
                fail(f"{pwhere}: empty slice")
            # The tosser's own lines add little; a part far above the split
            # size would mean the cut was not made.
            if len(text) > self.split_size + 300:
                fail(f"{pwhere}: {len(text)} bytes, above the split size {self.split_size}")
            slices.append(piece)
        joined = b"".join(slices)
        if len(joined) != len(body):
            fail(f"{where}: the parts hold {len(joined)} body bytes, the message {len(body)}")
        for i, (a, b) in enumerate(zip(body, joined)):
            # A cut inside a line turns one blank into a line end.
            if a != b and not (a == 0x20 and b == 0x0D):
                around = slice(max(0, i - 30), i + 30)
                fail(f"{where}: parts differ from the body at byte {i}: "
                     f"{short(body[around])} vs {short(joined[around])}")
        self.split_messages += 1
        self.parts += m


def parse_akas(text):
    akas = []
    for item in text.split(","):
        found = re.fullmatch(r"(\d+):(\d+)/(\d+)(?:\.(\d+))?", item.strip())
        if not found:
            fail(f"bad address {item!r}")
        akas.append(tuple(int(x or 0) for x in found.groups()))
    return akas


def compare_bases(modes, split_size, base_a, base_b, akas, stamped=False):
    a_areas, b_areas = read_base(base_a, stamped), read_base(base_b, stamped)
    if set(a_areas) != set(b_areas):
        fail(f"areas {sorted(a_areas)} in A, {sorted(b_areas)} in B")
    splitter = SplitChecker(split_size, akas)
    summary = []
    subjects_changed = texts_changed = 0
    for area in sorted(a_areas):
        a_msgs, b_msgs = a_areas[area], list(b_areas[area])
        if area in ("BAD", "DUPES") and (a_msgs or b_msgs):
            fail(f"messages in {area}: {len(a_msgs)} in A, {len(b_msgs)} in B")
        unmatched = []
        long_ones = []
        for msg in a_msgs:
            subject, text = treat_stored(msg, modes)
            subjects_changed += subject != msg.subject
            texts_changed += text != msg.text
            length = len(msg.text) + 1
            if "split" in modes and abs(length - split_size) < 300:
                fail(f"{msg!r}: {length} bytes, too near the split size for the tosser's "
                     "own lines to leave the split decision clear")
            if "split" in modes and length >= split_size:
                long_ones.append((subject, text, msg))
                continue
            want = (msg.from_name, msg.to_name, subject, msg.date, msg.numbers, text)
            # Where the base cannot tell the kludge head from the text below
            # it, PID and TID lines are left out on both sides.
            seen = without_pid_tid if "makeano" in modes and msg.kludges_apart else tuple
            for i, b in enumerate(b_msgs):
                if seen(b.fields()) == seen(want):
                    del b_msgs[i]
                    break
            else:
                unmatched.append((msg, want))
        for subject, text, msg in long_ones:
            parts = []
            for b in b_msgs:
                numbered = PART_SUBJECT.match(b.subject)
                if (numbered and b.pairing_key() == msg.pairing_key() and b.subject ==
                        part_subject(subject, int(numbered.group(1)), int(numbered.group(2)))):
                    parts.append(b)
            splitter.check(subject, text, msg, parts)
            for p in parts:
                b_msgs.remove(p)
        if unmatched or b_msgs:
            lines = [f"area {area}: {len(unmatched)} message(s) of A not in B, "
                     f"{len(b_msgs)} message(s) of B not in A"]
            for msg, want in unmatched[:3]:
                close = min(b_msgs, default=None,
                            key=lambda b: sum(x != y for x, y in zip(b.fields(), want)))
                lines.append(f"  A {msg!r}")
                if close is not None:
                    lines.append(f"    nearest in B {close!r}: "
                                 f"{describe_difference(want, close.fields())}")
            for b in b_msgs[:3]:
                lines.append(f"  B {b!r}")
            fail("\n".join(lines))
        summary.append(f"{area} {len(a_msgs)}/{len(b_areas[area])}")
    print(f"  bases: {', '.join(summary)} (A/B)")
    # A treatment that had nothing to change would pass without proof.
    if "delre" in modes:
        print(f"  delre: {subjects_changed} subjects lose a reply marker")
        if not subjects_changed:
            fail("no subject with a reply marker in the set")
    if "makeano" in modes:
        print(f"  makeano: {texts_changed} messages lose PID or TID lines")
        if not texts_changed:
            fail("no message with PID or TID lines in the set")
    if "split" in modes:
        print(f"  split: {splitter.split_messages} messages into {splitter.parts} parts")
        if not splitter.split_messages:
            fail("no message was long enough to be split")


def main(argv):
    arguments = {"packets": (6,), "compare": (7, 8)}
    if len(argv) < 2 or len(argv) not in arguments.get(argv[1], ()):
        print(__doc__, file=sys.stderr)
        return 2
    modes = set(argv[2].split("+"))
    split_size = int(argv[3])
    try:
        if argv[1] == "packets":
            check_packets(modes, split_size, argv[4], argv[5])
        else:
            compare_bases(modes, split_size, argv[4], argv[5], parse_akas(argv[6]),
                          argv[7:] == ["STAMPED"])
    except (CheckFailed, BaseError) as e:
        print(f"FAILED ({argv[1]} {argv[2]}): {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
