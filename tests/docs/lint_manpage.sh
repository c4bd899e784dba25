#!/usr/bin/env bash
# Renders the manual page with one formatter and fails on any warning.
# Usage: lint_manpage.sh mandoc|groff FORMATTER PAGE
set -u
kind=$1 tool=$2 page=$3
case $kind in
  mandoc) out=$("$tool" -Tlint "$page" 2>&1) ;;
  groff) out=$("$tool" -man -Tutf8 -ww -z "$page" 2>&1) ;;
  *) echo "unknown formatter kind $kind" >&2; exit 2 ;;
esac
status=$?
if [ "$status" -ne 0 ] || [ -n "$out" ]; then
  echo "$kind reports on $page (exit status $status):"
  echo "$out"
  exit 1
fi
echo "$kind: $page renders without warnings"
