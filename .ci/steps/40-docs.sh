#!/usr/bin/env bash
# The documentation checks: the manual page renders without warnings under
# mandoc and groff, the install lays out its files, the mail schedule recipe
# works, and the README's log excerpt is the program's. The formatters are
# installed when missing, and the build is configured again so that it
# finds them and adds the checks.
set -euo pipefail
cd "$(dirname "$0")/../.."

# shellcheck source=.ci/packages.sh
. .ci/packages.sh
need_packages -- mandoc groff-base util-linux

cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -R '^docs_'
