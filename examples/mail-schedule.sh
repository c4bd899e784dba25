#!/usr/bin/env bash
# One round of a FidoNet mail schedule: the mailer receives, mivra sorts the
# packets in the inbound, the tosser tosses them. The tosser runs only after
# mivra ended with exit code 0: after any other code the sysop has to look
# first, and a tosser run then would toss packets mivra has not sorted, half
# of a merged set, or (exit code 4) a packet whose messages are also in a
# new packet, so that they would be tossed twice.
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
# Settings come from mail-schedule.conf beside this script (shell
# assignments; see the example of that name), so that cron, a systemd unit
# and the mailer's hook need no environment lines. A variable set in the
# environment wins over the file, for a round by hand. Without the file the
# defaults fit the layout the README describes (mivra and this script in
# /opt/mivra/bin, the mail user's spool in /var/spool/ftn):
#   UPLINK       the node the mailer polls (binkd -p -P UPLINK BINKD_CFG);
#                empty: no poll
#   BINKD_CFG    binkd's configuration (default /etc/binkd/binkd.cfg)
#   SPOOL        the mail user's spool directory (default /var/spool/ftn)
#   PREFS        CrashMail's configuration (default SPOOL/crashmail.prefs)
#   RECEIVE_CMD  the mailer's receive command, run by sh; empty: no receive
#                (default: the binkd poll of UPLINK, none without UPLINK)
#   MIVRA        the mivra executable (its MIVRA.CFG lies beside it)
#   TOSS_CMD     the tosser's command, run by sh; empty: no toss
#                (default: crashmail SETTINGS PREFS TOSS)
#   LOCK_FILE    the lock file: made when missing, and read by every caller
#                (default SPOOL/mivra.lock)
#   LOCK_WAIT    seconds to wait while another round holds the lock; 0: none
#
# Exit status: 0 when every step succeeded; mivra's exit code when it failed
# and the tosser was not run; the tosser's exit code when it failed; 75 when
# the lock could not be had; 64 on a wrong argument; 78 when the settings
# file cannot be read. A failed receive is reported and the round goes on:
# packets received earlier still want sorting.
set -u

me=mail-schedule
script_dir=$(cd "$(dirname "$0")" && pwd)
settings=$script_dir/mail-schedule.conf
names=(UPLINK BINKD_CFG SPOOL PREFS RECEIVE_CMD MIVRA TOSS_CMD LOCK_FILE LOCK_WAIT)

declare -A from_environment=()
for name in "${names[@]}"; do
  [ -n "${!name+set}" ] && from_environment[$name]=${!name}
done
# The settings file may build on these two.
SPOOL=${SPOOL:-/var/spool/ftn}
BINKD_CFG=${BINKD_CFG:-/etc/binkd/binkd.cfg}
if [ -e "$settings" ]; then
  # shellcheck source=examples/mail-schedule.conf
  if ! . "$settings"; then
    echo "$me: cannot read the settings $settings" >&2
    exit 78
  fi
  for name in "${!from_environment[@]}"; do
    printf -v "$name" '%s' "${from_environment[$name]}"
  done
fi

UPLINK=${UPLINK-}
[ -n "$UPLINK" ] || [ -n "${RECEIVE_CMD+set}" ] || no_receive_set=yes
PREFS=${PREFS:-$SPOOL/crashmail.prefs}
if [ -n "$UPLINK" ]; then
  RECEIVE_CMD=${RECEIVE_CMD-binkd -p -P $UPLINK $BINKD_CFG}
else
  RECEIVE_CMD=${RECEIVE_CMD-}
fi
MIVRA=${MIVRA:-$script_dir/mivra}
TOSS_CMD=${TOSS_CMD-crashmail SETTINGS $PREFS TOSS}
LOCK_FILE=${LOCK_FILE:-$SPOOL/mivra.lock}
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
elif [ "$receive" = yes ] && [ "${no_receive_set-}" = yes ]; then
  echo "$me: no UPLINK in $settings: nothing polled, sorting what is there" >&2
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

# A tosser keeps every area of a packet open while it tosses it (hpt raises
# its own limit only when it is below 512), and a packet mivra merged for a
# link touches all of that link's areas: at the usual soft limit of 1024
# open files, a merged packet of more than about 330 JAM areas (three files
# each) would leave the rest in the bad area. The soft limit goes up to the
# hard one, which only root can raise (LimitNOFILE in a systemd unit).
ulimit -S -n "$(ulimit -H -n)" 2>/dev/null ||
  echo "$me: the open-file limit stays at $(ulimit -S -n)" >&2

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
