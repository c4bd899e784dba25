#!/usr/bin/env bash
# Builds both Windows console programs with unpacking, cross-compiled with
# Debian's MinGW-w64:
#   tools/build_windows.sh OUTDIR
# gives OUTDIR/mivra-x86_64.exe and OUTDIR/mivra-i686.exe (build trees in
# OUTDIR/build-*). Each links a static libarchive built from Debian's own
# source package of it, for that target, with zlib (libz-mingw-w64-dev) and
# nothing else: it reads ZIP (stored and deflated members), LHA, RAR, RAR5
# and CAB, and 7z only where its headers are not LZMA-compressed (7-Zip's
# default is); bzip2, LZMA and xz members are left for the tosser.
#
# The built library is kept in a cache outside the tree, keyed on the
# source package's Debian version, and reused by later builds:
# MIVRA_WIN_CACHE (default ~/.cache/mivra-windows). Without it the build
# makes it anew (a few minutes).
#
#   tools/build_windows.sh --library ARCH
# only makes sure the library for ARCH (x86_64 or i686) is in the cache and
# prints the CMake arguments that link it, for a build tree of one's own.
#
# As root it first installs what it needs (and adds the deb-src lines of
# the suite the machine runs, for `apt-get source`); as another user it
# names what is missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/packages.sh
. "$top/tools/packages.sh"

usage() {
  echo "usage: $0 OUTDIR | $0 --library x86_64|i686" >&2
  exit 64
}
[ $# -ge 1 ] || usage
# Raise when the way the library is built changes: the cache is then made anew.
recipe=1
cache_root=${MIVRA_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mivra-windows}
jobs=$(nproc)

need_packages --no-install-recommends -- cmake make dpkg-dev xz-utils \
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev >&2 || {
  echo "build_windows: the packages above are needed" >&2
  exit 1
}

# The source lines of the suites the machine installs from, once.
have_sources() {
  # (grep reads all: -q would leave apt-cache a broken pipe)
  apt-cache showsrc libarchive 2>/dev/null | grep '^Version:' >/dev/null
}
add_sources() {
  [ "$(id -u)" -eq 0 ] || {
    echo "build_windows: apt knows no source of libarchive; as root this script adds the deb-src lines" >&2
    exit 1
  }
  local list=/etc/apt/sources.list.d/mivra-deb-src
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$list.sources"
  else
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$list.list"
  fi
  apt-get update -qq >&2
}
have_sources || { add_sources && have_sources; } || {
  echo "build_windows: no source package of libarchive can be found" >&2
  exit 1
}
# The version apt-get source fetches: the highest of the suites.
version=$(apt-cache showsrc libarchive | sed -n 's/^Version: //p' | sort -V | tail -n 1)

# library ARCH: makes sure the static library for ARCH is in the cache;
# sets $lib_dir.
library() {
  local arch=$1 triple
  case $arch in
    x86_64) triple=x86_64-w64-mingw32 ;;
    i686) triple=i686-w64-mingw32 ;;
    *) usage ;;
  esac
  lib_dir=$cache_root/libarchive-$version-r$recipe/$arch
  [ -f "$lib_dir/lib/libarchive.a" ] && [ -f "$lib_dir/include/archive.h" ] && return 0

  local work
  work=$(mktemp -d "${TMPDIR:-/tmp}/mivra-libarchive.XXXXXX")
  # shellcheck disable=SC2064
  trap "rm -rf '$work'" RETURN
  echo "== libarchive $version for $triple (into $lib_dir)" >&2
  (cd "$work" && apt-get source -qq "libarchive=$version" >/dev/null 2>&1) || {
    echo "build_windows: apt-get source libarchive=$version failed" >&2
    return 1
  }
  local src
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libarchive-*' | head -n 1)
  # Everything but zlib off. CMake 3.25 fails on the library's one check
  # that runs a program when cross-compiling: its answer is given.
  cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR="$arch" \
    -DCMAKE_C_COMPILER="$triple-gcc-posix" -DCMAKE_RC_COMPILER="$triple-windres" \
    -DCMAKE_FIND_ROOT_PATH="/usr/$triple" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
    -DBUILD_SHARED_LIBS=OFF -DENABLE_ZLIB=ON -DZLIB_USE_STATIC_LIBS=ON \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_CNG=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF \
    -DENABLE_PCREPOSIX=OFF -DENABLE_PCRE2POSIX=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF \
    -DENABLE_XATTR=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF \
    -DENABLE_TEST=OFF -DENABLE_LIBGCC=OFF -DPOSIX_REGEX_LIB=NONE \
    -DZLIB_WINAPI_EXITCODE=1 -DZLIB_WINAPI_EXITCODE__TRYRUN_OUTPUT= >"$work/configure.log" 2>&1 || {
    tail -n 30 "$work/configure.log" >&2
    return 1
  }
  cmake --build "$work/build" --target archive_static -j"$jobs" >"$work/build.log" 2>&1 || {
    tail -n 30 "$work/build.log" >&2
    return 1
  }
  # Put in place whole or not at all: a cache entry is the finished one.
  local staged=$lib_dir.new.$$
  rm -rf "$staged"
  mkdir -p "$staged/lib" "$staged/include"
  cp "$work/build/libarchive/libarchive_static.a" "$staged/lib/libarchive.a"
  cp "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$staged/include/"
  rm -rf "$lib_dir"
  mv "$staged" "$lib_dir"
}

# The CMake arguments that link the library of $lib_dir.
cmake_args() {
  echo "-DLibArchive_INCLUDE_DIR=$lib_dir/include -DLibArchive_LIBRARY=$lib_dir/lib/libarchive.a"
}

if [ "$1" = "--library" ]; then
  [ $# -eq 2 ] || usage
  library "$2"
  cmake_args
  exit 0
fi
[ $# -eq 1 ] || usage
out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)
started=$SECONDS
for arch in x86_64 i686; do
  library "$arch"
  echo "== mivra for $arch"
  # shellcheck disable=SC2046
  cmake -S "$top" -B "$out/build-$arch" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DMIVRA_TESTS=OFF $(cmake_args) >/dev/null
  cmake --build "$out/build-$arch" --target mivra -j"$jobs" >/dev/null
  cp "$out/build-$arch/mivra.exe" "$out/mivra-$arch.exe"
done
echo "built $out/mivra-x86_64.exe and $out/mivra-i686.exe in $((SECONDS - started)) s"
