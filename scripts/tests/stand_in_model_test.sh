#!/usr/bin/env bash
# Usage: stand_in_model_test.sh GGUF_WRITE KORVA
# scripts/stand-in-model, as `make run` calls it: a data folder without a
# model gets the sphinx stand-in, which korva then lists as installed; a
# folder with a model is left alone; the folder is found as korva finds it.
set -uo pipefail
scripts=$(cd "$(dirname "$0")/.." && pwd)
gguf_write=$1
korva=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# An empty data folder under XDG_DATA_HOME: the model is written and named.
out=$(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_DATA_HOME="$work/xdg" \
  bash "$scripts/stand-in-model" "$gguf_write" 2>&1) || fail "exit $? on an empty folder: $out"
model=$work/xdg/com.quellmar.korva/models/sphinx-english.gguf
[ -s "$model" ] || fail "no $model"
grep -qF "no speech model was in $work/xdg/com.quellmar.korva/models; wrote the sphinx stand-in" <<<"$out" ||
  fail "the message does not say where: $out"
# korva started on that data folder finds it.
listed=$(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_DATA_HOME="$work/xdg" KORVA_PLATFORM=sim \
  "$korva" --list-models 2>&1) || fail "korva --list-models exited with $?: $listed"
# (A model that is there is ticked: "  ✓  sphinx-english  Sphinx English (stand-in)".)
grep -qE "✓ +sphinx-english +Sphinx English \(stand-in\)" <<<"$listed" ||
  fail "korva does not list sphinx-english as present: $listed"

# Again: the folder has a model now; nothing is written or said.
touch -d '2001-01-01' "$model"
out=$(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_DATA_HOME="$work/xdg" \
  bash "$scripts/stand-in-model" "$gguf_write" 2>&1) || fail "exit $? on the second run: $out"
[ -z "$out" ] || fail "the second run said: $out"
[ "$(stat -c %Y "$model")" = "$(date -d 2001-01-01 +%s)" ] || fail "the second run wrote the model again"

# Another model (a file, or a downloaded model's folder) keeps the stand-in out.
for other in whisper-small.bin parakeet/; do
  dir=$work/other-${other%/}/com.quellmar.korva/models
  mkdir -p "$dir"
  if [[ $other == */ ]]; then mkdir -p "$dir/$other"; else : >"$dir/$other"; fi
  out=$(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_DATA_HOME="$work/other-${other%/}" \
    bash "$scripts/stand-in-model" "$gguf_write" 2>&1) || fail "exit $? beside $other: $out"
  [ ! -e "$dir/sphinx-english.gguf" ] || fail "the stand-in was written beside $other"
done

# Without XDG_DATA_HOME, or with a relative one (korva ignores it), the
# folder is under HOME.
for xdg in "" relative/share; do
  rm -rf "$work/home"
  out=$(env -i PATH=/usr/bin:/bin HOME="$work/home" ${xdg:+XDG_DATA_HOME=$xdg} \
    bash "$scripts/stand-in-model" "$gguf_write" 2>&1) || fail "exit $? with XDG_DATA_HOME='$xdg': $out"
  [ -s "$work/home/.local/share/com.quellmar.korva/models/sphinx-english.gguf" ] ||
    fail "with XDG_DATA_HOME='$xdg' the model is not under HOME"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "stand-in-model writes the sphinx stand-in into a data folder without a model, and only there"
