# shellcheck shell=bash
# The part of a CrashMail configuration that the integration test and the
# toss benchmark share; sourced by tests/integration/crashmail_test.sh and
# tools/bench_toss.sh.

# crashmail_node_prefs DIR SYSOP DUPES: the head of a crashmail.prefs for a
# node whose inbound, outbound, temporary files, log, dupe history (DUPES
# entries, dupes go to BAD) and statistics all live under DIR, and which
# routes no netmail. Creates the directories it names.
crashmail_node_prefs() {
  local dir=$1
  mkdir -p "$dir/in" "$dir/out" "$dir/tmp"
  echo "SYSOP \"$2\""
  echo "LOGFILE \"$dir/crashmail.log\""
  echo 'LOGLEVEL 3'
  echo "DUPEFILE \"$dir/dupes\" $3"
  echo 'DUPEMODE BAD'
  echo 'LOOPMODE LOG+BAD'
  echo 'DEFAULTZONE 2'
  echo "INBOUND \"$dir/in\""
  echo "OUTBOUND \"$dir/out\""
  echo "TEMPDIR \"$dir/tmp\""
  echo "CREATEPKTDIR \"$dir/tmp\""
  echo "PACKETDIR \"$dir/out\""
  echo "STATSFILE \"$dir/stats\""
  echo 'NOROUTE'
}
