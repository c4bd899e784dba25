# Sourced by the set-up scripts and by CI:
#   need_packages [APT_OPTION...] -- PACKAGE...
# installs, with apt-get, those of the Debian packages that the machine does
# not have yet. As root it installs them; as another user it names them and
# the command that installs them. Returns 1 when a package is still missing.
need_packages() {
  local options=() missing=() p
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing: ${missing[*]} (as root: apt-get install ${missing[*]})" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! apt-get update -qq || ! apt-get install -y -qq "${options[@]}" "${missing[@]}" >/dev/null; then
    echo "could not install: ${missing[*]}" >&2
    return 1
  fi
}
