#!/usr/bin/env bash
# The log excerpt in the README's section "The log as a sysop reads it" must
# be what tools/log_example.sh prints today, apart from what changes from
# run to run: the time stamps, the names of the new packets and the time
# the run took. When the program's log lines change, run the script and put
# its output into the README.
#
# Usage: log_example_test.sh SOURCE_DIR MIVRA MIVRA_LOG_EXAMPLE_PACKETS
set -u
src=$1
mivra=$2
make_packets=$3

normalise() {
  sed -E -e 's/^(.) [0-9]{2} [A-Z][a-z]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} MVRA /\1 <time> MVRA /' \
         -e 's/Creating [0-9a-f]{8}\.PKT/Creating <name>.PKT/' \
         -e 's/Timer\.: [0-9]+\.[0-9]{2} sec/Timer.: <t> sec/'
}

status=0
actual=$(bash "$src/tools/log_example.sh" "$mivra" "$make_packets") || status=$?
if [ "$status" -ne 0 ]; then
  echo "tools/log_example.sh ended with exit code $status"
  echo "$actual"
  exit 1
fi

excerpt=$(awk '/^## The log as a sysop reads it/ { section = 1 }
               section && /^```/ { if (inside) exit; inside = 1; next }
               inside { print }' "$src/README.md")
if [ -z "$excerpt" ]; then
  echo "README.md has no log excerpt under \"## The log as a sysop reads it\""
  exit 1
fi

if ! diff <(printf '%s\n' "$excerpt" | normalise) <(printf '%s\n' "$actual" | normalise); then
  echo "the README's log excerpt (<) differs from what the program writes (>)"
  exit 1
fi
echo "the README's log excerpt is the program's"
