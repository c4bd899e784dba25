#!/usr/bin/env bash
# Set-up of the power-loss tests: builds LazyFS into PREFIX once, from the
# sources kept beside the project (MIVRA_LAZYFS_DIR elsewhere). Never fails:
# where it cannot be built it says why, and the power-loss tests report
# themselves skipped.
# Usage: lazyfs_setup.sh SOURCE_DIR PREFIX
set -u
source_dir=$1
prefix=$2
if [ -x "$prefix/bin/lazyfs" ] && [ -e "$prefix/built" ]; then
  echo "LazyFS is built: $prefix/bin/lazyfs"
  exit 0
fi
lazyfs=${MIVRA_LAZYFS_DIR:-$source_dir/../shared/third_party/lazyfs}
if [ ! -f "$lazyfs/build_lazyfs.sh" ]; then
  echo "no LazyFS sources in $lazyfs (MIVRA_LAZYFS_DIR): the power-loss tests are skipped"
  exit 0
fi
# The binary finds its library by the prefix's full path, so it is built in
# place; a build stopped half-way is removed, never taken for one.
rm -rf "$prefix"
if bash "$lazyfs/build_lazyfs.sh" "$prefix" > "$prefix.log" 2>&1; then
  touch "$prefix/built"
  echo "LazyFS built: $prefix/bin/lazyfs"
else
  rm -rf "$prefix"
  echo "LazyFS could not be built (see $prefix.log): the power-loss tests are skipped"
  tail -n 20 "$prefix.log"
fi
exit 0
