#!/usr/bin/env bash
# Usage: test_names_test.sh BUILD_FOLDER
# Every test of the build has a name that `ctest -R` takes as it is printed:
# letters, digits and _ . / : - only (no printed parameter values, no spaces),
# and no two tests share one.
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: test_names_test.sh BUILD_FOLDER" >&2; exit 2; }
listing=$(ctest --test-dir "$1" -N) || { echo "FAIL: ctest -N failed: $listing"; exit 1; }
# A disabled test is listed with " (Disabled)" after its name.
names=$(sed -n 's/^ *Test *#[0-9]*: //p' <<<"$listing" | sed 's/ (Disabled)$//')
count=$(grep -c . <<<"$names")
[ "$count" -gt 0 ] || { echo "FAIL: ctest -N listed no test: $listing"; exit 1; }
unreadable=$(grep -v '^[A-Za-z0-9_./:-]*$' <<<"$names")
if [ -n "$unreadable" ]; then
  echo "FAIL: names ctest -R cannot be given as printed (a printed parameter value, a space):"
  echo "$unreadable"
  exit 1
fi
twice=$(sort <<<"$names" | uniq -d)
[ -z "$twice" ] || { echo "FAIL: names given to more than one test: $twice"; exit 1; }
echo "$count test names, each one ctest -R takes as printed"
