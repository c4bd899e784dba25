#!/usr/bin/env bash
# Builds everything in build/ and runs every test, in parallel. As root it
# first installs, with apt-get, what the tests need and the machine lacks;
# as another user it names what is missing. Without GoogleTest it fails and
# says so: it never passes by running no test. The tests of a missing
# optional tool (CrashMail, binkd, strace, the packaging tools, hpt, ...)
# report themselves as skipped, with the reason.
#
# Usage: tools/run_tests.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/packages.sh
. tools/packages.sh

need_packages -- cmake g++ make libarchive-dev || {
  echo "run_tests: the build needs cmake, g++, make and libarchive-dev" >&2
  exit 1
}
need_packages -- libgtest-dev || {
  echo "run_tests: GoogleTest is missing (Debian package libgtest-dev): no test can be built" >&2
  exit 1
}
need_packages -- python3 crashmail binkd strace util-linux mandoc groff-base \
  dpkg-dev debhelper lintian fakeroot zip unzip p7zip-full jlha-utils arj arc \
  fuse3 libfuse3-dev libtoml11-dev libspdlog-dev patch ||
  echo "run_tests: the tests that need the packages above report themselves skipped" >&2

# hpt, the tosser of hpt_integration, from the sources kept beside the
# project (MIVRA_HUSKY_DIR elsewhere); built once into build/hpt and reused.
husky=${MIVRA_HUSKY_DIR:-../shared/third_party/husky}
if [ ! -x build/hpt/bin/hpt ] && [ -f "$husky/build_hpt.sh" ]; then
  if need_packages -- git gcc && echo "building hpt into build/hpt" &&
      bash "$husky/build_hpt.sh" build/hpt >/dev/null; then
    :
  else
    echo "run_tests: hpt could not be built; hpt_integration reports itself skipped" >&2
  fi
fi

jobs=$(nproc)
cmake -S . -B build -DMIVRA_TESTS=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs"
