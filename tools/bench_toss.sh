#!/usr/bin/env bash
# The toss that follows: does sorting the inbound make the tosser's work
# cheaper than the sorting costs? A tosser (CrashMail, and hpt where it is
# there) tosses the inbound as received into empty message bases; against
# it, Mivra sorts a copy of the same inbound and the same tosser tosses
# Mivra's new packets into empty bases of the same kind. Both tosses must
# leave the same number of messages in every area, or the benchmark stops.
# A fourth inbound is the poll's worth in ARCmail bundles, for CrashMail:
# it unpacks them itself (its PACKER for ZIP), against Mivra with UNPACK
# and the toss of its packets.
#
#   tools/bench_toss.sh
#
# builds a Release binary if needed, generates three inbounds (a poll's
# worth of small packets, many small packets and a large one of 16 MiB
# packets), writes CrashMail's configuration (every area of the inbounds,
# the generator's four links with their passwords, JAM or *.MSG bases, no
# JAM_MAXOPEN line, so CrashMail's default of five open JAM bases) and
# hpt's (the same links and areas, dupe checking on as for CrashMail), times
# both sides in interleaved rounds and prints a Markdown table of medians
# that it also writes to a file. One more run of each side goes under
# strace -c (system calls) when strace is there.
#
# All that is done twice, one table each: in the work directory (on the root
# file system unless MIVRA_TOSS_DIR says otherwise) and on an ext4 without
# `discard` made on a loop device for the run, as most nodes mount theirs
# (where the deletes need not wait for the disk to trim the blocks). The
# loop device needs root, losetup and mkfs.ext4; without them the second
# table is left out, and the report says so.
#
# Environment (all optional):
#   MIVRA_TOSS_DIR      work directory, on the file system to measure
#                       (default: build/bench-toss in the checkout)
#   MIVRA_BENCH_BUILD   Release build directory (default: build/release)
#   MIVRA_TOSS_MB       volume of the large inbound in MiB, in 16 MiB packets
#                       (default 256)
#   MIVRA_TOSS_SMALL    packets of the small-packet inbound (default 20000)
#   MIVRA_TOSS_POLL     packets of the poll's worth (default 200)
#   MIVRA_TOSS_CASES    inbounds timed (default "poll small large bundles")
#   MIVRA_TOSS_BASES    tossers and base kinds: JAM and MSG for CrashMail,
#                       HPT-JAM and HPT-SQUISH for hpt (MIVRA_HPT,
#                       build/hpt/bin/hpt as tools/run_tests.sh builds it,
#                       or PATH); by default all those whose tosser is there
#   MIVRA_TOSS_ROUNDS   interleaved rounds (default 5); medians are reported
#   MIVRA_TOSS_SEED     seed of the generator (default 1)
#   MIVRA_TOSS_TRACE    inbounds whose sides also run under strace -c (default
#                       "poll small"; the large one takes many minutes traced;
#                       0 for none)
#   MIVRA_TOSS_OUT      file for the table (default: results.md in the work dir)
#   MIVRA_TOSS_KEEP     1 keeps the inbounds and bases (default: removed at the end)
#   MIVRA_TOSS_PLACES   where to measure: "root" (the work directory), "loop"
#                       (ext4 without discard on a loop device, its image in
#                       the work directory), or both (default "root loop")
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${MIVRA_TOSS_DIR:-$repo/build/bench-toss}
build=${MIVRA_BENCH_BUILD:-$repo/build/release}
large_mib=${MIVRA_TOSS_MB:-256}
small=${MIVRA_TOSS_SMALL:-20000}
poll=${MIVRA_TOSS_POLL:-200}
bases=${MIVRA_TOSS_BASES-}
rounds=${MIVRA_TOSS_ROUNDS:-5}
seed=${MIVRA_TOSS_SEED:-1}
trace=${MIVRA_TOSS_TRACE-poll small}
read -r -a cases <<<"${MIVRA_TOSS_CASES:-poll small large bundles}"
[[ $trace == 0 ]] && trace=
keep=${MIVRA_TOSS_KEEP:-0}

say() { printf '%s\n' "$*" >&2; }
die() { say "bench_toss: FAILED: $*"; exit 1; }

# ---- Places -----------------------------------------------------------------

# Without MIVRA_TOSS_PLACE the script runs itself once for each place and
# puts the tables together; with it, it measures in MIVRA_TOSS_DIR alone.
if [[ -z ${MIVRA_TOSS_PLACE-} ]]; then
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
  out=${MIVRA_TOSS_OUT:-$work/results.md}
  read -r -a places <<<"${MIVRA_TOSS_PLACES:-root loop}"
  loop_dev= loop_mnt=$work/ext4 loop_img=$work/ext4.img
  unmount_loop() {
    if [[ -n $loop_dev ]]; then
      umount "$loop_mnt" 2>/dev/null || true
      losetup -d "$loop_dev" 2>/dev/null || true
      loop_dev=
    fi
    rm -f "$loop_img"
    rmdir "$loop_mnt" 2>/dev/null || true
  }
  trap unmount_loop EXIT
  : >"$out.parts"
  for where in "${places[@]}"; do
    case $where in
      root)
        say "== measuring in $work"
        MIVRA_TOSS_PLACE=root MIVRA_TOSS_OUT=$work/results-root.md "${BASH_SOURCE[0]}"
        { cat "$work/results-root.md"; echo; } >>"$out.parts"
        ;;
      loop)
        # As much room as the measurement asks for (see need_kib below), and a
        # quarter more for the file system itself.
        size_mib=$(( (large_mib + small * 8 / 1024 + 16) * 8 * 5 / 4 ))
        if [[ $(id -u) != 0 ]] || ! command -v losetup >/dev/null || ! command -v mkfs.ext4 >/dev/null ||
           ! losetup -f >/dev/null 2>&1; then
          say "== no loop device here (root, losetup and mkfs.ext4 are needed): ext4 without discard left out"
          echo "No run on an ext4 without discard: no loop device could be had." >>"$out.parts"
          continue
        fi
        rm -f "$loop_img"
        truncate -s "${size_mib}M" "$loop_img"
        mkfs.ext4 -q -F -E nodiscard "$loop_img" || die "mkfs.ext4 on $loop_img failed"
        loop_dev=$(losetup -f --show "$loop_img") || die "losetup failed"
        mkdir -p "$loop_mnt"
        mount -o nodiscard "$loop_dev" "$loop_mnt" || die "mounting $loop_dev failed"
        say "== measuring on ext4 without discard ($loop_dev, ${size_mib} MiB image on $(findmnt -n -o FSTYPE -T "$work"))"
        MIVRA_TOSS_PLACE=loop MIVRA_TOSS_DIR=$loop_mnt/work MIVRA_TOSS_OUT=$work/results-loop.md "${BASH_SOURCE[0]}"
        { cat "$work/results-loop.md"; echo; } >>"$out.parts"
        # The single runs and traces go with the image otherwise.
        cp "$loop_mnt/work/runs.tsv" "$work/runs-loop.tsv"
        if [[ -d $loop_mnt/work/strace ]]; then
          rm -rf "$work/strace-loop"
          cp -R "$loop_mnt/work/strace" "$work/strace-loop"
        fi
        unmount_loop
        ;;
      *) die "MIVRA_TOSS_PLACES: $where is neither root nor loop" ;;
    esac
  done
  mv "$out.parts" "$out"
  say "== both tables written to $out"
  exit 0
fi
# shellcheck source=tools/bench_common.sh
source "$repo/tools/bench_common.sh"
# shellcheck source=tests/integration/crashmail_node.sh
source "$repo/tests/integration/crashmail_node.sh"
# shellcheck source=tests/integration/hpt_node.sh
source "$repo/tests/integration/hpt_node.sh"

for v in "$large_mib" "$small" "$poll" "$rounds" "$seed"; do
  [[ $v =~ ^[0-9]+$ ]] || die "not a number: $v"
done
(( large_mib >= 16 && small >= 1 && poll >= 1 && rounds >= 1 )) ||
  die "MIVRA_TOSS_MB must be at least 16, the packet counts and rounds at least 1"

# ---- Tools ------------------------------------------------------------------

hpt=$(find_hpt "$repo/build" || true)
if [[ -z $bases ]]; then
  command -v crashmail >/dev/null && bases="JAM MSG"
  [[ -n $hpt ]] && bases+=" HPT-JAM HPT-SQUISH"
  [[ -n $bases ]] || die "neither crashmail (apt-get install crashmail) nor hpt" \
    "(../shared/third_party/husky/build_hpt.sh build/hpt) is there to be measured"
fi
for kind in $bases; do
  case $kind in
    JAM | MSG) command -v crashmail >/dev/null ||
                 die "crashmail is not installed (apt-get install crashmail)" ;;
    HPT-JAM | HPT-SQUISH) [[ -n $hpt ]] || die "no hpt for $kind (see MIVRA_TOSS_BASES)" ;;
    *) die "MIVRA_TOSS_BASES: $kind is none of JAM, MSG, HPT-JAM and HPT-SQUISH" ;;
  esac
done
for name in "${cases[@]}"; do
  [[ $name =~ ^(poll|small|large|bundles)$ ]] || die "MIVRA_TOSS_CASES: no inbound $name"
done
command -v unzip >/dev/null && command -v python3 >/dev/null ||
  die "CrashMail unpacks bundles with unzip, python3 makes them: apt-get install unzip python3"
# hpt writes local times into its bases.
export TZ=UTC
[[ -x /usr/bin/time ]] || die "GNU time (/usr/bin/time) is needed: apt-get install time"

bench_build "$build" mivra mivra_make_inbound
exe=$build/mivra
gen=$build/mivra_make_inbound
[[ -x $exe && -x $gen ]] || die "build did not give $exe and $gen"

mkdir -p "$work"
work=$(cd "$work" && pwd)
out=${MIVRA_TOSS_OUT:-$work/results.md}
data=$work/data

# Room: the three inbounds, a copy on each side and the bases (a JAM base
# holds about the inbound's bytes, a *.MSG base rounds each message up to a
# block).
need_kib=$(( (large_mib + small * 8 / 1024 + 16) * 1024 * 8 ))
bench_data "$need_kib"

# ---- Inbounds ---------------------------------------------------------------

say "== generating inbounds in $data"
timing() { [[ " ${cases[*]} " == *" $1 "* ]]; }
generate poll --small --packets "$poll"
if timing small; then generate small --small --packets "$small"; fi
if timing large; then generate large --packets $(( large_mib / 16 )) --packet-size 16M; fi
declare -A case_name=([poll]="poll's worth" [small]="small packets" [large]="large packets"
                      [bundles]="poll's worth in bundles")

# Every echo area of the inbounds, as CrashMail must know it (tags compare
# without case there; the generator writes 2 % of them in lower case).
LC_ALL=C grep -aoh $'AREA:[^\r]*' "$data"/master-*/* | cut -c6- | tr '[:lower:]' '[:upper:]' |
  LC_ALL=C sort -u >"$data/areas"
say "   $(wc -l <"$data/areas") echo areas"
# The poll's worth again, five packets to a bundle (made after the areas
# were read, so that no compressed byte passes for an area line).
make_bundles poll 5
mv "$data/master-poll-bundles" "$data/master-bundles"
(cd "$data/master-bundles" && ls -1) >"$data/bundles.names"
inbound_packets[bundles]=${bundles[poll]}
inbound_messages[bundles]=${inbound_messages[poll]}
inbound_bytes[bundles]=$(du -sb "$data/master-bundles" | cut -f1)
# skipped KIND NAME: the bundles go to CrashMail's kinds only.
skipped() { [[ $2 == bundles && $1 == HPT-* ]]; }

# ---- CrashMail and Mivra set-ups ---------------------------------------------

# The generator's links (address and packet password) and the addresses
# they send to.
links=("2:5020/100.0 SECRET" "2:5030/1.0 -" "2:240/1.0 Hub8Char" "2:5020/1234.5 pointpw")
akas=(2:5020/9999.0 2:5020/9999.1)

# write_hpt_config DIR KIND: hpt's configuration (DIR/fidoconfig) for the
# same node, links and areas, with its own directories under DIR.
write_hpt_config() {
  local format=Jam hpt_links=() hpt_areas=() link area
  [[ $2 == HPT-SQUISH ]] && format=Squish
  for link in "${links[@]}"; do
    if [[ ${link#* } == - ]]; then hpt_links+=("${link% *}"); else hpt_links+=("${link% *}=${link#* }"); fi
  done
  while IFS= read -r area; do hpt_areas+=("$area=$format"); done <"$data/areas"
  hpt_node_config "$1" "Bench Sysop" akas hpt_links hpt_areas >/dev/null
}

# write_prefs DIR KIND: a CrashMail configuration with its own directories
# under DIR. The links may write to every area but get nothing back (@), so
# the toss imports and exports nothing; dupe checking stays on, as a node
# runs it.
write_prefs() {
  local dir=$1 kind=$2 link aka area n=0 export_line="EXPORT"
  mkdir -p "$dir"
  {
    crashmail_node_prefs "$dir" "Bench Sysop" 1000000
    echo 'PACKER "ZIP" "zip -j -q %a %f" "unzip -j -q %a" "PK"'
    for aka in "${akas[@]}"; do
      echo "AKA $aka"
      echo 'DOMAIN "FidoNet"'
    done
    for link in "${links[@]}"; do
      local address=${link% *} password=${link#* }
      [[ $password == - ]] && password=
      echo "NODE $address \"\" \"$password\""
      export_line+=" @$address"
    done
    echo "NETMAIL \"NETMAIL\" ${akas[0]} $kind \"$dir/msg/NETMAIL\""
    echo "AREA \"BAD\" ${akas[0]} $kind \"$dir/msg/BAD\""
    while IFS= read -r area; do
      n=$(( n + 1 ))
      echo "AREA \"$area\" ${akas[0]} $kind \"$dir/msg/A$n\""
      echo "$export_line"
    done <"$data/areas"
  } >"$dir/crashmail.prefs"
}

# empty_bases DIR KIND: no message, no dupe history, no statistics.
empty_bases() {
  local dir=$1 kind=$2 n
  if [[ $kind == HPT-* ]]; then
    rm -rf "$dir/msg" "$dir/dupes" "$dir/log"
    find "$dir/in" "$dir/out" "$dir/tmpin" "$dir/tmpout" -mindepth 1 -delete
    mkdir -p "$dir/msg" "$dir/dupes" "$dir/log"
    return
  fi
  rm -rf "$dir/msg" "$dir/dupes" "$dir/stats" "$dir/crashmail.log"
  find "$dir/in" "$dir/out" "$dir/tmp" -mindepth 1 -delete
  mkdir -p "$dir/msg"
  if [[ $kind == MSG ]]; then
    mkdir -p "$dir/msg/NETMAIL" "$dir/msg/BAD"
    n=$(wc -l <"$data/areas")
    (cd "$dir/msg" && seq -f 'A%.0f' 1 "$n" | xargs mkdir)
  fi
}

# A side per base kind: toss-KIND tosses the inbound as received,
# sort-KIND runs Mivra (its own copy, MIVRA.CFG beside it, PKTINDIR the
# tosser's inbound) and then tosses.
for kind in $bases; do
  for side in toss sort; do
    dir=$work/$side-$kind
    rm -rf "$dir"
    if [[ $kind == HPT-* ]]; then write_hpt_config "$dir" "$kind"; else write_prefs "$dir" "$kind"; fi
    empty_bases "$dir" "$kind"
  done
  dir=$work/sort-$kind
  mkdir -p "$dir/bin"
  cp "$exe" "$dir/bin/mivra"
  printf 'LOGFILE %s\nPKTINDIR %s\n' "$dir/mivra.log" "$dir/in" >"$dir/bin/MIVRA.CFG"
  # The same with UNPACK, for the bundles.
  mkdir -p "$dir/bin-unpack"
  cp "$exe" "$dir/bin-unpack/mivra"
  printf 'LOGFILE %s\nPKTINDIR %s\nUNPACK\n' "$dir/mivra.log" "$dir/in" >"$dir/bin-unpack/MIVRA.CFG"
  # A first run on an empty inbound writes the settings cache, as the runs
  # of a mail schedule find it.
  "$dir/bin/mivra" >/dev/null || die "mivra: first run failed"
  "$dir/bin-unpack/mivra" >/dev/null || die "mivra: first run failed"
done
# mivra_of DIR NAME: the copy of Mivra that a side runs on that inbound.
mivra_of() {
  if [[ $2 == bundles ]]; then echo "$1/bin-unpack/mivra"; else echo "$1/bin/mivra"; fi
}

# ---- Checks -----------------------------------------------------------------

# area_counts DIR KIND: "area messages" per base, sorted. A JAM index holds
# 8 bytes a message, a Squish index 12; a *.MSG base one file a message.
area_counts() {
  local dir=$1 kind=$2
  if [[ $kind == HPT-* ]]; then
    find "$dir/msg" -maxdepth 1 \( -name '*.jdx' -o -name '*.sqi' \) -printf '%f %s\n' |
      awk '{ n = ($1 ~ /\.jdx$/) ? $2 / 8 : $2 / 12; sub(/\.(jdx|sqi)$/, "", $1); if (n > 0) print $1, n }'
    find "$dir/msg" -mindepth 2 -maxdepth 2 -iname '*.msg' -printf '%h\n' |
      awk '{ sub(/.*\//, ""); n[$0]++ } END { for (a in n) print a, n[a] }'
  elif [[ $kind == JAM ]]; then
    find "$dir/msg" -maxdepth 1 -name '*.jdx' -printf '%f %s\n' |
      awk '{ sub(/\.jdx$/, "", $1); if ($2 > 0) print $1, $2 / 8 }'
  else
    find "$dir/msg" -mindepth 2 -maxdepth 2 -iname '*.msg' -printf '%h\n' |
      awk '{ sub(/.*\//, ""); n[$0]++ } END { for (a in n) print a, n[a] }'
  fi | LC_ALL=C sort
}

# check_toss DIR KIND NAME LABEL: CrashMail exits 0 whatever happens; its
# log and the bases say whether it took every message. The counts per area
# must equal those of every other toss of the same inbound and kind.
check_toss() {
  local dir=$1 kind=$2 name=$3 label=$4 log=$1/crashmail.log
  if [[ $kind == HPT-* ]]; then
    log=$dir/log/hpt.log
    grep -q 'End tossing' "$log" 2>/dev/null || die "$label: hpt did not finish"
    if grep -E ' (bad|dupe): +[1-9]' "$log" >&2; then die "$label: hpt found bad or duplicate messages"; fi
    [[ -z $(ls -A "$dir/in") ]] || die "$label: hpt left packets in its inbound"
    [[ -z $(ls -A "$dir/out") ]] || die "$label: hpt exported mail"
    check_counts "$dir" "$kind" "$name" "$label"
    return
  fi
  [[ -f $log ]] || die "$label: crashmail wrote no log"
  grep -q 'CrashMail end' "$log" || die "$label: crashmail did not finish: $(tail -n 3 "$log")"
  if grep '^!' "$log" >&2; then die "$label: crashmail logged the errors above"; fi
  if grep -E 'Bad messages: +[0-9]+ +Duplicate messages: +[0-9]+' "$log" |
      grep -Ev 'Bad messages: +0 +Duplicate messages: +0' >&2; then
    die "$label: crashmail found bad or duplicate messages"
  fi
  [[ -z $(ls -A "$dir/in") ]] || die "$label: crashmail left packets in its inbound"
  [[ -z $(ls -A "$dir/out") ]] || die "$label: crashmail exported mail"
  check_counts "$dir" "$kind" "$name" "$label"
}

# check_counts DIR KIND NAME LABEL: every message of the inbound is in the
# bases, none in BAD (or hpt's DUPES), and the counts per area are those of
# the first toss of the same inbound and kind.
check_counts() {
  local dir=$1 kind=$2 name=$3 label=$4
  local counts=$work/counts.txt total expected=$data/counts-$name-$kind
  area_counts "$dir" "$kind" >"$counts"
  grep -qE '^(BAD|DUPES) ' "$counts" && die "$label: messages in the BAD or DUPES area"
  total=$(awk '{ s += $2 } END { print s + 0 }' "$counts")
  (( total == inbound_messages[$name] )) ||
    die "$label: the bases hold $total messages, the inbound ${inbound_messages[$name]}"
  if [[ -f $expected ]]; then
    if ! diff "$expected" "$counts" >"$work/counts.diff"; then
      say "$label: messages per area differ from the first toss of $name ($kind):"
      head -n 20 "$work/counts.diff" >&2
      die "$label: the two tosses filed different counts per area"
    fi
  else
    cp "$counts" "$expected"
  fi
}

# check_mivra DIR NAME: Mivra took every packet and counted every message.
check_mivra() {
  local dir=$1 name=$2 left counted
  left=$( (cd "$dir/in" && ls -1) | grep -Fxc -f "$data/$name.names" || true)
  (( left == 0 )) || die "mivra on $name left $left inbound packets in place"
  counted=$(awk '/Msgs\.\.:/ { print $2 }' "$work/mivra.out" | tail -n 1)
  [[ $counted == "${inbound_messages[$name]}" ]] ||
    die "mivra on $name counted ${counted:-no} messages of ${inbound_messages[$name]}"
}

# ---- Timed runs -------------------------------------------------------------

results=$work/runs.tsv
: >"$results"

# prepare DIR KIND NAME: empty bases, a fresh copy of the inbound in the
# tosser's inbound, synced with the file system, so that no writeback of
# earlier work falls into the timed run and the input is in the page cache.
prepare() {
  empty_bases "$1" "$2"
  cp -R "$data/master-$3/." "$1/in/"
  sync -f "$1"
}

# timed OUTPUT COMMAND...: runs COMMAND; leaves "wall user system" seconds
# in $work/timing.
timed() {
  local output=$1 start end status=0
  shift
  start=$EPOCHREALTIME
  /usr/bin/time -f '%U %S' -o "$work/time.txt" "$@" >"$output" 2>&1 || status=$?
  end=$EPOCHREALTIME
  (( status == 0 )) || { cat "$output" >&2; die "$* ended with exit code $status"; }
  printf '%s %s\n' "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')" \
    "$(tail -n 1 "$work/time.txt")" >"$work/timing"
}

# toss_command DIR KIND: the tosser's command for the node in DIR, in `cmd`.
toss_command() {
  if [[ $2 == HPT-* ]]; then
    cmd=("$hpt" -c "$1/fidoconfig" toss)
  else
    cmd=(crashmail SETTINGS "$1/crashmail.prefs" TOSS)
  fi
}

# run_side SIDE KIND NAME ROUND: one timed run, checked; a line of runs.tsv:
# side kind name round total-wall mivra-wall toss-wall cpu(user+sys).
run_side() {
  local side=$1 kind=$2 name=$3 round=$4 dir=$work/$1-$2
  local mw=0 mu=0 ms=0 tw tu ts
  prepare "$dir" "$kind" "$name"
  if [[ $side == sort ]]; then
    timed "$work/mivra.out" "$(mivra_of "$dir" "$name")"
    read -r mw mu ms <"$work/timing"
    check_mivra "$dir" "$name"
  fi
  toss_command "$dir" "$kind"
  timed "$work/toss.out" "${cmd[@]}"
  read -r tw tu ts <"$work/timing"
  check_toss "$dir" "$kind" "$name" "$side $kind $name round $round"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$side" "$kind" "$name" "$round" \
    "$(awk -v a="$mw" -v b="$tw" 'BEGIN { printf "%.4f", a + b }')" "$mw" "$tw" \
    "$(awk -v a="$mu" -v b="$ms" -v c="$tu" -v d="$ts" 'BEGIN { printf "%.2f", a + b + c + d }')" \
    >>"$results"
}

load_start=$(cut -d ' ' -f 1 /proc/loadavg)
say "== timing, $rounds interleaved rounds (load average $load_start)"
for (( r = 1; r <= rounds; r++ )); do
  for name in "${cases[@]}"; do
    for kind in $bases; do
      skipped "$kind" "$name" && continue
      say "   round $r: $name, $kind"
      # Which side goes first alternates from round to round.
      if (( r % 2 )); then order=(toss sort); else order=(sort toss); fi
      for side in "${order[@]}"; do run_side "$side" "$kind" "$name" "$r"; done
    done
  done
done
load_end=$(cut -d ' ' -f 1 /proc/loadavg)

# One more run of each side under strace -c -w (wall time inside each
# system call) for the chosen inbounds: where the time of either side goes.
traces=$work/strace
rm -rf "$traces"
if [[ -n $trace ]] && command -v strace >/dev/null && strace -f -o /dev/null true 2>/dev/null; then
  say "== system calls of each side (strace -c)"
  mkdir -p "$traces"
  for name in $trace; do
    timing "$name" || continue
    for kind in $bases; do
      skipped "$kind" "$name" && continue
      dir=$work/toss-$kind
      prepare "$dir" "$kind" "$name"
      toss_command "$dir" "$kind"
      strace -f -c -w -o "$traces/toss-$kind-$name.txt" "${cmd[@]}" >/dev/null 2>&1 ||
        die "traced toss failed"
      check_toss "$dir" "$kind" "$name" "traced toss $kind $name"
      dir=$work/sort-$kind
      prepare "$dir" "$kind" "$name"
      strace -f -c -w -o "$traces/mivra-$kind-$name.txt" "$(mivra_of "$dir" "$name")" >"$work/mivra.out" 2>&1 ||
        die "traced mivra failed"
      check_mivra "$dir" "$name"
      toss_command "$dir" "$kind"
      strace -f -c -w -o "$traces/sorted-$kind-$name.txt" "${cmd[@]}" >/dev/null 2>&1 ||
        die "traced toss of the sorted packets failed"
      check_toss "$dir" "$kind" "$name" "traced sorted toss $kind $name"
    done
  done
fi

# ---- Report -----------------------------------------------------------------

# median SIDE KIND NAME FIELD: the median of a column of runs.tsv.
median() {
  awk -F '\t' -v s="$1" -v k="$2" -v n="$3" -v f="$4" '
    $1 == s && $2 == k && $3 == n { print $f }' "$results" | median_of
}
# ratio_range KIND NAME: lowest and highest ratio of the two sides within a round.
ratio_range() {
  awk -F '\t' -v k="$1" -v n="$2" '
    $2 == k && $3 == n { w[$1, $4] = $5; rounds[$4] = 1 }
    END {
      for (r in rounds) {
        x = w["sort", r] / w["toss", r]
        if (c++ == 0 || x < lo) lo = x; if (c == 1 || x > hi) hi = x
      }
      printf "%.2f–%.2f", lo, hi
    }' "$results"
}
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
# shown KIND: "tosser | bases" for the table.
shown() {
  case $1 in
    HPT-JAM) echo "hpt | JAM" ;;
    HPT-SQUISH) echo "hpt | Squish" ;;
    *) echo "CrashMail | $1" ;;
  esac
}
# goal KIND NAME: the highest ratio (Mivra + toss) / toss that is good enough.
# Sorting must never cost a tosser more than it saves it; it pays most where
# the tosser opens every area of every packet: hpt on JAM.
goal() {
  case $1:$2 in
    HPT-JAM:small) echo 0.6 ;;
    *) echo 1.0 ;;
  esac
}

# calls FILE: the calls that took most of a traced run, "name calls/seconds".
calls() {
  awk '$1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { print $2, $4, $NF }' "$1" |
    sort -rn | head -n 4 | awk '{ printf "%s%s %d/%.2f", (NR > 1 ? ", " : ""), $3, $2, $1 }'
}
total_calls() {
  awk '$NF == "total" { printf "%d calls, %.2f s", $4, $2 }' "$1"
}

report() {
  echo "### Run of $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  describe_machine "$work"
  echo "- Source: $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown);"\
       "$(crashmail version 2>/dev/null | head -n 1 | tr -d '\r' || echo crashmail)"\
       "with its default of open JAM bases (no JAM_MAXOPEN line: 5)"\
       "${hpt:+; $(grep -m 1 -o 'hpt/[^ ]* [^ ]*' "$work"/*/log/hpt.log 2>/dev/null | head -n 1 | cut -d: -f2-)}"
  echo "- Inbounds (seed $seed): $(for name in "${cases[@]}"; do
         printf '%s %d packets, %.1f MiB, %d messages; ' "${case_name[$name]}" \
           "${inbound_packets[$name]}" "$(calc %.4f "${inbound_bytes[$name]} / 1048576")" \
           "${inbound_messages[$name]}"; done)$(wc -l <"$data/areas") echo areas"
  echo "- Medians of $rounds interleaved rounds; load average (1 min) $load_start at the start,"\
       "$load_end at the end"
  echo
  echo "| Inbound | Tosser | Bases | Toss s | Toss min–max | Mivra s | Toss of Mivra's packets s | Mivra + toss s | × toss | × toss, per round | Goal | Met |"
  echo "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"
  local name kind toss_w total goal ratio
  for name in "${cases[@]}"; do
    for kind in $bases; do
      skipped "$kind" "$name" && continue
      toss_w=$(median toss "$kind" "$name" 7)
      total=$(median sort "$kind" "$name" 5)
      ratio=$(calc %.2f "$total / $toss_w")
      goal=$(goal "$kind" "$name")
      printf '| %s | %s | %.2f | %s | %.2f | %.2f | %.2f | %s | %s | ≤ %s | %s |\n' \
        "${case_name[$name]}" "$(shown "$kind")" "$toss_w" \
        "$(awk -F '\t' -v k="$kind" -v n="$name" '$1 == "toss" && $2 == k && $3 == n {
             if (c++ == 0 || $7 < lo) lo = $7; if (c == 1 || $7 > hi) hi = $7 }
           END { printf "%.2f–%.2f", lo, hi }' "$results")" \
        "$(median sort "$kind" "$name" 6)" "$(median sort "$kind" "$name" 7)" "$total" \
        "$ratio" "$(ratio_range "$kind" "$name")" "$goal" \
        "$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r <= g) ? "yes" : "no" }')"
    done
  done
  if [[ -d $traces ]]; then
    echo
    echo "System calls of one traced run of each side (strace -f -c -w; the four calls"\
         "that took longest, as calls/seconds inside the call):"
    echo
    echo "| Inbound | Tosser | Bases | Toss as received | Mivra | Toss of Mivra's packets |"
    echo "|---|---|---|---|---|---|"
    for name in $trace; do
      timing "$name" || continue
      for kind in $bases; do
        skipped "$kind" "$name" && continue
        printf '| %s | %s | %s: %s | %s: %s | %s: %s |\n' "${case_name[$name]}" "$(shown "$kind")" \
          "$(total_calls "$traces/toss-$kind-$name.txt")" "$(calls "$traces/toss-$kind-$name.txt")" \
          "$(total_calls "$traces/mivra-$kind-$name.txt")" "$(calls "$traces/mivra-$kind-$name.txt")" \
          "$(total_calls "$traces/sorted-$kind-$name.txt")" "$(calls "$traces/sorted-$kind-$name.txt")"
      done
    done
  fi
}

report | tee "$out"
if [[ $keep != 1 ]]; then
  for kind in $bases; do rm -rf "$work/toss-$kind" "$work/sort-$kind"; done
fi
say "== table written to $out; every run: $results${traces:+; system calls: $traces}"
