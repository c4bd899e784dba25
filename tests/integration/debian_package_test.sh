#!/usr/bin/env bash
# Builds the Debian package from a copy of the source tree, checks its
# contents and lintian's verdict, unpacks it into a temporary root and runs
# the program from there: through /usr/bin/mivra, with its settings and its
# cache behind the links of /usr/lib/mivra (pointed into the temporary root,
# which stands in for /), and one round of the mail schedule script beside it.
#
# Usage: debian_package_test.sh SOURCE_DIR MIVRA_LOG_EXAMPLE_PACKETS
# Exits 77 (skipped) when dpkg-buildpackage, debhelper or lintian is missing.
set -uo pipefail

src=$(realpath "$1")
make_packets=$(realpath "$2")
for tool in dpkg-buildpackage dh lintian fakeroot; do
  if ! command -v "$tool" > /dev/null; then
    echo "debian_package_test: skipped: $tool is not installed (dpkg-dev, debhelper, lintian)"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/mivra-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck source=tests/docs/expect.sh
. "$src/tests/docs/expect.sh"

# A copy without builds or an earlier package build: the package is made
# from the sources alone.
mkdir "$work/mivra"
tar -C "$src" --exclude-vcs --exclude='./build*' --exclude='./obj-*' \
    --exclude='./debian/mivra' --exclude='./debian/.debhelper' --exclude='./debian/tmp' \
    --exclude='./debian/files' --exclude='./debian/*.substvars' \
    --exclude='./debian/debhelper-build-stamp' -cf - . | tar -C "$work/mivra" -xf -
if ! (cd "$work/mivra" && dpkg-buildpackage -us -uc -b -j"$(nproc)") > "$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log"
  echo "0 passed, 1 failed"
  exit 1
fi
deb=$work/mivra_0.07-1_$(dpkg-architecture -qDEB_HOST_ARCH).deb
expect "the package has its name" "$(test -f "$deb" && echo yes)" yes

expect "its contents" \
  "$(dpkg-deb -c "$deb" | awk '{ print $1, $6, $7, $8 }' | sed 's/ *$//' | sort -k2)" \
"drwxr-xr-x ./
drwxr-xr-x ./etc/
drwxr-xr-x ./etc/mivra/
-rw-r--r-- ./etc/mivra/MIVRA.CFG
-rw-r--r-- ./etc/mivra/mail-schedule.conf
drwxr-xr-x ./usr/
drwxr-xr-x ./usr/bin/
lrwxrwxrwx ./usr/bin/mivra -> ../lib/mivra/mivra
drwxr-xr-x ./usr/lib/
drwxr-xr-x ./usr/lib/mivra/
lrwxrwxrwx ./usr/lib/mivra/MIVRA.BFG -> /var/cache/mivra/MIVRA.BFG
lrwxrwxrwx ./usr/lib/mivra/MIVRA.CFG -> /etc/mivra/MIVRA.CFG
lrwxrwxrwx ./usr/lib/mivra/mail-schedule.conf -> /etc/mivra/mail-schedule.conf
-rwxr-xr-x ./usr/lib/mivra/mail-schedule.sh
-rwxr-xr-x ./usr/lib/mivra/mivra
drwxr-xr-x ./usr/share/
drwxr-xr-x ./usr/share/doc/
drwxr-xr-x ./usr/share/doc/mivra/
-rw-r--r-- ./usr/share/doc/mivra/README.md.gz
-rw-r--r-- ./usr/share/doc/mivra/changelog.Debian.gz
-rw-r--r-- ./usr/share/doc/mivra/copyright
drwxr-xr-x ./usr/share/doc/mivra/examples/
-rw-r--r-- ./usr/share/doc/mivra/examples/MIVRA.CFG
-rw-r--r-- ./usr/share/doc/mivra/examples/crashmail.prefs
-rw-r--r-- ./usr/share/doc/mivra/examples/mail-schedule.conf
-rwxr-xr-x ./usr/share/doc/mivra/examples/mail-schedule.sh
drwxr-xr-x ./usr/share/man/
drwxr-xr-x ./usr/share/man/man1/
-rw-r--r-- ./usr/share/man/man1/mivra.1.gz
drwxr-xr-x ./var/
drwxr-xr-x ./var/cache/
drwxr-xr-x ./var/cache/mivra/"
expect "the settings are conffiles" "$(dpkg-deb -f "$deb" Package; dpkg-deb -I "$deb" conffiles)" \
  $'mivra\n/etc/mivra/MIVRA.CFG\n/etc/mivra/mail-schedule.conf'

lintian --tag-display-limit 0 "$deb" > "$work/lintian.out" 2>&1
expect "lintian reports no error" "$(grep '^E: ' "$work/lintian.out")" ""

# The temporary root. Its absolute links lead into the machine's own /etc
# and /var; here they lead into the root, which keeps the machine's
# settings out of the test.
root=$work/root
dpkg -x "$deb" "$root"
for link in "$root"/usr/lib/mivra/*; do
  [ -L "$link" ] || continue
  target=$(readlink "$link")
  [[ $target == /* ]] && ln -sfn "$root$target" "$link"
done
spool=$work/spool
mkdir -p "$spool/inb" "$work/log" "$work/elsewhere"
sed -e "s|/var/spool/ftn|$spool|g" -e "s|/var/log/ftn|$work/log|g" \
    -e 's/^;\([A-Z]\)/\1/' "$src/examples/MIVRA.CFG" > "$root/etc/mivra/MIVRA.CFG"
# An unknown line shows on the console only on a run that parses the text.
echo "UNKNOWN-KEYWORD here" >> "$root/etc/mivra/MIVRA.CFG"
"$make_packets" "$spool/inb"

run() {  # run: the program through /usr/bin/mivra, from another directory
  status=0
  console=$(cd "$work/elsewhere" && "$root/usr/bin/mivra" 2>&1) || status=$?
}
run
expect "it runs through /usr/bin/mivra and sorts the inbound" \
  "$status/$(grep -c 'MVRA Creating' "$work/log/mivra.log")" 0/2
expect "it reads /etc/mivra/MIVRA.CFG through the link" \
  "$(printf '%s\n' "$console" | grep -c -e "^PktInDir..: $spool/inb\$" -e 'unknown configline')" 2
expect "its cache is written into /var/cache/mivra, and the link stays" \
  "$(test -L "$root/usr/lib/mivra/MIVRA.BFG" && test -s "$root/var/cache/mivra/MIVRA.BFG" && echo yes)" yes
run
expect "the next run takes the cache through the link" \
  "$status/$(printf '%s\n' "$console" | grep -c 'unknown configline')" 0/0
touch -d '+5 seconds' "$root/etc/mivra/MIVRA.CFG"
run
expect "an edited /etc/mivra/MIVRA.CFG is parsed again" \
  "$status/$(printf '%s\n' "$console" | grep -c 'unknown configline')" 0/1
expect "nothing is left in the start directory" "$(ls -A "$work/elsewhere")" ""

# The mail schedule script beside the program, with its settings in
# /etc/mivra/mail-schedule.conf and no tosser.
"$make_packets" "$spool/inb"
printf 'SPOOL=%s\nTOSS_CMD=\n' "$spool" >> "$root/etc/mivra/mail-schedule.conf"
status=0
env -i PATH="$PATH" "$root/usr/lib/mivra/mail-schedule.sh" > "$work/round.out" 2>&1 || status=$?
expect "mail-schedule.sh runs the mivra beside it with /etc/mivra's settings" \
  "$status/$(grep -c 'MVRA Creating' "$work/log/mivra.log")/$(test -e "$spool/mivra.lock" && echo locked)" \
  0/4/locked

finish
