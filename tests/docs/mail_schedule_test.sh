#!/usr/bin/env bash
# Runs the mail schedule recipe, examples/mail-schedule.sh, against a
# temporary inbound: the real mivra between a stand-in mailer and a
# stand-in tosser that record what they were called for, and, when
# CrashMail is installed, one round with CrashMail as the tosser and the
# example MIVRA.CFG and crashmail.prefs of the README.
#
# Usage: mail_schedule_test.sh SOURCE_DIR MIVRA MIVRA_MAKE_TEST_PACKETS
set -u

src=$1
mivra=$2
make_packets=$3
script=$src/examples/mail-schedule.sh

work=$(mktemp -d)
daemon_pid=
cleanup() {
  if [ -n "$daemon_pid" ]; then kill "$daemon_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=tests/docs/expect.sh
. "$(dirname "$0")/expect.sh"

# A copy of mivra in a directory of its own, with the given MIVRA.CFG.
install_mivra() {  # install_mivra DIR CONFIG_TEXT
  mkdir -p "$1"
  cp "$mivra" "$1/mivra"
  printf '%s\n' "$2" > "$1/MIVRA.CFG"
}

# Runs one round; its exit status goes to $status, its error output to
# $work/stderr, and what the stand-ins saw to $work/calls.
round() {  # round [VAR=VALUE...] [-- ARGS...]
  local -a vars=() args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  args=("$@")
  : > "$work/calls"
  status=0
  env RECEIVE_CMD="sh $work/receive.sh" TOSS_CMD="sh $work/toss.sh" \
      LOCK_FILE="$work/lock" LOCK_WAIT=10 "${vars[@]}" \
      bash "$script" "${args[@]}" > /dev/null 2> "$work/stderr" || status=$?
}

# The stand-in mailer "receives" the prepared packets into the inbound; the
# stand-in tosser notes which packets it finds and whether mivra wrote them
# (the handled mark 0xAFFA in the header's baud field).
mkdir -p "$work/inb" "$work/received" "$work/log"
"$make_packets" --dir "$work/received" --packets 4 --seed 5 \
  --link 9:999/1=SECRET --link 9:999/3 --aka 9:999/2 \
  --area FIDO.SYSOP --area LINUX.TALK > /dev/null
cat > "$work/receive.sh" <<EOF
echo receive >> "$work/calls"
cp "$work"/received/* "$work/inb/"
EOF
cat > "$work/toss.sh" <<EOF
for f in "$work"/inb/*.[pP][kK][tT]; do
  [ -e "\$f" ] || continue
  mark=\$(od -An -tx1 -j16 -N2 "\$f" | tr -d ' ')
  echo "toss \$mark" >> "$work/calls"
  rm -f "\$f"
done
echo tossed >> "$work/calls"
EOF

install_mivra "$work/bin" "LOGFILE $work/log/mivra.log
PKTINDIR $work/inb"

# Exit code 0: receive, sort, toss. mivra merges the four packets of two
# links into two, and the tosser sees only those.
round MIVRA="$work/bin/mivra"
expect "exit 0: the round succeeds" "$status" 0
expect "exit 0: receive, then the tosser on mivra's packets only" \
  "$(cat "$work/calls")" $'receive\ntoss faaf\ntoss faaf\ntossed'

# --no-receive, as from the mailer's hook.
cp "$work"/received/* "$work/inb/"
round MIVRA="$work/bin/mivra" -- --no-receive
expect "--no-receive: no receive, the tosser runs" "$status/$(cat "$work/calls")" \
  $'0/toss faaf\ntoss faaf\ntossed'

# The real mivra failing: no inbound directory (2), no log (1). The tosser
# must not run, and the script ends with mivra's code.
install_mivra "$work/bin-noinbound" "LOGFILE $work/log/mivra.log
PKTINDIR $work/missing"
install_mivra "$work/bin-nolog" "LOGFILE $work/missing/mivra.log
PKTINDIR $work/inb"
for case in "2 $work/bin-noinbound" "1 $work/bin-nolog"; do
  code=${case%% *}
  rm -f "$work"/inb/*
  round MIVRA="${case#* }/mivra"
  expect "exit $code: the tosser does not run" "$status/$(cat "$work/calls")" "$code/receive"
  expect "exit $code: the reason is given" \
    "$(grep -c "mivra ended with exit code $code; tosser not run" "$work/stderr")" 1
done
expect "exit 1 and 2: the received packets stay for the next round" \
  "$(find "$work/inb" -type f | wc -l)" "$(find "$work/received" -type f | wc -l)"
rm -f "$work"/inb/*

# A stand-in mivra for what the real one cannot be made to do here: exit
# code 3 (a new packet could not be written), and taking its time.
cat > "$work/fake-mivra" <<EOF
#!/bin/sh
echo "mivra start" >> "$work/calls"
sleep "\${FAKE_MIVRA_SLEEP:-0}"
echo "mivra end" >> "$work/calls"
exit "\${FAKE_MIVRA_EXIT:-0}"
EOF
chmod +x "$work/fake-mivra"

round MIVRA="$work/fake-mivra" FAKE_MIVRA_EXIT=3 RECEIVE_CMD=
expect "exit 3: the tosser does not run" "$status/$(cat "$work/calls")" \
  $'3/mivra start\nmivra end'

# Another round holds the lock: with no time to wait, mivra is not run.
: > "$work/calls"
status=0
flock "$work/lock" env RECEIVE_CMD= TOSS_CMD="sh $work/toss.sh" \
  LOCK_FILE="$work/lock" LOCK_WAIT=0 MIVRA="$work/fake-mivra" \
  bash "$script" > /dev/null 2> "$work/stderr" || status=$?
expect "lock held: neither mivra nor the tosser runs" "$status/$(cat "$work/calls")" 75/

# Two rounds started together run one after the other, the tosser of the
# first included.
: > "$work/calls"
for _ in 1 2; do
  env RECEIVE_CMD= TOSS_CMD="sh $work/toss.sh" LOCK_FILE="$work/lock" \
    LOCK_WAIT=30 MIVRA="$work/fake-mivra" FAKE_MIVRA_SLEEP=0.5 \
    bash "$script" > /dev/null 2>&1 &
done
statuses=
for job in $(jobs -p); do
  s=0
  wait "$job" || s=$?
  statuses+="$s "
done
expect "two rounds at once: both succeed" "$statuses" "0 0 "
expect "two rounds at once: one after the other" "$(cat "$work/calls")" \
  $'mivra start\nmivra end\ntossed\nmivra start\nmivra end\ntossed'

# A daemon that the tosser leaves running does not keep holding the lock.
round MIVRA="$work/fake-mivra" RECEIVE_CMD= \
  TOSS_CMD="sleep 60 > /dev/null 2>&1 & echo \$! > $work/daemon.pid"
daemon_pid=$(cat "$work/daemon.pid")
round MIVRA="$work/fake-mivra" RECEIVE_CMD= LOCK_WAIT=0
expect "a daemon left by the tosser holds no lock" "$status" 0
kill "$daemon_pid" 2>/dev/null
daemon_pid=

# The settings file beside the script: a round started with no settings in
# its environment (as cron and systemd start it) takes them from there, and
# a variable set in the environment wins over the file. Without the file and
# without RECEIVE_CMD, nothing is polled: a stand-in binkd on the PATH
# records any call.
mkdir -p "$work/sched" "$work/fakebin"
cp "$script" "$work/sched/mail-schedule.sh"
printf '#!/bin/sh\necho "binkd $*" >> "%s/calls"\n' "$work" > "$work/fakebin/binkd"
chmod +x "$work/fakebin/binkd"
plain_round() {  # plain_round [VAR=VALUE...]: no settings from the caller
  : > "$work/calls"
  status=0
  env -i PATH="$work/fakebin:$PATH" "$@" bash "$work/sched/mail-schedule.sh" \
    > /dev/null 2> "$work/stderr" || status=$?
}
cat > "$work/sched/mail-schedule.conf" <<CONF
# as the sysop writes it
SPOOL=$work
UPLINK=9:999/1
BINKD_CFG=$work/binkd.cfg
TOSS_CMD="sh \$SPOOL/toss.sh"
MIVRA=$work/fake-mivra
CONF
plain_round
expect "settings file: poll of its UPLINK, mivra, its tosser, its lock" \
  "$status/$(cat "$work/calls")/$(test -e "$work/mivra.lock" && echo locked)" \
  "0/binkd -p -P 9:999/1 $work/binkd.cfg
mivra start
mivra end
tossed/locked"
plain_round UPLINK= TOSS_CMD=
expect "settings file: the environment wins" "$status/$(cat "$work/calls")" \
  $'0/mivra start\nmivra end'
rm "$work/sched/mail-schedule.conf"
plain_round MIVRA="$work/fake-mivra" LOCK_FILE="$work/lock" TOSS_CMD=
expect "no settings file, no RECEIVE_CMD: nothing is polled" \
  "$status/$(cat "$work/calls")/$(grep -c 'nothing polled' "$work/stderr")" \
  $'0/mivra start\nmivra end/1'

# The README's set-up with CrashMail as the tosser: the example MIVRA.CFG
# and crashmail.prefs, moved into the temporary directory.
if command -v crashmail > /dev/null; then
  ftn=$work/ftn
  mkdir -p "$ftn"/{inb,outb,tmp,msg,log,bin}
  relocate() { sed -e "s|/var/spool/ftn|$ftn|g" -e "s|/var/log/ftn|$ftn/log|g" "$1"; }
  cp "$mivra" "$ftn/bin/mivra"
  relocate "$src/examples/MIVRA.CFG" > "$ftn/bin/MIVRA.CFG"
  relocate "$src/examples/crashmail.prefs" > "$ftn/crashmail.prefs"
  "$make_packets" --dir "$ftn/inb" --packets 5 --seed 9 --link 9:999/1=SECRET \
    --aka 9:999/2 --area FIDO.SYSOP --area LINUX.TALK > /dev/null
  round MIVRA="$ftn/bin/mivra" RECEIVE_CMD= LOCK_FILE="$ftn/mivra.lock" \
    TOSS_CMD="crashmail SETTINGS $ftn/crashmail.prefs TOSS"
  expect "crashmail: the round succeeds" "$status" 0
  expect "crashmail: mivra merged the packets into one" \
    "$(grep -c 'MVRA Creating ........\.PKT 9:999/1\.0 --> 9:999/2\.0' "$ftn/log/mivra.log")" 1
  expect "crashmail: the inbound is empty" "$(find "$ftn/inb" -type f | wc -l)" 0
  messages=$(sed -n 's/.*MVRA Msgs\.\.: \([0-9]*\).*/\1/p' "$ftn/log/mivra.log")
  expect "crashmail: every message mivra read is in its area, none is bad" \
    "$(find "$ftn/msg" -name '*.msg' -not -path '*/bad/*' | wc -l)/$(find "$ftn/msg" -path '*/bad/*' -name '*.msg' | wc -l)" \
    "$messages/0"
else
  echo "crashmail not found: the round with CrashMail is not run"
fi

finish
