#!/usr/bin/env bash
# Installs the build into a temporary prefix with `cmake --install` and
# follows the README's set-up from there: the example MIVRA.CFG copied next
# to the installed program, edited, and the program run from elsewhere, also
# through a symbolic link as a sysop puts one on the PATH.
#
# Usage: install_test.sh CMAKE BUILD_DIR [CONFIG]
set -u

cmake=$1
build=$2
config=${3:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/opt/mivra

# shellcheck source=tests/docs/expect.sh
. "$(dirname "$0")/expect.sh"

args=(--install "$build" --prefix "$prefix")
[ -n "$config" ] && args+=(--config "$config")
if ! "$cmake" "${args[@]}" > "$work/install.out" 2>&1; then
  cat "$work/install.out"
  echo "0 passed, 1 failed"
  exit 1
fi

# The layout under the prefix: what is there, and what may be run.
layout=$(cd "$prefix" && find . -type f -printf '%p %m\n' | sort)
expect "the files under the prefix" "$layout" \
"./bin/mivra 755
./share/doc/mivra/README.md 644
./share/doc/mivra/examples/MIVRA.CFG 644
./share/doc/mivra/examples/crashmail.prefs 644
./share/doc/mivra/examples/mail-schedule.conf 644
./share/doc/mivra/examples/mail-schedule.sh 755
./share/man/man1/mivra.1 644"

# The README's set-up: the example configuration beside the program, its
# paths moved into the temporary directory, and every setting the example
# leaves commented out turned on.
spool=$work/spool
mkdir -p "$spool/inb" "$work/log" "$work/elsewhere" "$work/path"
sed -e "s|/var/spool/ftn|$spool|g" -e "s|/var/log/ftn|$work/log|g" \
    -e 's/^;\([A-Z]\)/\1/' \
    "$prefix/share/doc/mivra/examples/MIVRA.CFG" > "$prefix/bin/MIVRA.CFG"
ln -s "$prefix/bin/mivra" "$work/path/mivra"

status=0
console=$(cd "$work/elsewhere" && "$work/path/mivra") || status=$?
expect "the installed program runs through a link on the PATH" "$status" 0
expect "it finds MIVRA.CFG beside the real file, and knows every line" \
  "$(printf '%s\n' "$console" | sed -n '2,6p')" \
"Logfile...: $work/log/mivra.log
PktInDir..: $spool/inb
DelRe.....: Yes
MakeAno...: Yes
SplitSize.: 16000"
expect "the cache is written beside MIVRA.CFG" \
  "$(test -f "$prefix/bin/MIVRA.BFG" && echo yes)" yes
expect "the log is where MIVRA.CFG says" \
  "$(grep -c 'MVRA Timer\.:' "$work/log/mivra.log")" 1
expect "nothing is left in the start directory" "$(ls -A "$work/elsewhere")" ""

finish
