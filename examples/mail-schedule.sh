#!/usr/bin/env bash
# One round of a FidoNet mail schedule: the mailer receives, mivra sorts the
# packets in the inbound, the tosser tosses them. The tosser runs only after
# mivra ended with exit code 0: after 1 (no log), 2 (no inbound) or 3 (a new
# packet could not be written) the sysop has to look first, and a tosser run
# then would toss packets mivra has not sorted, or half of a merged set.
#
# Two rounds must never work on one inbound at the same time: two mivra runs
# would read the same packets and write their messages twice, and a tosser
# running beside mivra would toss packets mivra is about to merge. mivra and
# the tosser therefore run under an exclusive flock(1) on LOCK_FILE, which
# every caller (cron, a systemd timer, the mailer's hook) must share.
#
# Usage: mail-schedule.sh [--no-receive]
#   --no-receive  leave the mailer out (for a mailer's hook: it has just
#                 received the packets)
#
# Settings come from the environment; the defaults fit the layout the README
# describes (mivra and this script in /opt/mivra/bin, the mail user's spool
# in /var/spool/ftn):
#   RECEIVE_CMD  the mailer's receive command, run by sh; empty: no receive
#   MIVRA        the mivra executable (its MIVRA.CFG lies beside it)
#   TOSS_CMD     the tosser's command, run by sh; empty: no toss
#   LOCK_FILE    the lock file: made when missing, and read by every caller
#   LOCK_WAIT    seconds to wait while another round holds the lock; 0: none
#
# Exit status: 0 when every step succeeded; mivra's exit code (1, 2, 3) when
# it failed and the tosser was not run; the tosser's exit code when it
# failed; 75 when the lock could not be had; 64 on a wrong argument. A
# failed receive is reported and the round goes on: packets received
# earlier still want sorting.
set -u

me=mail-schedule
script_dir=$(cd "$(dirname "$0")" && pwd)
MIVRA=${MIVRA:-$script_dir/mivra}
RECEIVE_CMD=${RECEIVE_CMD-binkd -p -P 9:999/1 /etc/binkd/binkd.cfg}
TOSS_CMD=${TOSS_CMD-crashmail SETTINGS /var/spool/ftn/crashmail.prefs TOSS}
LOCK_FILE=${LOCK_FILE:-/var/spool/ftn/mivra.lock}
LOCK_WAIT=${LOCK_WAIT:-300}

receive=yes
for arg in "$@"; do
  case $arg in
    --no-receive) receive=no ;;
    *) echo "$me: unknown argument $arg" >&2; exit 64 ;;
  esac
done

if [ "$receive" = yes ] && [ -n "$RECEIVE_CMD" ]; then
  sh -c "$RECEIVE_CMD" || echo "$me: receive failed ($?), sorting what is there" >&2
fi

# The lock is held on descriptor 9 until this script ends; the programs it
# starts get the descriptor closed, so a daemon one of them leaves behind
# cannot keep holding it. flock needs only read access, so a lock file that
# root made in a round by hand does not shut the mail user out.
[ -e "$LOCK_FILE" ] || : >> "$LOCK_FILE"
if ! exec 9< "$LOCK_FILE"; then
  echo "$me: cannot open the lock file $LOCK_FILE" >&2
  exit 75
fi
if ! flock -w "$LOCK_WAIT" 9; then
  echo "$me: another round holds $LOCK_FILE; mivra not run" >&2
  exit 75
fi

status=0
"$MIVRA" 9>&- || status=$?
if [ "$status" -ne 0 ]; then
  echo "$me: mivra ended with exit code $status; tosser not run" >&2
  exit "$status"
fi

if [ -n "$TOSS_CMD" ]; then
  sh -c "$TOSS_CMD" 9>&- || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$me: tosser ended with exit code $status" >&2
  fi
fi
exit "$status"
