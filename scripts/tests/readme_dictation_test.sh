#!/usr/bin/env bash
# Usage: readme_dictation_test.sh README BUILD_FOLDER
# The README's dictation under Xvfb, run as written: its four command blocks
# (the first shell, the lines typed into korva-ipc, the other shell, the end)
# from a folder that stands for a fresh clone, whose build/ci is BUILD_FOLDER.
# The sentence reaches the entry, the clipboard comes back, and nothing is
# left in the clone or in the temporary folder.
# Exit 77: no display :99 or no microphone korva_mic (scripts/ci-services), or
# a tool the steps use is missing; in CI (CI=true) that fails instead.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: readme_dictation_test.sh README BUILD_FOLDER" >&2; exit 2; }
readme=$1
build=$(cd "$2" && pwd) || exit 2

fail() { echo "FAIL: $*"; exit 1; }
skip() {
  [ "${CI:-}" = true ] && fail "$* (CI=true scripts/ci-services)"
  echo "skipped: $*"
  exit 77
}
for tool in xdpyinfo xdotool xclip espeak-ng paplay pactl flock; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
xdpyinfo -display :99 >/dev/null 2>&1 || skip "no display :99"
PULSE_SERVER=unix:/tmp/korva-services/pulse-native pactl list short sources 2>/dev/null |
  awk '{print $2}' | grep -qx korva_mic || skip "no PulseAudio source korva_mic"

# The indented blocks of the section, one file each.
work=$(mktemp -d)
session=""
cleanup() {
  [ -n "$session" ] && kill -TERM -- "-$session" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
awk -v dir="$work" '
  /^#+ / { inside = ($0 == "### Dictation under Xvfb") }
  inside && /^    / { if (!open) { n++; open = 1 } print substr($0, 5) > (dir "/block" n); next }
  inside && /[^ ]/ { open = 0 }
' "$readme"
for n in 1 2 3 4; do
  [ -s "$work/block$n" ] || fail "the section has no command block $n"
done
[ ! -e "$work/block5" ] || fail "the section has more than four command blocks"

# The clone: its build folder and nothing else; mktemp makes its folders in a
# temporary folder of this test's, which must be empty again at the end.
mkdir -p "$work/clone/build" "$work/tmp"
ln -s "$build" "$work/clone/build/ci"
cd "$work/clone" || exit 1

# The display's keyboard and clipboard are this test's alone for the run (the
# lock of the X11 tests; its descriptor stays out of the steps' programs).
exec 9>/tmp/korva-x11-display-99.lock
flock 9

# The first shell reads what is typed into korva-ipc from a pipe; it ends as
# the person's does, after Ctrl+D, with the last block.
mkfifo "$work/typed"
cat "$work/block1" "$work/block4" >"$work/shell1"
TMPDIR=$work/tmp setsid bash "$work/shell1" <"$work/typed" >"$work/out1" 2>"$work/err1" 9>&- &
shell1=$!
session=$shell1
exec 8>"$work/typed"
cat "$work/block2" >&8

# Waits up to $2 seconds until the first shell's output has a line matching
# $1; not after the first shell has ended.
await() {
  for _ in $(seq $(($2 * 10))); do
    grep -q -- "$1" "$work/out1" && return 0
    kill -0 "$shell1" 2>/dev/null || break
    sleep 0.1
  done
  grep -q -- "$1" "$work/out1"
}
report() { echo "--- first shell's output:"; cat "$work/out1"; echo "--- its log:"; tail -n 40 "$work/err1"; }
await '"id":2.*"ok":true' 60 || { report; fail "korva-ipc did not answer the typed lines"; }

# The other shell, its block pasted as one: nothing waits between the steps
# but what the block itself waits for (its pause after the sentence, the
# clipboard's return).
TMPDIR=$work/tmp bash "$work/block3" >"$work/out2" 2>"$work/err2" 9>&- ||
  { report; fail "the other shell's steps failed: $(cat "$work/err2")"; }
await "transcription-complete-event" 60 || { report; fail "no transcription-complete-event"; }
grep "transcription-complete-event" "$work/out1" | grep -q '"typed"' ||
  { report; fail "the transcription was not typed"; }
await '^"i would like a cup of coffee"$' 10 || { report; fail "the entry never read the sentence"; }
[ "$(tail -n 1 "$work/out2")" = before ] || fail "the clipboard gives \"$(tail -n 1 "$work/out2")\", not \"before\""

# Ctrl+D: korva-ipc ends, then the last block.
exec 8>&-
for _ in $(seq 600); do
  kill -0 "$shell1" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$shell1" 2>/dev/null && { report; fail "the first shell did not end after Ctrl+D"; }
wait "$shell1"
status=$?
[ "$status" = 0 ] || { report; fail "the first shell ended with $status"; }
left=$(find "$work/clone" "$work/tmp" -mindepth 1 ! -path "$work/clone/build" ! -path "$work/clone/build/ci")
[ -z "$left" ] || fail "the steps left files behind: $left"
echo "the README's dictation typed the sentence, gave the clipboard back and left nothing behind"
