# Sourced by the CI scripts: need_packages, shared with the set-up scripts.
# shellcheck source=tools/packages.sh
. "$(dirname "${BASH_SOURCE[0]}")/../tools/packages.sh"
