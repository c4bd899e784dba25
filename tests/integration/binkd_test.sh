#!/usr/bin/env bash
# The mail round with the real mailer: two binkd nodes on 127.0.0.1. Node A
# (9:999/1) holds packets for node B (9:999/2) in a file box, most of them
# in two ARCmail bundles (ZIP), and calls B once. B receives them, and its
# exec hook runs the README's mail-schedule.sh --no-receive, which takes its
# settings from the mail-schedule.conf beside it: mivra, with UNPACK, unpacks
# the bundles and sorts B's inbound, CrashMail (with no unpacker of its own)
# tosses it with the README's crashmail.prefs. B's message base must then hold what a
# toss of the original packets gives.
#
# Everything lies in a temporary directory; no root is needed. The ports
# are free ones, every wait is bounded, and the test stops the binkd it
# started.
#
# Usage: binkd_test.sh SOURCE_DIR MIVRA MIVRA_MAKE_TEST_PACKETS
# Exits 77 (skipped) when binkd, crashmail, python3 or zip is missing.
set -euo pipefail

src=$(realpath "$1")
mivra=$(realpath "$2")
maker=$(realpath "$3")
check=$src/tests/integration/crashmail_check.py

for tool in binkd crashmail python3 flock zip; do
  if ! command -v "$tool" > /dev/null; then
    echo "binkd_test: skipped: $tool is not installed"
    exit 77
  fi
done

die() {
  echo "binkd_test: FAILED: $*" >&2
  for f in "$work"/b/log/binkd.log "$work"/b/log/schedule.log "$work"/a/binkd.out; do
    [ -s "$f" ] && { echo "== $f" >&2; tail -n 25 "$f" >&2; }
  done
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/mivra-binkd.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2> /dev/null || true
    wait "$server_pid" 2> /dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Two ports nobody listens on now.
read -r port_a port_b < <(python3 - <<'PY'
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))
PY
)

# B: the README's layout under $work/b, its example settings moved there.
b=$work/b
mkdir -p "$b"/{inb,outb,tmp,msg,log,bin}
relocate() { sed -e "s|/var/spool/ftn|$b|g" -e "s|/var/log/ftn|$b/log|g" "$1"; }
cp "$mivra" "$b/bin/mivra"
{ relocate "$src/examples/MIVRA.CFG"; echo UNPACK; } > "$b/bin/MIVRA.CFG"
cp "$src/examples/mail-schedule.sh" "$b/bin/"
relocate "$src/examples/crashmail.prefs" > "$b/crashmail.prefs"
{
  relocate "$src/examples/mail-schedule.conf"
  echo "SPOOL=$b"
  echo "LOCK_WAIT=30"
} > "$b/bin/mail-schedule.conf"

binkd_config() {  # binkd_config DIR OWN_ADDRESS PORT
  cat <<CFG
domain fidonet $1/outb 9
address $2@fidonet
sysname "Mivra test node $2"
sysop "Test Sysop"
location "Loopback"
nodeinfo 9600,TCP,BINKP
log $1/log/binkd.log
loglevel 4
conlog 0
pid-file $1/binkd.pid
iport $3
oport $3
bindaddr 127.0.0.1
timeout 20s
connect-timeout 10s
try 1
inbound $1/inb
inbound-nonsecure $1/inb
temp-inbound $1/tmp
minfree 0
minfree-nonsecure 0
CFG
}
{
  binkd_config "$b" 9:999/2 "$port_b"
  echo "node 9:999/1 - SECRET"
  echo "exec \"$b/bin/mail-schedule.sh --no-receive\" *.[pP][kK][tT] *.[mMtTwWfFsS][oOuUeEhHrRaA]?"
} > "$b/binkd.cfg"

# A: the packets for B in the file box of B's node line.
a=$work/a
mkdir -p "$a"/{inb,outb,tmp,log,box}
"$maker" --dir "$a/box" --packets 6 --seed 13 --link 9:999/1=SECRET \
  --aka 9:999/2 --area FIDO.SYSOP --area LINUX.TALK > /dev/null
mkdir -p "$work/originals"
cp "$a"/box/* "$work/originals/"
# Four of the six travel in two bundles, as a link sends echomail.
mapfile -t packets < <(cd "$a/box" && ls)
(cd "$a/box" && zip -q -m 0000fff1.mo0 "${packets[0]}" "${packets[1]}" &&
  zip -q -m 0000fff1.tu1 "${packets[2]}" "${packets[3]}")
{
  binkd_config "$a" 9:999/1 "$port_a"
  echo "node 9:999/2 127.0.0.1:$port_b SECRET - $a/box"
} > "$a/binkd.cfg"

# B listens; A calls it once and quits when the session is over.
binkd "$b/binkd.cfg" > "$b/log/binkd.out" 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  grep -q "servmgr listen on" "$b/log/binkd.log" 2> /dev/null && break
  kill -0 "$server_pid" 2> /dev/null || die "binkd of node B ended: $(cat "$b/log/binkd.out")"
  sleep 0.1
done
timeout 60 binkd -p -P 9:999/2 "$a/binkd.cfg" > "$a/binkd.out" 2>&1 ||
  die "binkd of node A ended with $?"
[ -z "$(ls -A "$a/box")" ] || die "node A still holds $(ls "$a/box")"

# The hook's round ends with CrashMail's last log line.
for _ in $(seq 600); do
  grep -q 'CrashMail end' "$b/log/crashmail.log" 2> /dev/null && break
  sleep 0.1
done
grep -q 'CrashMail end' "$b/log/crashmail.log" 2> /dev/null ||
  die "no toss within 60 s after the session"
kill "$server_pid"
wait "$server_pid" 2> /dev/null || true
server_pid=

received=$(grep -c 'rcvd: ' "$b/log/binkd.log" || true)
[ "$received" -eq 4 ] || die "node B received $received files, not 4"
grep -q 'mail-schedule.sh --no-receive' "$b/log/binkd.log" || die "binkd did not run the hook"
[ -z "$(grep -a '^!' "$b/log/mivra.log")" ] || die "mivra logged errors: $(grep -a '^!' "$b/log/mivra.log")"
unpacked=$(grep -ac 'MVRA Unpacked 0000fff1\.' "$b/log/mivra.log" || true)
[ "$unpacked" -eq 2 ] || die "mivra unpacked $unpacked bundles, not 2"
created=$(grep -ac 'MVRA Creating ........\.PKT 9:999/1\.0 --> 9:999/2\.0' "$b/log/mivra.log" || true)
[ "$created" -eq 1 ] || die "mivra wrote $created packets for the one link, not 1"
[ -z "$(ls -A "$b/inb")" ] || die "left in B's inbound: $(ls "$b/inb")"
[ -z "$(find "$b/msg" -path '*/bad/*' -type f)" ] || die "CrashMail put messages into BAD"

# The originals, tossed with the same configuration into a base of their own.
o=$work/o
mkdir -p "$o"/{inb,outb,tmp,msg,log}
sed -e "s|/var/spool/ftn|$o|g" -e "s|/var/log/ftn|$o/log|g" \
  "$src/examples/crashmail.prefs" > "$o/crashmail.prefs"
cp "$work"/originals/* "$o/inb/"
crashmail SETTINGS "$o/crashmail.prefs" TOSS > "$o/crashmail.out" 2>&1 ||
  die "the toss of the originals ended with $?"
python3 "$check" compare plain -1 "$o/msg" "$b/msg" 9:999/2.0 ||
  die "B's message base differs from a toss of the originals"
echo "binkd_test: $(find "$b/msg" -name '*.msg' | wc -l) messages went from A, in bundles and packets, through binkd, mivra and CrashMail into B's base"
