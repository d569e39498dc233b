#!/usr/bin/env bash
# scripts/check-node against fake `node` and `npm` commands put first on PATH,
# and scripts/install-deps, which stops with its message before installing
# anything when the node is too old.
set -uo pipefail
scripts=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# fake_path <node --version output> [with npm: yes|no]: a PATH of one folder
# with the fakes and bash (check-node needs nothing else), so that the
# machine's own node and npm stay out of sight.
fake_path() {
  local dir=$work/$RANDOM$RANDOM
  mkdir -p "$dir"
  ln -s "$(command -v bash)" "$dir/bash"
  printf '#!/bin/sh\necho "%s"\n' "$1" >"$dir/node"
  chmod +x "$dir/node"
  if [ "${2:-yes}" = yes ]; then
    printf '#!/bin/sh\necho 10.9.0\n' >"$dir/npm"
    chmod +x "$dir/npm"
  fi
  echo "$dir"
}

# expect <exit code> <what the message must say or -> <PATH> <script>
expect() {
  local want=$1 says=$2 path=$3 script=$4 out code
  out=$(env PATH="$path" bash "$scripts/$script" 2>&1)
  code=$?
  if [ "$code" -ne "$want" ]; then
    echo "FAIL: $script with node $("${path%%:*}/node" 2>/dev/null || echo none): exit $code, expected $want: $out"
    failures=$((failures + 1))
  elif [ "$says" != - ] && ! grep -qF -- "$says" <<<"$out"; then
    echo "FAIL: $script with node $("${path%%:*}/node" 2>/dev/null || echo none): the message lacks \"$says\": $out"
    failures=$((failures + 1))
  fi
}

for version in v18.19.0 v20.18.3 v21.7.3 v22.11.0 v23.11.1 v16.20.2; do
  expect 1 "this node is $version" "$(fake_path "$version")" check-node
  expect 1 "needs Node.js 20.19 or newer" "$(fake_path "$version")" check-node
done
for version in v20.19.0 v20.20.2 v22.12.0 v24.0.0 v25.2.1; do
  expect 0 - "$(fake_path "$version")" check-node
done
expect 1 "has no npm command" "$(fake_path v20.19.0 no)" check-node
expect 1 'printed "not a version"' "$(fake_path "not a version")" check-node
# No node at all: a PATH holding only the shell's tools.
mkdir -p "$work/bare" && ln -s "$(command -v bash)" "$work/bare/bash"
expect 1 "no node command was found" "$work/bare" check-node

# install-deps checks first, so a too-old node stops it before apt-get.
expect 1 "Debian 12's own nodejs is 18, too old" "$(fake_path v18.19.0):/usr/bin:/bin" install-deps

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "check-node and install-deps accept and refuse the Node.js versions as they should"
