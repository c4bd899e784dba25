#!/usr/bin/env bash
# Benchmark of UNPACK against what any unpacking step has to do: take every
# bundle of the inbound and leave its packets durably in new files. The
# yardstick U is one unzip -q of all bundles into a fresh directory on the
# same file system, sync, and rm of the bundles.
#
#   tools/bench_unpack.sh        (tools/bench.sh runs it too)
#
# Mivra unpacks and then sorts in the same run; what the unpacking costs is
# the run with UNPACK on the bundles less the run without it on the same
# packets lying loose (the sort's share is the same in both). Three
# inbounds: a poll's worth (200 bundles of a few packets), 2,000 small
# bundles of one packet, and 256 MiB of bundles.
#
# Environment (all optional):
#   MIVRA_BENCH_DIR     work directory, on the file system to measure
#                       (default: build/bench in the checkout)
#   MIVRA_BENCH_BUILD   Release build directory (default: build/release)
#   MIVRA_BENCH_REPEAT  timed runs of each case (default 3); medians are reported
#   MIVRA_BENCH_UNPACK_MB  about this many MiB of bundles in the large set
#                       (default 256)
#   MIVRA_BENCH_SEED    seed of the generator (default 1)
#   MIVRA_BENCH_OUT     file the table is appended to (default: unpack.md in
#                       the work directory)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${MIVRA_BENCH_DIR:-$repo/build/bench}
build=${MIVRA_BENCH_BUILD:-$repo/build/release}
repeat=${MIVRA_BENCH_REPEAT:-3}
seed=${MIVRA_BENCH_SEED:-1}
large_mib=${MIVRA_BENCH_UNPACK_MB:-256}
keep=0

say() { printf '%s\n' "$*" >&2; }
die() { say "bench_unpack: $*"; exit 1; }
# shellcheck source=tools/bench_common.sh
source "$repo/tools/bench_common.sh"

for v in "$repeat" "$seed" "$large_mib"; do
  [[ $v =~ ^[0-9]+$ ]] || die "not a number: $v"
done
command -v unzip >/dev/null && command -v python3 >/dev/null ||
  die "unzip and python3 are needed: apt-get install unzip python3"

bench_build "$build" mivra mivra_make_inbound
exe=$build/mivra
gen=$build/mivra_make_inbound
mkdir -p "$work"
work=$(cd "$work" && pwd)
out=${MIVRA_BENCH_OUT:-$work/unpack.md}
data=$work/unpack-data
bench_data $(( large_mib * 1024 * 16 ))
results=$work/unpack-results.tsv
: >"$results"

# fresh DIR FROM: DIR holds a synced copy of FROM.
fresh() {
  rm -rf "$1"
  mkdir -p "$1"
  cp -a "$2/." "$1/"
  sync -f "$1"
}

timed() {
  local label=$1 name=$2
  shift 2
  local start end
  start=$EPOCHREALTIME
  "$@" >"$work/last.out" 2>&1 || { cat "$work/last.out" >&2; die "$label on $name failed"; }
  end=$EPOCHREALTIME
  printf '%s\t%s\t%s\n' "$label" "$name" \
    "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')" >>"$results"
}

unzip_sync_remove() {  # SRC DST
  unzip -q -o "$1/*" -d "$2" && sync -f "$2" && find "$1" -mindepth 1 -delete
}

# A copy of the program with its own settings beside it.
program() {  # DIR UNPACK?
  rm -rf "$1"
  mkdir -p "$1"
  cp "$exe" "$1/mivra"
  { echo "PKTINDIR $data/run"; echo "LOGFILE $1/mivra.log"; if [[ $2 == 1 ]]; then echo UNPACK; fi; } >"$1/MIVRA.CFG"
}
program "$work/unpack-on" 1
program "$work/unpack-off" 0

declare -A bundle_bytes
say "== generating"
generate poll --packets 1000 --small --pairs 8
generate small --packets 2000 --small --packet-size 2K --pairs 8
# The generator's packets shrink to about a third in a bundle.
generate large --packets $(( large_mib * 3 / 4 )) --packet-size 4M
for name in poll small large; do
  if [[ $name == poll ]]; then make_bundles "$name" 5; else make_bundles "$name" 1; fi
  bundle_bytes[$name]=$(du -sb "$data/master-$name-bundles" | cut -f1)
done

for round in $(seq "$repeat"); do
  say "== round $round of $repeat"
  for name in poll small large; do
    fresh "$data/src" "$data/master-$name-bundles"
    rm -rf "$data/dst" && mkdir -p "$data/dst"
    timed unzip "$name" unzip_sync_remove "$data/src" "$data/dst"
    fresh "$data/run" "$data/master-$name-bundles"
    timed with "$name" "$work/unpack-on/mivra"
    [[ -z $(find "$data/run" -type f ! -name '*.PKT') ]] || die "bundles of $name left in place"
    fresh "$data/run" "$data/master-$name"
    timed without "$name" "$work/unpack-off/mivra"
  done
done

median() { awk -F'\t' -v l="$1" -v n="$2" '$1 == l && $2 == n { print $3 }' "$results" | median_of; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }

{
  echo
  echo "UNPACK against unzip (U: one \`unzip -q\` of all bundles into a fresh directory,"\
       "sync, rm of the bundles); the unpacking's cost is the run with UNPACK on the bundles"\
       "less the run without it on the same packets loose; medians of $repeat rounds:"
  echo
  describe_machine "$data"
  echo
  echo "| Inbound | Bundles | MiB of bundles | Packets | U s | Mivra with UNPACK s | Mivra on the loose packets s | unpacking s | × U | target |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"
  for name in poll small large; do
    u=$(median unzip "$name")
    w=$(median with "$name")
    wo=$(median without "$name")
    cost=$(calc %.4f "$w - $wo")
    printf '| %s | %d | %.1f | %d | %.3f | %.3f | %.3f | %.3f | %.2f | ≤ 1.2 |\n' \
      "$name" "${bundles[$name]}" "$(calc %.4f "${bundle_bytes[$name]} / 1048576")" \
      "${inbound_packets[$name]}" "$u" "$w" "$wo" "$cost" "$(calc %.4f "$cost / $u")"
  done
} | tee -a "$out"
