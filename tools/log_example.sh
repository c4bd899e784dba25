#!/usr/bin/env bash
# Prints the log of one real run of mivra over a small inbound: packets from
# two links (taken and merged), one from an old mailer that writes plain
# Type 2 packets (rejected), and one cut short in transfer (damaged). The
# README's log excerpt is this script's output.
#
# Usage: tools/log_example.sh MIVRA MIVRA_LOG_EXAMPLE_PACKETS
#   both as built, e.g. build/mivra build/mivra_log_example_packets
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 MIVRA MIVRA_LOG_EXAMPLE_PACKETS" >&2
  exit 2
fi
mivra=$1
make_packets=$2
for program in "$mivra" "$make_packets"; do
  if [ ! -x "$program" ]; then
    echo "$0: $program is not built; build both with" >&2
    echo "  cmake -S . -B build && cmake --build build --target mivra mivra_log_example_packets" >&2
    exit 2
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/inbound" "$work/log"

# The program reads MIVRA.CFG beside its own file, so it runs from a copy.
cp "$mivra" "$work/bin/mivra"
cat > "$work/bin/MIVRA.CFG" <<CFG
LOGFILE $work/log/mivra.log
PKTINDIR $work/inbound
CFG

"$make_packets" "$work/inbound"

status=0
(cd "$work" && ./bin/mivra > /dev/null) || status=$?
tr -d '\r' < "$work/log/mivra.log"
exit "$status"
