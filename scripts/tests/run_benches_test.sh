#!/usr/bin/env bash
# scripts/run-benches, as `make bench` calls it, over a build folder of fake
# benchmark programs: all run, and one that reports an error (Google
# Benchmark prints "ERROR OCCURRED" and exits 0) or exits non-zero fails the
# run, named at the end.
set -uo pipefail
scripts=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
bench() {  # bench <folder> <name> <exit code> <output>
  mkdir -p "$1"
  printf '#!/bin/sh\necho "ran $0 HOME=$HOME DISPLAY=$DISPLAY"\necho "%s"\nexit %s\n' "$4" "$3" >"$1/$2"
  chmod +x "$1/$2"
}

bench "$work/good/src/a" a_bench 0 "BM_A 10 ns"
bench "$work/good/src/b" b_bench 0 "BM_B 20 ns"
out=$(bash "$scripts/run-benches" "$work/good" 2>&1) || fail "a run of good benchmarks exited with $?: $out"
for name in a_bench b_bench; do
  grep -q "ran $work/good/src/.*/$name HOME=$work/good/test-home DISPLAY=:99" <<<"$out" ||
    fail "$name did not run on :99 with the build's test home: $out"
done

bench "$work/bad/src/x" paste_bench 0 "BM_Paste ERROR OCCURRED: 'no X display'"
bench "$work/bad/src/y" crash_bench 3 "BM_Crash"
bench "$work/bad/src/z" fine_bench 0 "BM_Fine 5 ns"
out=$(bash "$scripts/run-benches" "$work/bad" 2>&1)
code=$?
[ "$code" -eq 1 ] || fail "a run with failing benchmarks exited with $code: $out"
grep -q "ran $work/bad/src/z/fine_bench" <<<"$out" || fail "the benchmarks after a failure did not run: $out"
grep -q "2 of 3 benchmarks failed" <<<"$out" || fail "the failures are not counted: $out"
grep -qF "paste_bench (ERROR OCCURRED: 'no X display')" <<<"$out" || fail "the error is not named: $out"
grep -qF "crash_bench (exit 3)" <<<"$out" || fail "the exit code is not named: $out"

mkdir -p "$work/none"
out=$(bash "$scripts/run-benches" "$work/none" 2>&1) && fail "a build without benchmarks passed: $out"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "run-benches runs every benchmark and fails on one that errors"
