#!/usr/bin/env bash
# Set-up of the power-loss tests: builds LazyFS into PREFIX once, from the
# sources kept beside the project (MIVRA_LAZYFS_DIR elsewhere), with
# lazyfs_change_times.patch (beside this script) applied. Never fails:
# where it cannot be built it says why, and the power-loss tests report
# themselves skipped. A build made without this patch is built again.
# Usage: lazyfs_setup.sh SOURCE_DIR PREFIX
set -u
source_dir=$1
prefix=$2
here=$(cd "$(dirname "$0")" && pwd)
patch_file=$here/lazyfs_change_times.patch
stamp=$(sha256sum "$patch_file" | cut -d' ' -f1)
if [ -x "$prefix/bin/lazyfs" ] && [ "$(cat "$prefix/built" 2>/dev/null)" = "$stamp" ]; then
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
# The shared sources stay as they are: the build script and a patched copy
# of its source archive go to a directory of their own.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if cp "$lazyfs/build_lazyfs.sh" "$work/" && mkdir "$work/src" &&
    tar -xzf "$lazyfs/lazyfs-src.tar.gz" -C "$work/src" &&
    (cd "$work"/src/lazyfs-* && patch -p1 --no-backup-if-mismatch < "$patch_file") > "$prefix.log" 2>&1 &&
    tar -czf "$work/lazyfs-src.tar.gz" -C "$work/src" . &&
    bash "$work/build_lazyfs.sh" "$prefix" >> "$prefix.log" 2>&1; then
  echo "$stamp" > "$prefix/built"
  echo "LazyFS built: $prefix/bin/lazyfs"
else
  rm -rf "$prefix"
  echo "LazyFS could not be built (see $prefix.log): the power-loss tests are skipped"
  tail -n 20 "$prefix.log"
fi
exit 0
