#!/usr/bin/env bash
# A Windows build under wine gives what the POSIX build gives: the same
# generated inbounds (each with its own mix of DELRE, MAKEANO and SPLITSIZE)
# sorted by both, the same files left in the inbound, byte for byte apart
# from the writing time, and the same log apart from time stamps and paths.
# Then, when MIVRA_WIN_LARGE_MIB is set, that many MiB of packets sorted by
# the Windows build in at most MIVRA_WIN_LARGE_RUNS runs (default 2): no
# packet left, every message in a new packet.
#
# usage: windows_same_output.sh WINE WINDOWS_EXE POSIX_EXE MAKE_TEST_PACKETS MAKE_INBOUND
# MIVRA_WIN_CASES: the number of inbounds compared (default 40).
# WINEPREFIX and the rest of wine's environment come from the caller.
set -euo pipefail

die() {
  echo "windows_same_output: FAILED: $*" >&2
  exit 1
}
[ $# -eq 5 ] || die "usage: $0 WINE WINDOWS_EXE POSIX_EXE MAKE_TEST_PACKETS MAKE_INBOUND"
wine=$1
win_exe=$(realpath "$2")
posix_exe=$(realpath "$3")
maker=$(realpath "$4")
make_inbound=$(realpath "$5")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cases=${MIVRA_WIN_CASES:-40}
large_mib=${MIVRA_WIN_LARGE_MIB:-0}
large_runs=${MIVRA_WIN_LARGE_RUNS:-2}

work=$(mktemp -d "${TMPDIR:-/tmp}/mivra-windows.XXXXXX")
trap 'rm -rf "$work"' EXIT

windows_path() { echo "Z:${1//\//\\}"; }

# sort_with KIND DIR CFG_LINES...: a copy of the program of KIND (posix or
# windows) in DIR/bin with MIVRA.CFG, run on DIR/in, its console in
# DIR/console and exit code in DIR/code.
sort_with() {
  local kind=$1 dir=$2 log in code=0
  shift 2
  mkdir -p "$dir/bin"
  if [ "$kind" = posix ]; then
    cp "$posix_exe" "$dir/bin/mivra"
    log=$dir/log in=$dir/in
  else
    cp "$win_exe" "$dir/bin/mivra.exe"
    log=$(windows_path "$dir/log") in=$(windows_path "$dir/in")
  fi
  printf '%s\r\n' "LOGFILE $log" "PKTINDIR $in" "$@" >"$dir/bin/MIVRA.CFG"
  if [ "$kind" = posix ]; then
    (cd "$dir" && ./bin/mivra) >"$dir/console" 2>&1 || code=$?
  else
    (cd "$dir" && "$wine" bin/mivra.exe) >"$dir/console" 2>&1 </dev/null || code=$?
  fi
  echo "$code" >"$dir/code"
}

echo "== $cases inbounds, sorted by both builds"
for ((c = 1; c <= cases; c++)); do
  dir=$work/case-$c
  mkdir -p "$dir/packets"
  "$maker" --dir "$dir/packets" --seed "$c" --packets $((4 + c % 29)) \
    --link 2:5020/1=SECRET --link 2:5020/2 --link 1:229/1=EIGHTCHR \
    --aka 2:5020/100 --aka 2:5020/100.7 --area ECHO.ONE --area FIDO.CHAT --area Z1.ECHO >/dev/null
  options=()
  # Every third inbound has a bundle of another three packets, unpacked
  # by both (the unpacked packets are named by the time, as new ones are).
  if ((c % 3 == 0)); then
    mkdir -p "$dir/bundled"
    "$maker" --dir "$dir/bundled" --seed $((c + 1000)) --packets 3 --link 2:5020/1=SECRET \
      --aka 2:5020/100 --area ECHO.ONE --area FIDO.CHAT >/dev/null
    python3 - "$dir/packets/0000fff1.we$((c % 7))" "$dir/bundled" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name in sorted(os.listdir(sys.argv[2])):
        z.write(os.path.join(sys.argv[2], name), name)
PY
    options+=(UNPACK)
  fi
  ((c & 1)) && options+=(DELRE)
  ((c & 2)) && options+=(MAKEANO)
  ((c & 4)) && options+=("SPLITSIZE $((1000 + c * 397 % 15000))")
  for kind in posix windows; do
    mkdir -p "$dir/$kind/in"
    cp "$dir/packets"/* "$dir/$kind/in/"
    sort_with "$kind" "$dir/$kind" "${options[@]}"
  done
  [ "$(cat "$dir/posix/code")" = "$(cat "$dir/windows/code")" ] ||
    die "case $c: exit code $(cat "$dir/posix/code") on POSIX, $(cat "$dir/windows/code") on Windows"
  if ! diff <(python3 "$here/same_output.py" run "$dir/posix") \
            <(python3 "$here/same_output.py" run "$dir/windows") >"$dir/diff"; then
    cat "$dir/diff" >&2
    die "case $c (${options[*]:-no treatment}): the builds differ"
  fi
  rm -rf "$dir"
done
echo "   all $cases the same"

if [ "$large_mib" -gt 0 ]; then
  echo "== $large_mib MiB in at most $large_runs runs of the Windows build"
  dir=$work/large
  mkdir -p "$dir/packets"
  "$make_inbound" --dir "$dir/packets" --packets $((large_mib / 16)) --packet-size 16M >/dev/null
  cp -R "$dir/packets" "$dir/in"
  for ((r = 1; r <= large_runs; r++)); do
    sort_with windows "$dir"
    [ "$(cat "$dir/code")" = 0 ] || die "large run $r ended with exit code $(cat "$dir/code")"
    left=$(comm -12 <(ls "$dir/packets") <(ls "$dir/in") | wc -l)
    echo "   run $r: $(grep -a 'Msgs\.\.:' "$dir/console" | tr -d '\r'), $left packets left"
    [ "$left" -gt 0 ] || break
  done
  [ "$left" -eq 0 ] || die "$left packets still there after $large_runs runs"
  echo "   $(python3 "$here/same_output.py" messages "$dir/packets" "$dir/in") messages, none lost"
fi
echo "windows_same_output: passed"
