#!/usr/bin/env bash
# Builds the program in build/ and shows its main job on a small sample
# inbound in build/first-run/: packets from two links with echomail in two
# areas, netmail, reply markers, PID and TID kludges and one long message,
# one plain Type 2 packet and one damaged packet; one link's packet arrived
# in an ARCmail bundle (a ZIP). mivra runs on it with UNPACK, DELRE, MAKEANO
# and SPLITSIZE turned on; the script shows the inbound
# before, what a dry run would do (when the program has --check), the log
# of the run, and the inbound after with the messages of the new packets.
# GoogleTest is not needed. As root it installs, with apt-get, what the
# build needs and the machine lacks; as another user it names it.
#
# Usage: tools/first_run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/packages.sh
. tools/packages.sh

need_packages -- cmake g++ make libarchive-dev zip unzip || {
  echo "first_run: the build needs cmake, g++, make and libarchive-dev, the sample zip and unzip" >&2
  exit 1
}

cmake -S . -B build -DMIVRA_TESTS=AUTO > /dev/null
cmake --build build -j"$(nproc)" --target mivra mivra_log_example_packets

# mivra reads MIVRA.CFG beside its executable: the sample gets a copy.
sample=$PWD/build/first-run
rm -rf "$sample"
mkdir -p "$sample/bin" "$sample/inbound" "$sample/log"
cp build/mivra "$sample/bin/mivra"
cat > "$sample/bin/MIVRA.CFG" <<CFG
LOGFILE $sample/log/mivra.log
PKTINDIR $sample/inbound
UNPACK
DELRE
MAKEANO
SPLITSIZE 4000
CFG
build/mivra_log_example_packets "$sample/inbound"
# The second link's first packet arrives in a bundle, as echomail does.
(cd "$sample/inbound" && zip -q -m 7b3e0001.we1 7b3e0101.PKT)
section() { printf '\n== %s\n' "$*"; }
# The messages of the packets of the inbound, and what its bundles hold.
show_inbound() {
  ls -l "$sample/inbound" | tail -n +2
  find "$sample/inbound" -maxdepth 1 -iname '*.pkt' -print0 | sort -z |
    xargs -0 -r build/mivra_log_example_packets --show
  for bundle in "$sample"/inbound/*.we1; do
    [ -e "$bundle" ] && unzip -l "$bundle"
  done
  return 0
}

section "The sample inbound ($sample/inbound)"
show_inbound

# A program without --help would take it for a run; it is asked in an
# empty directory of its own, where such a run finds nothing to do.
probe=$sample/probe
mkdir "$probe"
cp build/mivra "$probe/mivra"
if (cd "$probe" && ./mivra --help 2>&1 | grep -q -- --check); then
  section "mivra --check: what a run would do (nothing is written)"
  (cd "$sample" && bin/mivra --check) || true
fi
rm -rf "$probe"

section "mivra: the run, with UNPACK, DELRE, MAKEANO and SPLITSIZE 4000 ($sample/bin/MIVRA.CFG)"
status=0
(cd "$sample" && bin/mivra > /dev/null) || status=$?
tr -d '\r' < "$sample/log/mivra.log"
echo "exit code $status"

section "The inbound after the run: the new packets, and the packets mivra left"
show_inbound
exit "$status"
