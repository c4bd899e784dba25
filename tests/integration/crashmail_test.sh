#!/usr/bin/env bash
# A real tosser reads what Mivra writes.
#
# Packets from CrashMail II's own packet writer (crashwrite) and from the
# seeded generator are tossed as they are into message base A. A copy of
# the same inbound goes through mivra, and mivra's new packets are tossed
# into message base B; every area of B must hold the messages of A. Then
# the same for DELRE, MAKEANO, SPLITSIZE 16000 and all three together, where
# B must hold A's messages as each treatment changes them. Last, the same
# packets in ARCmail bundles: tossed as received, CrashMail unpacking them
# itself, against mivra with UNPACK and the toss of its packets.
#
# usage: crashmail_test.sh PATH/TO/mivra PATH/TO/mivra_make_test_packets
# MIVRA_TEST_SEED picks another generated set (the default is fixed).
set -euo pipefail

test_name=crashmail_test
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/integration/tosser_rounds.sh
source "$here/tosser_rounds.sh"
# shellcheck source=tests/integration/crashmail_node.sh
source "$here/crashmail_node.sh"

[ $# -eq 2 ] || die "usage: $0 MIVRA MAKE_TEST_PACKETS"
mivra=$(realpath "$1")
maker=$(realpath "$2")
check="$here/crashmail_check.py"
seed=${MIVRA_TEST_SEED:-20261216}
split_size=16000
[ -x "$mivra" ] || die "not an executable: $mivra"
[ -x "$maker" ] || die "not an executable: $maker"
for tool in crashmail crashwrite python3; do
  command -v "$tool" >/dev/null || die "$tool is not installed"
done

make_work crashmail
area_tags=(MIVRA.TEST FIDO.CHAT 0DAY.NEWS Z1.ECHO)

# A crashmail configuration with its own directories and *.msg base under $1.
write_crashmail_config() {
  local dir=$1 link aka area
  mkdir -p "$dir/msg/NETMAIL" "$dir/msg/BAD"
  {
    crashmail_node_prefs "$dir" "Test Sysop" 10000
    echo 'PACKER "ZIP" "zip -j -q %a %f" "unzip -j -q %a" "PK"'
    echo 'IMPORTSEENBY'
    echo 'CHECKPKTDEST'
    for aka in "${akas[@]}"; do
      echo "AKA $aka"
      echo 'DOMAIN "FidoNet"'
    done
    for link in "${links[@]}"; do
      if [[ $link == *=* ]]; then
        echo "NODE ${link%%=*} \"\" \"${link#*=}\""
      else
        echo "NODE $link \"\" \"\""
      fi
    done
    echo "NETMAIL \"NETMAIL\" ${akas[0]} MSG \"$dir/msg/NETMAIL\""
    echo "AREA \"BAD\" ${akas[0]} MSG \"$dir/msg/BAD\""
    for area in "${area_tags[@]}"; do
      mkdir -p "$dir/msg/$area"
      if [[ $area == Z1.* ]]; then aka=${akas[2]}; else aka=${akas[0]}; fi
      echo "AREA \"$area\" $aka MSG \"$dir/msg/$area\""
      echo "EXPORT ${links[*]%%=*}"
    done
  } >"$dir/crashmail.prefs"
}

# Tosses the packets of $2 into the base under $1 and checks that crashmail
# took every message without complaint. CrashMail exits 0 whatever happens:
# its log says what went wrong.
toss() {
  local dir=$1 packets=$2 label=$3 log
  log="$dir/crashmail.log"
  write_crashmail_config "$dir"
  cp "$packets"/* "$dir/in/"
  crashmail SETTINGS "$dir/crashmail.prefs" TOSS >"$dir/crashmail.out" 2>&1 ||
    die "$label: crashmail exited with $?"
  [ -f "$log" ] || die "$label: crashmail wrote no log ($dir/crashmail.out: $(tail -n 5 "$dir/crashmail.out"))"
  grep -q 'CrashMail end' "$log" || die "$label: crashmail did not finish: $(tail -n 5 "$log")"
  if grep '^!' "$log" >&2; then
    die "$label: crashmail logged the errors above"
  fi
  grep -q 'Bad messages:' "$log" || die "$label: no statistics in crashmail's log"
  if grep -E 'Bad messages: +[0-9]+ +Duplicate messages: +[0-9]+' "$log" |
      grep -Ev 'Bad messages: +0 +Duplicate messages: +0' >&2; then
    die "$label: crashmail found bad or duplicate messages"
  fi
  local left
  left=$(ls -A "$dir/in")
  [ -z "$left" ] || die "$label: crashmail left in its inbound: $left"
  [ -z "$(ls -A "$dir/msg/BAD")" ] || die "$label: messages in crashmail's BAD area"
  local imported stored
  imported=$(sed -n 's/.*Imported messages: *\([0-9]*\).*/\1/p' "$log" | awk '{s += $1} END {print s + 0}')
  stored=$(find "$dir/msg" -name '*.msg' | wc -l)
  [ "$imported" -eq "$stored" ] || die "$label: crashmail imported $imported messages, the base holds $stored"
  [ "$stored" -gt 0 ] || die "$label: nothing was tossed"
  echo "  $label: crashmail imported $imported messages"
}

# ---- The inbound: crashwrite's packets and the generated set ---------------

packets="$work/packets"
mkdir -p "$packets"
printf 'Hello from the tosser'"'"'s own packet writer.\n\nA second paragraph.\n' >"$work/small.txt"
for ((i = 1; i <= 420; i++)); do
  echo "Line $i of a long announcement, written by crashwrite to be split in parts."
done >"$work/large.txt"
cw() { crashwrite DIR "$packets" "$@" >>"$work/crashwrite.out" 2>&1 || die "crashwrite $* exited with $?"; }
cw FROMNAME "Ivan Petrov" FROMADDR 2:5020/1 TOADDR 2:5020/100 SUBJECT "Re: Hello from crashwrite" \
  AREA MIVRA.TEST ORIGIN "CrashWrite echo" TEXT "$work/small.txt" PASSWORD ALPHA
cw FROMNAME "Olga Smirnova" FROMADDR 2:5020/2 TONAME "Test Sysop" TOADDR 2:5020/100 \
  SUBJECT "Netmail from crashwrite" TEXT "$work/small.txt"
cw FROMNAME "John Smith" FROMADDR 1:229/1 TOADDR 1:229/426 SUBJECT "RE: A long announcement" \
  AREA Z1.ECHO ORIGIN "CrashWrite far away" TEXT "$work/large.txt" PASSWORD ZONE1
cw FROMNAME "Point User" FROMADDR 2:5020/100.1 TOADDR 2:5020/100.7 SUBJECT "No MSGID here" \
  AREA FIDO.CHAT ORIGIN "CrashWrite point" TEXT "$work/small.txt" NOMSGID PASSWORD EIGHTCHR
[ "$(count_files "$packets")" -eq 4 ] || die "crashwrite wrote $(count_files "$packets") packets, not 4"
generate_inbound "$packets"

toss "$work/A" "$packets" "originals"

run_modes plain delre makeano split all

# ---- Bundles ------------------------------------------------------------------

bundle_round
echo "crashmail_test: all modes passed"
