# shellcheck shell=bash disable=SC2034,SC2154
# Pieces the benchmarks share; sourced by tools/bench.sh and
# tools/bench_toss.sh. They use the caller's repo, data, gen, seed and say.

# bench_build BUILD TARGET...: the targets, built in the Release build
# directory BUILD (configured once, without the tests).
bench_build() {
  local build=$1
  shift
  say "== building Release in $build"
  if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMIVRA_TESTS=OFF >&2
  fi
  cmake --build "$build" -j "$(nproc)" --target "$@" >&2
}

# generate NAME ARGS...: a master inbound in $data/master-NAME written by the
# generator with ARGS, its packet names in $data/NAME.names and its counts in
# inbound_packets, inbound_messages and inbound_bytes.
declare -gA inbound_bytes inbound_messages inbound_packets
generate() {
  local name=$1
  shift
  local dir=$data/master-$name line p m b
  line=$("$gen" --dir "$dir" --seed "$seed" "$@" | tail -n 1)
  # "N packets, M messages, B bytes"
  read -r p _ m _ b _ <<<"$line"
  inbound_packets[$name]=$p
  inbound_messages[$name]=$m
  inbound_bytes[$name]=$b
  (cd "$dir" && ls -1) >"$data/$name.names"
  sync -f "$dir"
  say "   $name: $p packets, $m messages, $(( b / 1048576 )) MiB"
}

# make_bundles NAME PER: the packets of master-NAME in ARCmail bundles of PER
# packets each (deflated, as zip does by default), named as a link names
# them and older by name, in master-NAME-bundles; their count in `bundles`.
declare -gA bundles
make_bundles() {
  local src=$data/master-$1 dst=$data/master-$1-bundles
  python3 - "$src" "$dst" "$2" <<'PY'
import os, sys, zipfile
src, dst, per = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.makedirs(dst)
names = sorted(os.listdir(src))
days = ["mo", "tu", "we", "th", "fr", "sa", "su"]
for i in range(0, len(names), per):
    n = i // per
    path = os.path.join(dst, "%08x.%s%d" % (n + 1, days[n % 7], n % 10))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for m in names[i:i + per]:
            z.write(os.path.join(src, m), m)
    os.utime(path, (1700000000 + n, 1700000000 + n))
PY
  bundles[$1]=$(ls "$dst" | wc -l)
  sync -f "$dst"
}

# describe_machine DIR: the report lines on the machine and on the file
# system that holds DIR.
describe_machine() {
  echo "- Machine: $(nproc) cores ($(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)),"\
       "$(awk '/MemTotal/ { printf "%.1f", $2 / 1048576 }' /proc/meminfo) GiB RAM,"\
       "Linux $(uname -r)"
  echo "- File system: $(findmnt -n -o FSTYPE -T "$1" 2>/dev/null || df -PT "$1" | awk 'NR == 2 { print $2 }'),"\
       "mounted with \`$(findmnt -n -o OPTIONS -T "$1" 2>/dev/null || echo unknown)\`"
}

# bench_data NEED_KIB: stops unless $work has NEED_KIB free, then starts an
# empty $data that is removed at exit unless $keep is 1.
bench_data() {
  local free_kib
  free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
  (( free_kib > $1 )) ||
    die "$work has $(( free_kib / 1024 )) MiB free; about $(( $1 / 1024 )) MiB are needed"
  trap bench_cleanup EXIT
  rm -rf "$data"
  mkdir -p "$data"
}
bench_cleanup() {
  if [[ $keep != 1 ]]; then rm -rf "$data"; fi
}

# median_of: the median of the numbers on standard input, one a line.
median_of() {
  sort -g | awk '{ v[++c] = $1 }
    END { if (c % 2) print v[(c + 1) / 2]; else print (v[c / 2] + v[c / 2 + 1]) / 2 }'
}
