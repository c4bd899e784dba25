# shellcheck shell=bash
# Sourced by .ci/steps/50-windows.sh:
#   wine32_ready WINE
# makes 32-bit wine run on this machine and returns 0, or returns 1 with the
# reason in wine32_why. Where the kernel runs 32-bit x86 programs, wine32
# alone does. Where it does not (a kernel built or booted without IA-32
# emulation, as on some VMs), every i386 program, wine's loader and its
# re-executions of itself included, goes through qemu-i386 user-mode
# emulation, registered with binfmt_misc; wine32_unregister removes that
# registration again.
#
# qemu 7.2 (Debian 12) takes about a minute of CPU to start each wine
# process; 10.0 (Debian 13, or bookworm-backports on Debian 12) a third of a
# second, so only 10 or later is used.

# shellcheck source=.ci/packages.sh
. "$(dirname "${BASH_SOURCE[0]}")/packages.sh"

wine32_binfmt=/proc/sys/fs/binfmt_misc
wine32_entry=mivra-i386
wine32_registered=0
wine32_why=

wine32_starts() {  # WINE
  "$1" --version >/dev/null 2>&1
}

# qemu-i386 of version 10 or later, by path on stdout.
wine32_qemu() {
  local q major
  for q in /usr/bin/qemu-i386 /usr/bin/qemu-i386-static; do
    [ -x "$q" ] || continue
    major=$("$q" --version | sed -n 's/^qemu-i386 version \([0-9]*\)\..*/\1/p')
    if [ "${major:-0}" -ge 10 ]; then
      echo "$q"
      return 0
    fi
  done
  return 1
}

wine32_install_qemu() {
  local codename target=()
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if [ "$codename" = bookworm ]; then
    if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
      printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm-backports' \
        'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' \
        >/etc/apt/sources.list.d/bookworm-backports.sources
    fi
    target=(-t bookworm-backports)
  fi
  echo "installing: qemu-user ${target[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${target[@]}" qemu-user >/dev/null
}

# The 'F' flag opens the interpreter now, so the entry also serves
# processes that see another file system; the mask takes executables and
# shared objects (e_type 2 and 3) for EM_386.
wine32_register() {  # QEMU
  [ -e "$wine32_binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$wine32_binfmt" || return 1
  if [ -e "$wine32_binfmt/$wine32_entry" ]; then echo -1 >"$wine32_binfmt/$wine32_entry"; fi
  printf '%s' ":$wine32_entry:M::" \
    '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:' \
    '\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:' \
    "$1:F" >"$wine32_binfmt/register" || return 1
  wine32_registered=1
}

wine32_unregister() {
  if [ "$wine32_registered" = 1 ] && [ -e "$wine32_binfmt/$wine32_entry" ]; then
    echo -1 >"$wine32_binfmt/$wine32_entry" || true
  fi
  wine32_registered=0
}

wine32_ready() {  # WINE
  local wine=$1 qemu
  if [ "$(id -u)" -ne 0 ]; then
    wine32_starts "$wine" && return 0
    wine32_why="32-bit wine cannot run here, and only root can install it or its emulation"
    return 1
  fi
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  if ! need_packages --no-install-recommends -- wine32:i386; then
    wine32_why="package wine32 (i386) could not be installed"
    return 1
  fi
  wine32_starts "$wine" && return 0
  if ! qemu=$(wine32_qemu); then
    wine32_install_qemu || true
    if ! qemu=$(wine32_qemu); then
      wine32_why="the kernel does not run 32-bit programs, and no qemu-i386 10 or later is at hand"
      wine32_why+=" for user-mode emulation (Debian 12: qemu-user from bookworm-backports)"
      return 1
    fi
  fi
  if ! wine32_register "$qemu"; then
    wine32_why="the kernel does not run 32-bit programs, and $qemu could not be registered with binfmt_misc"
    return 1
  fi
  if ! wine32_starts "$wine"; then
    wine32_unregister
    wine32_why="32-bit wine does not start, not even through $qemu"
    return 1
  fi
  echo "32-bit wine runs through $qemu (user-mode emulation, registered with binfmt_misc)"
}
