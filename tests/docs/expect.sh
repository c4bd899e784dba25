# The small test harness of the documentation checks, sourced by each of
# them: `expect NAME ACTUAL EXPECTED` counts and reports one check, and
# `finish` prints the tally and gives the exit status.
passed=0
failed=0

expect() {  # expect NAME ACTUAL EXPECTED
  if [ "$2" == "$3" ]; then
    passed=$((passed + 1))
    echo "ok - $1"
  else
    failed=$((failed + 1))
    printf 'not ok - %s\n  expected: %q\n  actual:   %q\n' "$1" "$3" "$2"
  fi
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
