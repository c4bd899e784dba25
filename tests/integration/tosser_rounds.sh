# shellcheck shell=bash
# What the tosser integration tests share: sourced by
# tests/integration/crashmail_test.sh and hpt_test.sh after they set
# `test_name`. They set `mivra`, `maker`, `seed`, `check`, `split_size`,
# the array `area_tags`, call make_work, and define
# toss DIR PACKETS LABEL, which tosses into DIR/msg (bundles among the
# packets unpacked by the tosser itself).
# shellcheck disable=SC2154  # the variables above

# The test node: three addresses (a point and another zone among them).
# Links: each with the packet password the tosser expects, one with none
# and one with all eight bytes. Every link is linked to every area
# beforehand, so the SEEN-BY lines of a message do not depend on the order
# of the toss.
akas=(2:5020/100.0 2:5020/100.7 1:229/426.0)
links=(2:5020/1.0=ALPHA 2:5020/2.0 2:5020/100.1=EIGHTCHR 1:229/1.0=ZONE1)

# make_work NAME: a scratch directory in `work`, removed at the end unless
# MIVRA_KEEP_WORK is set.
make_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/mivra-$1.XXXXXX")
  trap '[ -n "${MIVRA_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

die() {
  echo "$test_name: FAILED: $*" >&2
  exit 1
}

# generate_inbound DIR: the seeded generator's packets from every link to
# the node's addresses in every area.
generate_inbound() {
  local generate=("$maker" --dir "$1" --seed "$seed") link aka area
  for link in "${links[@]}"; do generate+=(--link "$link"); done
  for aka in "${akas[@]}"; do generate+=(--aka "$aka"); done
  for area in "${area_tags[@]}"; do generate+=(--area "$area"); done
  "${generate[@]}" >"$work/generate.out" || die "mivra_make_test_packets exited with $?"
  echo "inbound: $(find "$1" -maxdepth 1 -type f | wc -l) packets (seed $seed: $(cat "$work/generate.out"))"
}

# compare_bases MODES BASE_A BASE_B LABEL [STAMPED]: see crashmail_check.py.
compare_bases() {
  python3 "$check" compare "$1" "$split_size" "$2" "$3" "$(IFS=,; echo "${akas[*]}")" "${@:5}" ||
    die "$4: the message bases differ"
}

# sort_copy DIR PACKETS LABEL [MIVRA.CFG LINE...]: copies mivra into DIR/bin
# with a MIVRA.CFG of these lines, the packets of PACKETS into DIR/inbound,
# and runs it there. It must end with exit code 0 and take every packet
# except those named in the array `left_alone` (which must stay as they
# were, each with its "overlong" line), log nothing else at level '!', and
# write as many packets as it logs.
sort_copy() {
  local dir=$1 packets=$2 label=$3
  shift 3
  mkdir -p "$dir/bin" "$dir/inbound"
  # MIVRA.CFG is read from the executable's own directory.
  cp "$mivra" "$dir/bin/mivra"
  {
    echo "LOGFILE $dir/mivra.log"
    echo "PKTINDIR $dir/inbound"
    printf '%s\n' "$@"
  } >"$dir/bin/MIVRA.CFG"
  cp "$packets"/* "$dir/inbound/"
  local rc=0
  (cd "$dir" && ./bin/mivra >"$dir/mivra.out" 2>&1) || rc=$?
  [ "$rc" -eq 0 ] || die "$label: mivra exited with $rc: $(tail -n 5 "$dir/mivra.out")"
  [ -f "$dir/mivra.log" ] || die "$label: mivra wrote no log"
  local p kept=0 overlong=' has an overlong name or subject at offset'
  # The log wraps that line before its offset.
  if grep -a '^!' "$dir/mivra.log" | tr -d '\r' | grep -Ev "$overlong\$| MVRA [0-9]+\$" >&2; then
    die "$label: mivra logged the errors above"
  fi
  for p in "$packets"/*; do
    p=${p##*/}
    if [[ " ${left_alone[*]-} " == *" $p "* ]]; then
      grep -aq "^$p$overlong [0-9]*\$" "$dir/mivra.out" || die "$label: no overlong line for $p"
      cmp -s "$packets/$p" "$dir/inbound/$p" || die "$label: $p was not left as it was"
      kept=$((kept + 1))
      continue
    fi
    grep -aq "MVRA $p [0-9:/.]* --> " "$dir/mivra.log" ||
      die "$label: mivra did not take $p: $(grep -a "$p" "$dir/mivra.log" || echo 'not in the log')"
  done
  local created written
  created=$(grep -ac 'MVRA Creating ' "$dir/mivra.log" || true)
  written=$(find "$dir/inbound" -maxdepth 1 -type f | wc -l)
  [ "$((created + kept))" -eq "$written" ] ||
    die "$label: mivra logged $created new packets and left $kept, $written are there"
}

# run_mode NAME MODES [MIVRA.CFG LINE...]: mivra on a copy of $work/packets,
# its packets checked against the originals and tossed into $work/NAME/B,
# whose base must be $work/A's as the treatments MODES change it.
# `stamped`, when set, is passed on to the comparison.
run_mode() {
  local name=$1 modes=$2 dir="$work/$1"
  shift 2
  sort_copy "$dir" "$work/packets" "$name" "$@"
  python3 "$check" packets "$modes" "$split_size" "$work/packets" "$dir/inbound" ||
    die "$name: mivra's packets"
  toss "$dir/B" "$dir/inbound" "$name"
  compare_bases "$modes" "$work/A/msg" "$dir/B/msg" "$name" ${stamped:+"$stamped"}
}

# run_modes MODE...: run_mode for each of plain, delre, makeano, split and
# all (the three together); dies naming the modes that failed.
run_modes() {
  local failed=() mode rc
  for mode in "$@"; do
    echo "mode $mode:"
    set +e
    case $mode in
      plain) (set -e; run_mode plain plain) ;;
      delre) (set -e; run_mode delre delre DELRE) ;;
      makeano) (set -e; run_mode makeano makeano MAKEANO) ;;
      split) (set -e; run_mode split split "SPLITSIZE $split_size") ;;
      all) (set -e; run_mode all delre+makeano+split DELRE MAKEANO "SPLITSIZE $split_size") ;;
    esac
    rc=$?
    set -e
    if [ "$rc" -eq 0 ]; then echo "  ok"; else failed+=("$mode"); fi
  done
  [ ${#failed[@]} -eq 0 ] || die "modes ${failed[*]}"
}

count_files() { find "$1" -maxdepth 1 -type f | wc -l; }

# bundle_round: the packets of $work/packets in ARCmail bundles, three to a
# bundle, as links send them. Tossed as received, the tosser unpacking them
# itself, into $work/bundles-A, whose base must hold $work/A's messages;
# then mivra with UNPACK on a copy, which must unpack every bundle and log
# no error, and the toss of its packets into $work/unpack/B, whose base must
# hold bundles-A's, message by message per area. Skipped without zip and
# unzip.
bundle_round() {
  if ! command -v zip >/dev/null || ! command -v unzip >/dev/null; then
    echo "bundles: skipped, zip or unzip is not installed"
    return 0
  fi
  echo "bundles:"
  local bundles="$work/bundles" dir="$work/unpack" names days i n rc unpacked
  mkdir -p "$bundles"
  mapfile -t names < <(cd "$work/packets" && ls)
  days=(mo tu we th fr sa su)
  for ((i = 0; i < ${#names[@]}; i += 3)); do
    n=$((i / 3))
    (cd "$work/packets" && zip -q "$bundles/$(printf '%08x' $((n + 1))).${days[n % 7]}$((n % 10))" \
      "${names[@]:i:3}") || die "zip exited with $?"
  done
  toss "$work/bundles-A" "$bundles" "bundles tossed as received"
  compare_bases plain "$work/A/msg" "$work/bundles-A/msg" "bundles tossed as received" \
    ${stamped:+"$stamped"}

  mkdir -p "$dir/bin" "$dir/inbound"
  cp "$mivra" "$dir/bin/mivra"
  printf 'LOGFILE %s\nPKTINDIR %s\nUNPACK\n' "$dir/mivra.log" "$dir/inbound" >"$dir/bin/MIVRA.CFG"
  cp "$bundles"/* "$dir/inbound/"
  rc=0
  (cd "$dir" && ./bin/mivra >"$dir/mivra.out" 2>&1) || rc=$?
  [ "$rc" -eq 0 ] || die "unpack: mivra exited with $rc: $(tail -n 5 "$dir/mivra.out")"
  if grep -a '^!' "$dir/mivra.log" >&2; then die "unpack: mivra logged the errors above"; fi
  unpacked=$(grep -ac 'MVRA Unpacked ' "$dir/mivra.log" || true)
  [ "$unpacked" -eq "$(count_files "$bundles")" ] ||
    die "unpack: mivra unpacked $unpacked of $(count_files "$bundles") bundles"
  toss "$dir/B" "$dir/inbound" "mivra with UNPACK, then the tosser"
  compare_bases plain "$work/bundles-A/msg" "$dir/B/msg" "mivra with UNPACK, then the tosser" \
    ${stamped:+"$stamped"}
  echo "  ok"
}
