#!/usr/bin/env bash
# Benchmark of Mivra against what any sorter has to do: take every packet of
# the inbound and leave its bytes durably in new files. The yardstick Y is
# cp of the packets to a fresh directory on the same file system, sync of
# the copies and rm of the originals; beside it stand cp + sync alone and a
# floor (in-kernel copy, fsync and deleting from eight threads). The small
# packets are also held to F: every packet read into one file, that file
# flushed, every packet deleted (tools/floor_gather.cc), on the measured
# file system and on a tmpfs, side by side.
#
#   tools/bench.sh
#
# builds a Release binary if needed, generates an inbound of about 1 GiB,
# times the yardsticks and Mivra in five modes on fresh copies of it, then a
# scaling series, breaks one plain run down by system call (strace -c), and
# prints Markdown tables that it also writes to a file, with an SVG chart.
#
# Environment (all optional):
#   MIVRA_BENCH_DIR     work directory, on the file system to measure
#                       (default: build/bench in the checkout)
#   MIVRA_BENCH_BUILD   Release build directory (default: build/release)
#   MIVRA_BENCH_MB      inbound volume in MiB (default 1024; 64 for a quick run)
#   MIVRA_BENCH_REPEAT  timed runs of each case (default 3); medians are reported
#   MIVRA_BENCH_SMALL   packets of the small-packet inbound (default 20000 for
#                       1 GiB, scaled with MIVRA_BENCH_MB, at least 500)
#   MIVRA_BENCH_SEED    seed of the generator (default 1)
#   MIVRA_BENCH_OUT     file for the table (default: results.md in the work dir)
#   MIVRA_BENCH_KEEP    1 keeps the generated inbounds (default: removed at the end)
#   MIVRA_BENCH_UNPACK  0 leaves out tools/bench_unpack.sh (UNPACK against unzip),
#                       which otherwise runs after the rest
#   MIVRA_BENCH_TMPFS   a directory on a tmpfs where the small packets are timed
#                       too, against F and Y there (default /dev/shm; 0 for none)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${MIVRA_BENCH_DIR:-$repo/build/bench}
build=${MIVRA_BENCH_BUILD:-$repo/build/release}
volume_mib=${MIVRA_BENCH_MB:-1024}
repeat=${MIVRA_BENCH_REPEAT:-3}
seed=${MIVRA_BENCH_SEED:-1}
keep=${MIVRA_BENCH_KEEP:-0}

say() { printf '%s\n' "$*" >&2; }
die() { say "bench: $*"; exit 1; }
# shellcheck source=tools/bench_common.sh
source "$repo/tools/bench_common.sh"

for v in "$volume_mib" "$repeat" "$seed"; do
  [[ $v =~ ^[0-9]+$ ]] || die "not a number: $v"
done
(( volume_mib >= 8 )) || die "MIVRA_BENCH_MB must be at least 8"
(( repeat >= 1 )) || die "MIVRA_BENCH_REPEAT must be at least 1"

# The large-packet inbound: packets of at most 16 MiB (64 for 1 GiB), a
# multiple of 8 of them so that 1/8 of the volume is whole packets.
packets=$(( ((volume_mib + 15) / 16 + 7) / 8 * 8 ))
packet_size=$(( volume_mib * 1024 * 1024 / packets ))
small=${MIVRA_BENCH_SMALL:-$(( 20000 * volume_mib / 1024 ))}
[[ $small =~ ^[0-9]+$ ]] || die "not a number: $small"
(( small >= 500 )) || small=500

# ---- Tools ------------------------------------------------------------------

if [[ ! -x /usr/bin/time ]]; then
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    say "installing GNU time"
    apt-get install -y time >/dev/null || die "could not install the package time"
  else
    die "GNU time (/usr/bin/time) is needed: apt-get install time"
  fi
fi

bench_build "$build" mivra mivra_make_inbound mivra_floor_copy mivra_floor_gather
exe=$build/mivra
gen=$build/mivra_make_inbound
floor=$build/mivra_floor_copy
gather=$build/mivra_floor_gather
[[ -x $exe && -x $gen && -x $floor && -x $gather ]] ||
  die "build did not give $exe, $gen, $floor and $gather"

mkdir -p "$work"
work=$(cd "$work" && pwd)
out=${MIVRA_BENCH_OUT:-$work/results.md}
data=$work/data

# Room: the inbounds (about twice the volume with the scaled sets and the
# small packets), a copy and what a run writes beside it.
need_kib=$(( volume_mib * 1024 * 6 ))
bench_data "$need_kib"

# The tmpfs side of the small packets: its own room for the runs there,
# removed at the end with the rest.
tmpfs_dir=${MIVRA_BENCH_TMPFS-/dev/shm}
tdata=
if [[ $tmpfs_dir != 0 && -n $tmpfs_dir ]]; then
  if [[ $(findmnt -n -o FSTYPE -T "$tmpfs_dir" 2>/dev/null | head -n 1) == tmpfs && -w $tmpfs_dir ]]; then
    tdata=$tmpfs_dir/mivra-bench-$$
    rm -rf "$tdata"
    mkdir -p "$tdata"
    trap 'bench_cleanup; rm -rf "$tdata"' EXIT
  else
    say "   $tmpfs_dir is no writable tmpfs: the small packets are timed on $work only"
  fi
fi

# ---- Inbounds -----------------------------------------------------------------

say "== generating inbounds in $data"
generate full --packets "$packets" --packet-size "$packet_size"
for f in 8 4 2; do
  generate "1_$f" --packets $(( packets / f )) --packet-size "$packet_size"
done
generate small --small --packets "$small"
# small_tmpfs: the same packets, timed on the tmpfs.
if [[ -n $tdata ]]; then
  inbound_packets[small_tmpfs]=${inbound_packets[small]}
  inbound_messages[small_tmpfs]=${inbound_messages[small]}
  inbound_bytes[small_tmpfs]=${inbound_bytes[small]}
  cp "$data/small.names" "$data/small_tmpfs.names"
fi

# ---- Timed runs ---------------------------------------------------------------

results=$work/runs.tsv
: >"$results"
mkdir -p "$work/modes"
run_dir=$data/run
# place NAME: the directory the runs on inbound NAME work in.
place() { if [[ $1 == *_tmpfs ]]; then echo "$tdata"; else echo "$data"; fi; }

# fresh_copy NAME DIR: DIR holds a freshly written, synced copy of the inbound,
# so every timed run starts with its input in the page cache and clean.
fresh_copy() {
  rm -rf "$2"
  mkdir -p "$2"
  cp -R "$data/master-${1%_tmpfs}/." "$2/"
  find "$2" -type f -exec sync {} +
  # The journal too, so that no writeback of this copy or of the removals
  # before it falls into the timed run.
  sync -f "$2"
}

# timed LABEL NAME COMMAND...: times COMMAND; records wall, user and sys time,
# peak resident memory and minor page faults.
timed() {
  local label=$1 name=$2
  shift 2
  local tfile=$work/time.txt start end status=0
  start=$EPOCHREALTIME
  /usr/bin/time -f '%U %S %M %R' -o "$tfile" "$@" >"$work/last.out" 2>&1 || status=$?
  end=$EPOCHREALTIME
  if (( status != 0 )); then
    cat "$work/last.out" >&2
    die "$label on $name ended with exit code $status"
  fi
  local user sys rss faults
  read -r user sys rss faults < <(tail -n 1 "$tfile")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$label" "$name" \
    "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')" \
    "$user" "$sys" "$rss" "$faults" >>"$results"
}

copy_and_sync() {
  cp -R "$1/." "$2/"
  find "$2" -type f -exec sync {} +
}
export -f copy_and_sync

# Y: what a program that only moves the packets durably does.
copy_sync_remove() {
  cp -R "$1/." "$2/"
  find "$2" -type f -exec sync {} +
  find "$1" -mindepth 1 -delete
}
export -f copy_sync_remove

# run_yardstick LABEL NAME COMMAND...: times COMMAND SRC DST on a fresh copy.
run_yardstick() {
  local label=$1 name=$2
  shift 2
  local at
  at=$(place "$name")
  fresh_copy "$name" "$at/cp-src"
  rm -rf "$at/cp-dst"
  mkdir -p "$at/cp-dst"
  timed "$label" "$name" "$@" "$at/cp-src" "$at/cp-dst"
  local n
  n=$(find "$at/cp-dst" -type f | wc -l)
  (( n == inbound_packets[$name] )) || die "$label copied $n of ${inbound_packets[$name]} packets"
  if [[ $label != cp ]]; then
    n=$(find "$at/cp-src" -type f | wc -l)
    (( n == 0 )) || die "$label left $n packets in place"
  fi
  rm -rf "$at/cp-src" "$at/cp-dst"
}
run_cp() { run_yardstick cp "$1" bash -c 'copy_and_sync "$1" "$2"' _; }
run_y() { run_yardstick y "$1" bash -c 'copy_sync_remove "$1" "$2"' _; }
run_floor() { run_yardstick floor "$1" "$floor"; }

# F: every packet read into one file (cp-dst/all), that file flushed,
# every packet deleted.
run_f() {
  local name=$1 at n size
  at=$(place "$name")
  fresh_copy "$name" "$at/cp-src"
  rm -rf "$at/cp-dst"
  mkdir -p "$at/cp-dst"
  timed f "$name" "$gather" "$at/cp-src" "$at/cp-dst/all"
  size=$(stat -c %s "$at/cp-dst/all")
  (( size == inbound_bytes[$name] )) || die "F gathered $size of ${inbound_bytes[$name]} bytes"
  n=$(find "$at/cp-src" -type f | wc -l)
  (( n == 0 )) || die "F left $n packets in place"
  rm -rf "$at/cp-src" "$at/cp-dst"
}


# mode_dir MODE OPTION-LINES...: a copy of the program with its own settings;
# it reads MIVRA.CFG from the directory of its executable.
# The inbound of a mode whose name ends in _tmpfs lies on the tmpfs; its
# runs are recorded under the mode's name without that ending.
declare -A mode_exe mode_run
mode_dir() {
  local mode=$1
  shift
  local dir=$work/modes/$mode rd=$run_dir
  [[ $mode == *_tmpfs ]] && rd=$tdata/run
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$exe" "$dir/mivra"
  {
    echo "LOGFILE $dir/MIVRA.LOG"
    echo "PKTINDIR $rd"
    for line in "$@"; do echo "$line"; done
  } >"$dir/MIVRA.CFG"
  # A first run on an empty inbound writes the settings cache, as the runs
  # of a mail schedule find it.
  mkdir -p "$rd"
  "$dir/mivra" >/dev/null || die "$mode: first run failed"
  mode_exe[$mode]=$dir/mivra
  mode_run[$mode]=$rd
}

run_mivra() {
  local mode=$1 name=$2
  local run_dir=${mode_run[$mode]}
  fresh_copy "$name" "$run_dir"
  timed "${mode%_tmpfs}" "$name" "${mode_exe[$mode]}"
  # Every packet was taken: none of the inbound's names is left, no
  # temporary file either, and the run counted every message.
  local left
  left=$( (cd "$run_dir" && ls -1) | grep -Fxc -f "$data/$name.names" || true)
  (( left == 0 )) || die "$mode on $name left $left inbound packets in place"
  if compgen -G "$run_dir/*.tmp" >/dev/null; then die "$mode on $name left temporary files"; fi
  local counted
  counted=$(awk '/Msgs\.\.:/ { print $2 }' "$work/last.out" | tail -n 1)
  [[ $counted == "${inbound_messages[$name]}" ]] ||
    die "$mode on $name counted ${counted:-no} messages of ${inbound_messages[$name]}"
  if [[ ${mode%_tmpfs} == plain ]]; then
    # Unchanged messages: the new packets hold the same bytes, with one
    # header and terminator each.
    local got want outputs
    outputs=$(find "$run_dir" -type f | wc -l)
    got=$(find "$run_dir" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    want=$(( inbound_bytes[$name] - 60 * inbound_packets[$name] + 60 * outputs ))
    (( got == want )) || die "plain on $name wrote $got bytes, $want expected"
  fi
  rm -rf "$run_dir"
  mkdir -p "$run_dir"
}

mode_dir plain
mode_dir delre DELRE
mode_dir makeano MAKEANO
mode_dir split "SPLITSIZE 16000"
mode_dir all DELRE MAKEANO "SPLITSIZE 16000"
modes=(plain delre makeano split all)
if [[ -n $tdata ]]; then mode_dir plain_tmpfs; fi

load_start=$(cut -d ' ' -f 1 /proc/loadavg)
say "== timing, $repeat rounds (load average $load_start)"
for (( r = 1; r <= repeat; r++ )); do
  say "   round $r: Y, cp + sync, floor and ${modes[*]} on the full inbound"
  run_y full
  run_cp full
  run_floor full
  for mode in "${modes[@]}"; do run_mivra "$mode" full; done
  say "   round $r: scaling series"
  for name in 1_8 1_4 1_2 small; do
    run_y "$name"
    run_cp "$name"
    run_floor "$name"
    run_mivra plain "$name"
  done
  run_f small
  if [[ -n $tdata ]]; then
    say "   round $r: the small packets on $tmpfs_dir"
    run_y small_tmpfs
    run_f small_tmpfs
    run_mivra plain_tmpfs small_tmpfs
  fi
done

# One more plain run on the full inbound, under strace -c: where the time
# of the system calls goes (wall time per call, threads included).
decomposition=$work/strace-c.txt
: >"$decomposition"
if command -v strace >/dev/null && strace -f -o /dev/null true 2>/dev/null; then
  say "== breaking a plain run down by system call"
  fresh_copy full "$run_dir"
  traced_start=$EPOCHREALTIME
  strace -f -c -w -o "$decomposition" "${mode_exe[plain]}" >"$work/last.out" 2>&1 ||
    die "plain under strace failed"
  traced_wall=$(awk -v a="$traced_start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
  rm -rf "$run_dir"
  mkdir -p "$run_dir"
fi

# ---- Report ---------------------------------------------------------------------

# median LABEL NAME FIELD: the median of a column (3 wall, 4 user, 5 sys,
# 6 rss in KiB, 7 minor faults, 0 user + sys) over the runs of one case.
median() {
  awk -F '\t' -v l="$1" -v n="$2" -v f="$3" '
    $1 == l && $2 == n { print (f == 0) ? $4 + $5 : $f }' "$results" | median_of
}
# spread LABEL NAME: the lowest and highest wall time of one case.
spread() {
  awk -F '\t' -v l="$1" -v n="$2" '
    $1 == l && $2 == n { if (c++ == 0 || $3 < lo) lo = $3; if (c == 1 || $3 > hi) hi = $3 }
    END { printf "%.2f–%.2f", lo, hi }' "$results"
}
calc() { awk "BEGIN { printf \"$1\", $2 }"; }

mib() { calc "%.1f" "${inbound_bytes[$1]} / 1048576"; }

declare -A mode_name=([plain]="plain" [delre]="DELRE" [makeano]="MAKEANO"
                      [split]="SPLITSIZE 16000" [all]="DELRE MAKEANO SPLITSIZE 16000")
declare -A mode_time_target=([plain]=1.00 [delre]=1.15 [makeano]=1.15 [split]=1.15 [all]=1.15)
small_f_target=1.20

# The seconds of the system calls of the decomposition run, by kind, and
# what is left of its wall time for the program's own work.
decompose() {
  awk -v wall="$1" -v user="$2" '
    $1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" {
      call = $NF; secs = $2
      if (call ~ /^(read|pread64|mmap|munmap|madvise|lseek)$/) k = "read (read, pread64, mmap, munmap)"
      else if (call ~ /^(writev|write|vmsplice|splice|pwrite64)$/) k = "write (vmsplice, splice, writev)"
      else if (call ~ /^(fsync|fdatasync|sync_file_range)$/) k = "sync (fsync, sync_file_range)"
      else if (call ~ /^(unlink|unlinkat)$/) k = "delete (unlink, from threads)"
      else if (call ~ /^(openat|open|close|newfstatat|fstat|stat|lstat|statx|getdents64|renameat2|rename|link|chdir|getcwd|readlink)$/) k = "file (open, stat, close, rename, list)"
      else k = "other calls"
      t[k] += secs; all += secs
    }
    END {
      n = split("read (read, pread64, mmap, munmap)|write (vmsplice, splice, writev)|sync (fsync, sync_file_range)|delete (unlink, from threads)|file (open, stat, close, rename, list)|other calls", order, "|")
      for (i = 1; i <= n; i++) printf "| %s | %.3f |\n", order[i], t[order[i]]
      printf "| scan, filing and treatments (user CPU time of the untraced runs, median) | %.3f |\n", user
      printf "| wall time of the traced run (strace slows every call down) | %.3f |\n", wall
    }' "$decomposition"
}

# chart FILE: an SVG of the time per MiB of Mivra (plain) and of Y against
# the inbound's size, from the medians of this run.
chart() {
  local name rows=""
  for name in 1_8 1_4 1_2 full small; do
    rows+="$name $(mib "$name") $(calc %.4f "$(median plain "$name" 3) * 1000 / $(mib "$name")") $(calc %.4f "$(median y "$name" 3) * 1000 / $(mib "$name")")"$'\n'
  done
  awk '
    NF == 4 { n++; label[n] = $1; x[n] = $2; m[n] = $3; y[n] = $4
              if ($3 > top) top = $3; if ($4 > top) top = $4 }
    END {
      W = 560; H = 300; L = 60; R = 20; T = 20; B = 50
      top = top * 1.15; if (top <= 0) top = 1
      printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" font-size=\"11\">\n", W, H
      printf "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", W, H
      printf "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"black\"/>\n", L, H - B, W - R, H - B
      printf "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"black\"/>\n", L, T, L, H - B
      for (k = 0; k <= 4; k++) {
        v = top * k / 4; py = H - B - (H - B - T) * k / 4
        printf "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%.1f</text>\n", L - 6, py + 4, v
        printf "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", L, py, W - R, py
      }
      printf "<text x=\"14\" y=\"%d\" transform=\"rotate(-90 14 %d)\" text-anchor=\"middle\">ms per MiB</text>\n", (H - B + T) / 2, (H - B + T) / 2
      step = (W - L - R) / n
      for (i = 1; i <= n; i++) {
        cx = L + step * (i - 0.5)
        hm = (H - B - T) * m[i] / top; hy = (H - B - T) * y[i] / top
        printf "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#3366cc\"/>\n", cx - step * 0.35, H - B - hm, step * 0.33, hm
        printf "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#999999\"/>\n", cx + step * 0.02, H - B - hy, step * 0.33, hy
        name = label[i]; sub(/_/, "/", name); if (name == "full") name = "1"; if (name == "small") name = "small pkts"
        printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n", cx, H - B + 16, name
        printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%.0f MiB</text>\n", cx, H - B + 30, x[i]
      }
      printf "<rect x=\"%d\" y=\"%d\" width=\"10\" height=\"10\" fill=\"#3366cc\"/><text x=\"%d\" y=\"%d\">Mivra (plain)</text>\n", L + 10, T, L + 24, T + 9
      printf "<rect x=\"%d\" y=\"%d\" width=\"10\" height=\"10\" fill=\"#999999\"/><text x=\"%d\" y=\"%d\">Y = cp + sync + rm</text>\n", L + 120, T, L + 134, T + 9
      print "</svg>"
    }' <<<"$rows"
}

report() {
  local y_wall cp_wall floor_wall full_mib full_msgs
  y_wall=$(median y full 3)
  cp_wall=$(median cp full 3)
  floor_wall=$(median floor full 3)
  full_mib=$(mib full)
  full_msgs=${inbound_messages[full]}
  echo "## Run of $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  describe_machine "$work"
  echo "- Source: $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)$(
       [[ -n $(git -C "$repo" status --porcelain -- run sorting support platform 2>/dev/null) ]] &&
       echo " with local changes")"
  echo "- Inbound: ${inbound_packets[full]} packets, $full_mib MiB, $full_msgs messages"\
       "(seed $seed); medians of $repeat interleaved rounds"
  echo "- Load average (1 min) at the start: $load_start; at the end: $(cut -d ' ' -f 1 /proc/loadavg)"
  echo
  echo "| Run | Wall s | Wall min–max | × Y | Target | × cp+sync | × floor | CPU s (user+sys) | Page faults | Peak RSS MiB | RSS limit MiB | Targets met |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
  local label
  for label in y cp floor; do
    local what
    case $label in
      y) what="Y = cp + sync + rm" ;; cp) what="cp + sync" ;; floor) what="floor (copy_file_range + fsync + threaded rm)" ;;
    esac
    printf '| %s | %.2f | %s | %.2f | | %.2f | %.2f | %.2f | %.0f | %.1f | | |\n' \
      "$what" "$(median "$label" full 3)" "$(spread "$label" full)" \
      "$(calc %.6f "$(median "$label" full 3) / $y_wall")" \
      "$(calc %.6f "$(median "$label" full 3) / $cp_wall")" \
      "$(calc %.6f "$(median "$label" full 3) / $floor_wall")" \
      "$(median "$label" full 0)" "$(median "$label" full 7)" \
      "$(calc %.3f "$(median "$label" full 6) / 1024")"
  done
  local mode wall ratio cpu rss limit target met
  for mode in "${modes[@]}"; do
    wall=$(median "$mode" full 3)
    ratio=$(calc %.2f "$wall / $y_wall")
    cpu=$(median "$mode" full 0)
    rss=$(calc %.1f "$(median "$mode" full 6) / 1024")
    if [[ $mode == plain ]]; then
      limit=$(calc %.1f "${inbound_bytes[full]} / 1048576 + 64 * $full_msgs / 1048576 + 32")
    else
      limit=$(calc %.1f "2 * ${inbound_bytes[full]} / 1048576 + 32")
    fi
    target=${mode_time_target[$mode]}
    met=$(awk -v r="$ratio" -v t="$target" -v m="$rss" -v l="$limit" 'BEGIN {
      s = (r <= t) ? "time" : "";
      if (m <= l) s = s (s == "" ? "" : ", ") "memory";
      print (s == "") ? "neither" : s }')
    printf '| Mivra %s | %.2f | %s | %s | ≤ %s | %.2f | %.2f | %.2f | %.0f | %s | %s | %s |\n' \
      "${mode_name[$mode]}" "$wall" "$(spread "$mode" full)" "$ratio" "$target" \
      "$(calc %.6f "$wall / $cp_wall")" "$(calc %.6f "$wall / $floor_wall")" "$cpu" \
      "$(median "$mode" full 7)" "$rss" "$limit" "$met"
  done
  echo
  echo "Scaling, plain mode (per-MiB and per-message times against the full inbound;"\
       "target ±25 % from 1/8 to all):"
  echo
  echo "| Inbound | Packets | MiB | Messages | Y s | cp+sync s | floor s | Mivra s | × Y | ms/MiB | Y ms/MiB | µs/msg | per MiB vs full | per msg vs full |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  local full_per_mib full_per_msg name yw w per_mib per_msg
  full_per_mib=$(calc %.6f "$(median plain full 3) * 1000 / $full_mib")
  full_per_msg=$(calc %.6f "$(median plain full 3) * 1000000 / $full_msgs")
  for name in 1_8 1_4 1_2 full small; do
    case $name in
      1_8) label="1/8" ;; 1_4) label="1/4" ;; 1_2) label="1/2" ;; full) label="1" ;;
      small) label="small packets" ;;
    esac
    yw=$(median y "$name" 3)
    w=$(median plain "$name" 3)
    per_mib=$(calc %.6f "$w * 1000 / $(mib "$name")")
    per_msg=$(calc %.6f "$w * 1000000 / ${inbound_messages[$name]}")
    printf '| %s | %d | %s | %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %s | %s |\n' \
      "$label" "${inbound_packets[$name]}" "$(mib "$name")" "${inbound_messages[$name]}" \
      "$yw" "$(median cp "$name" 3)" "$(median floor "$name" 3)" "$w" \
      "$(calc %.6f "$w / $yw")" "$per_mib" "$(calc %.6f "$yw * 1000 / $(mib "$name")")" "$per_msg" \
      "$(calc %+.0f%% "($per_mib / $full_per_mib - 1) * 100")" \
      "$(calc %+.0f%% "($per_msg / $full_per_msg - 1) * 100")"
  done
  echo
  echo "Small packets against F (every packet read into one file, that file flushed, every"\
       "packet deleted; target ≤ $small_f_target × F on either file system):"
  echo
  echo "| File system | F s | F min–max | Y s | Mivra s | Mivra min–max | × F | × Y | Mivra CPU s (user+sys) | Page faults | Target met |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
  local where fw
  for name in small small_tmpfs; do
    [[ $name == small_tmpfs && -z $tdata ]] && continue
    where=$(findmnt -n -o FSTYPE,OPTIONS -T "$(place "$name")" 2>/dev/null | head -n 1 |
              awk '{ print $1 (($2 ~ /(^|,)discard(,|$)/) ? " with discard" : "") }')
    if [[ $name == small ]]; then where="${where:-?} (work directory)"; else where="${where:-?} ($tmpfs_dir)"; fi
    fw=$(median f "$name" 3)
    w=$(median plain "$name" 3)
    printf '| %s | %.2f | %s | %.2f | %.2f | %s | %.2f | %.2f | %.2f | %.0f | %s |\n' \
      "$where" "$fw" "$(spread f "$name")" "$(median y "$name" 3)" "$w" "$(spread plain "$name")" \
      "$(calc %.6f "$w / $fw")" "$(calc %.6f "$w / $(median y "$name" 3)")" \
      "$(median plain "$name" 0)" "$(median plain "$name" 7)" \
      "$(awk -v w="$w" -v f="$fw" -v t="$small_f_target" 'BEGIN { print (w <= t * f) ? "yes" : "no" }')"
  done
  if [[ -s $decomposition ]]; then
    echo
    echo "Where the time of one plain run on the full inbound goes (strace -f -c -w: wall time"\
         "inside each system call, summed over threads, so the threaded deletes may add up to"\
         "more than they take; the program's own work is its user CPU time):"
    echo
    echo "| Part | Seconds |"
    echo "|---|---:|"
    decompose "$traced_wall" "$(median plain full 4)"
  fi
}

report | tee "$out"
chart >"$work/chart.svg"
say "== table written to $out, chart to $work/chart.svg; every run: $results"
# Beside it, UNPACK against unzip (MIVRA_BENCH_UNPACK=0 leaves it out).
if [[ ${MIVRA_BENCH_UNPACK:-1} != 0 ]]; then
  MIVRA_BENCH_OUT=$out "$repo/tools/bench_unpack.sh"
fi
