#!/usr/bin/env bash
# The Windows console build, cross-compiled with Debian's MinGW-w64:
#   build-windows  both programs with unpacking (tools/build_windows.sh);
#                the 32-bit one is shipped, large-address-aware, and is
#                run under 32-bit wine against the POSIX build in build/
#                (.ci/wine32.sh installs wine32 and, where the kernel runs
#                no 32-bit programs, runs it through qemu-i386);
#   build-win64  the 64-bit program and its tests, which run under wine64.
# Both link their runtime statically; the step fails if an .exe still needs
# a MinGW DLL. A crash under wine must fail the run: wine's debugger is
# turned off, so a crashed test exits non-zero instead of lingering.
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$SECONDS

# shellcheck source=.ci/packages.sh
. .ci/packages.sh
# shellcheck source=.ci/wine32.sh
. .ci/wine32.sh
# wine64 alone, without the i386 architecture and wine's recommended
# desktop packages: the tests are console programs.
need_packages --no-install-recommends -- cmake make googletest \
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64
jobs=$(nproc)

# Only the import table tells whether the runtime was linked in.
check_static() {  # objdump exe
  local dlls
  dlls=$("$1" -p "$2" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')
  echo "$2 imports: $dlls"
  if grep -qiE 'libstdc|libgcc|libwinpthread' <<<"$dlls"; then
    echo "$2 needs a MinGW runtime DLL" >&2
    return 1
  fi
}

echo "== both programs with unpacking (tools/build_windows.sh build-windows)"
# The static libarchive they link is built once per Debian version of its
# source package and kept in MIVRA_WIN_CACHE (~/.cache/mivra-windows), outside
# the clone; without that cache it is built anew.
tools/build_windows.sh build-windows
win32_exe=build-windows/mivra-i686.exe
check_static i686-w64-mingw32-objdump "$win32_exe"
check_static x86_64-w64-mingw32-objdump build-windows/mivra-x86_64.exe
# Without the flag a 32-bit program gets 2 GiB of address space, not 4.
# (grep reads all of objdump's output: -q would leave it a broken pipe.)
if ! i686-w64-mingw32-objdump -p "$win32_exe" | grep 'large address aware' >/dev/null; then
  echo "$win32_exe is not marked large address aware" >&2
  exit 1
fi

echo "== GoogleTest for 64-bit Windows, from /usr/src/googletest"
gtest=build-win64/googletest
if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$gtest/build" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$PWD/$gtest/install" >/dev/null
  cmake --build "$gtest/build" -j"$jobs" >/dev/null
  cmake --install "$gtest/build" >/dev/null
fi

echo "== 64-bit program and tests (build-win64)"
# The tool-based integration test drives Linux programs; the Windows build
# leaves it out.
# The tests link the library too: the unpacking tests run under wine64.
archive_text=$(tools/build_windows.sh --library x86_64)  # fails the step if it fails
read -r -a archive_args <<<"$archive_text"
cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DGTest_DIR="$PWD/$gtest/install/lib/cmake/GTest" \
  -DMIVRA_CRASHMAIL=OFF "${archive_args[@]}" >/dev/null
cmake --build build-win64 -j"$jobs"
check_static x86_64-w64-mingw32-objdump build-win64/mivra.exe
built=$SECONDS

echo "== tests under wine64"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
scratch=$(mktemp -d)
export WINEPREFIX="$scratch/prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer prompts, and no debugger: a crash ends the
# process with an error code.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
mkdir -p "$WINEPREFIX"
stop_wine() {
  local prefix
  for prefix in "$scratch/prefix" "$scratch/prefix32"; do
    [ -d "$prefix" ] || continue
    WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
    WINEPREFIX=$prefix "$wineserver" -w 2>/dev/null || true
  done
  wine32_unregister
  rm -rf "$scratch"
}
trap stop_wine EXIT
# One server for the whole step: without it every test process would pay
# for starting one. Its output goes nowhere, or it would hold the pipes of
# whoever reads this script's output open.
"$wineserver" -p </dev/null >/dev/null 2>&1
"$wine" wineboot --init </dev/null >/dev/null 2>&1
status=0
ctest --test-dir build-win64 --output-on-failure -j"$jobs" --timeout 300 </dev/null || status=$?

tested=$SECONDS

# The shipped 32-bit program gives what the POSIX build gives (tools of the
# README's test build in build/). MIVRA_WIN_CASES sets the number of
# inbounds, MIVRA_WIN_LARGE_MIB (1536 for the full check) a volume sorted
# in at most MIVRA_WIN_LARGE_RUNS runs (2).
echo "== 32-bit program under 32-bit wine"
wine32=/usr/lib/wine/wine
posix=(build/mivra build/mivra_make_test_packets build/mivra_make_inbound)
if ! [ -x "${posix[0]}" ] || ! [ -x "${posix[1]}" ] || ! [ -x "${posix[2]}" ]; then
  echo "skipped: no POSIX build to compare with (tools/run_tests.sh makes build/)"
elif ! wine32_ready "$wine32"; then
  echo "skipped: $wine32_why"
else
  export WINEPREFIX="$scratch/prefix32" WINEARCH=win32
  mkdir -p "$WINEPREFIX"
  # A server of its own, kept for the whole check as for the 64-bit tests:
  # under emulation a fresh one and the services behind it take seconds
  # for every run of the program.
  "$wineserver" -p </dev/null >/dev/null 2>&1
  if ! "$wine32" wineboot --init </dev/null >/dev/null 2>&1; then
    echo "32-bit wine could not set up its prefix" >&2
    status=1
  else
    MIVRA_WIN_CASES=${MIVRA_WIN_CASES:-20} \
      bash tests/platform/windows_same_output.sh "$wine32" "$win32_exe" "${posix[@]}" ||
      status=1
  fi
fi

echo "windows step: build $((built - started)) s, tests $((tested - built)) s," \
     "32-bit $((SECONDS - tested)) s, total $((SECONDS - started)) s"
exit $status
