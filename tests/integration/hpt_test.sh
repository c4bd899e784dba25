#!/usr/bin/env bash
# hpt, the tosser most Unix nodes run, tosses what Mivra writes no worse than
# what arrived.
#
# The seeded generator's packets are tossed as they are into base A (a JAM,
# a Squish and a *.msg echo area, netmail in *.msg). A copy of the same
# inbound goes through mivra, plain and with DELRE, MAKEANO and SPLITSIZE,
# and mivra's packets are tossed into base B; B must hold A's messages as
# each treatment changes them, message by message.
# Then:
#  - the same packets in ARCmail bundles: tossed as received, hpt unpacking
#    them itself with unzip, against mivra with UNPACK and hpt's toss of its
#    packets, message by message per area;
#  - a link's packet with a subject one byte too long for hpt beside its
#    good packets: mivra leaves it as it arrived, and hpt stores what it
#    stores without mivra (every good message, the overlong packet set
#    aside as .bad byte for byte);
#  - a route of 1,000 JAM areas through examples/mail-schedule.sh started
#    at a soft open-file limit of 1024: every message is stored.
#
# usage: hpt_test.sh SOURCE_DIR BUILD_DIR MIVRA MAKE_TEST_PACKETS
# hpt: MIVRA_HPT, BUILD_DIR/hpt/bin/hpt (tools/run_tests.sh builds it there)
# or PATH. Without hpt or python3 the test exits 77 (skipped), saying why.
set -euo pipefail

test_name=hpt_test
src=$(realpath "${1:?usage: $0 SOURCE_DIR BUILD_DIR MIVRA MAKE_TEST_PACKETS}")
here=$src/tests/integration
# shellcheck source=tests/integration/tosser_rounds.sh
source "$here/tosser_rounds.sh"
[ $# -eq 4 ] || die "usage: $0 SOURCE_DIR BUILD_DIR MIVRA MAKE_TEST_PACKETS"
# shellcheck source=tests/integration/hpt_node.sh
source "$here/hpt_node.sh"
if ! hpt=$(find_hpt "$2"); then
  echo "hpt_test: skipped: no hpt (build it with ../shared/third_party/husky/build_hpt.sh" \
       "$2/hpt, as tools/run_tests.sh does, or set MIVRA_HPT)"
  exit 77
fi
command -v python3 >/dev/null || { echo "hpt_test: skipped: python3 is not installed"; exit 77; }
mivra=$(realpath "$3")
maker=$(realpath "$4")
check="$here/crashmail_check.py"
seed=${MIVRA_TEST_SEED:-20261216}
split_size=16000
# *.msg headers of hpt hold the toss time.
stamped=STAMPED
export TZ=UTC

make_work hpt
areas=(MIVRA.TEST=Jam FIDO.CHAT=Squish 0DAY.NEWS=Msg Z1.ECHO=Jam)
area_tags=("${areas[@]%%=*}")

# toss DIR PACKETS LABEL [BAD...]: hpt tosses the packets (and bundles) of
# PACKETS into a node under DIR. Nothing may be bad, a dupe or left in the
# inbound, except the packets named BAD, which must be set aside as .bad
# unchanged.
toss() {
  local dir=$1 packets=$2 label=$3 config
  shift 3
  config=$(hpt_node_config "$dir" "Test Sysop" akas links areas)
  # hpt's own way with ZIP bundles, as its documentation gives it.
  # shellcheck disable=SC2016  # hpt fills in $a and $p
  echo 'Unpack "unzip -joLqq $a -d $p" 0 504b0304' >>"$config"
  cp "$packets"/* "$dir/in/"
  "$hpt" -c "$config" toss >"$dir/hpt.out" 2>&1 || die "$label: hpt exited with $?: $(tail -n 5 "$dir/hpt.out")"
  local log=$dir/log/hpt.log bad left
  grep -q 'End tossing' "$log" || die "$label: hpt did not finish: $(tail -n 5 "$log")"
  for bad in "$@"; do
    cmp -s "$packets/$bad" "$dir/in/${bad%.*}.bad" || die "$label: $bad was not set aside unchanged"
    rm "$dir/in/${bad%.*}.bad"
  done
  left=$(ls -A "$dir/in")
  [ -z "$left" ] || die "$label: hpt left in its inbound: $left"
  grep -E ' (bad|dupe): +[1-9]' "$log" >&2 && die "$label: hpt found bad or duplicate messages"
  local stored
  stored=$(sed -n 's/.* area .* - \([0-9]*\) msgs$/\1/p' "$log" | awk '{s += $1} END {print s + 0}')
  [ "$stored" -gt 0 ] || die "$label: nothing was tossed"
  echo "  $label: hpt stored $stored messages"
}

# ---- The generated inbound, tossed as it arrived ----------------------------

packets="$work/packets"
mkdir -p "$packets"
generate_inbound "$packets"
toss "$work/A" "$packets" "originals"

# ---- One run of mivra per treatment ------------------------------------------

run_modes plain delre makeano split

# ---- The same packets in bundles --------------------------------------------

bundle_round

# ---- An overlong subject beside a link's good packets --------------------------

echo "overlong subject:"
long="$work/long"
mkdir -p "$long/in"
mapfile -t own < <(python3 "$here/hpt_packets.py" link "$packets" ALPHA)
[ ${#own[@]} -gt 0 ] || die "no packet of the link with the password ALPHA"
for p in "${own[@]}"; do cp "$packets/$p" "$long/in/"; done
like="$packets/${own[0]}"
offset=$(python3 "$here/hpt_packets.py" overlong "$like" "$long/in/0000long.pkt" MIVRA.TEST)
echo "  $(find "$long/in" -type f | wc -l) packets of the link, one with an overlong subject at $offset"
toss "$long/A" "$long/in" "without mivra" 0000long.pkt
left_alone=(0000long.pkt)
sort_copy "$long/sorted" "$long/in" "overlong"
grep -q "^0000long.pkt has an overlong name or subject at offset $offset\$" "$long/sorted/mivra.out" ||
  die "overlong: the log names another offset than $offset"
toss "$long/B" "$long/sorted/inbound" "after mivra" 0000long.pkt
compare_bases plain "$long/A/msg" "$long/B/msg" "overlong" STAMPED
left_alone=()
echo "  ok"

# ---- 1,000 JAM areas in one route, through the mail schedule ------------------

echo "1000 JAM areas through the mail schedule:"
many="$work/many"
mkdir -p "$many/received" "$many/spool"
read -r -a tags <<<"$(python3 "$here/hpt_packets.py" areas "$many/received" "$like" 1000 100)"
areas=()
for tag in "${tags[@]}"; do areas+=("$tag=Jam"); done
config=$(hpt_node_config "$many/node" "Test Sysop" akas links areas)
mkdir -p "$many/bin"
cp "$mivra" "$many/bin/mivra"
printf 'LOGFILE %s\nPKTINDIR %s\n' "$many/mivra.log" "$many/node/in" >"$many/bin/MIVRA.CFG"
cp "$many/received"/* "$many/node/in/"
rc=0
# The usual soft limit; the schedule raises it to the hard one for the toss.
(ulimit -S -n 1024 &&
 SPOOL="$many/spool" MIVRA="$many/bin/mivra" RECEIVE_CMD='' TOSS_CMD="$hpt -c $config toss" \
   LOCK_FILE="$many/spool/lock" bash "$src/examples/mail-schedule.sh" --no-receive) \
  >"$many/schedule.out" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || die "1000 areas: the schedule ended with $rc: $(tail -n 5 "$many/schedule.out")"
grep -q 'MVRA Creating ' "$many/mivra.log" || die "1000 areas: mivra wrote no packet"
[ -z "$(ls -A "$many/node/in")" ] || die "1000 areas: hpt left packets in its inbound"
stored=$(python3 -c '
import sys
sys.path.insert(0, sys.argv[1])
from message_bases import read_base
areas = read_base(sys.argv[2])
many = [m for tag, m in areas.items() if tag.startswith("MANY.")]
print(sum(len(m) for m in many), len(many))
' "$here" "$many/node/msg")
[ "$stored" = "1000 1000" ] || die "1000 areas: stored messages and areas: $stored, not 1000 1000"
echo "  ok: 1000 messages in 1000 JAM areas"
echo "hpt_test: passed"
