#!/usr/bin/env bash
# cmake/KorvaNpmPackages.cmake: two build folders share one front end's
# node_modules (as build/ci and build/dev share web/node_modules). Building one
# never makes the other install the packages again or rebuild its pages; a
# changed lockfile installs once and rebuilds the pages of each folder; a
# deleted installation is installed again. A stand-in npm records its calls.
# Exit 77: no cmake or ninja.
set -uo pipefail
module=$(cd "$(dirname "$0")/../../cmake" && pwd)/KorvaNpmPackages.cmake
for tool in cmake ninja; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/web" "$work/bin"
echo '{"name": "pages"}' >"$work/web/package.json"
echo '{"lockfileVersion": 3, "packages": {"a": "1"}}' >"$work/web/package-lock.json"
# npm ci as it behaves: node_modules made anew from the lockfile.
cat >"$work/bin/npm" <<EOF
#!/bin/sh
echo "\$*" >>"$work/npm-calls"
rm -rf node_modules && mkdir node_modules && cp package-lock.json node_modules/installed-lock.json
EOF
chmod +x "$work/bin/npm"
# The pages: a step that reads the packages, with a record of each build.
cat >"$work/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(pages NONE)
include($module)
korva_npm_packages($work/web $work/bin/npm \${CMAKE_BINARY_DIR}/packages.stamp ENV A=1 B=2)
add_custom_command(OUTPUT pages.stamp
  COMMAND \${CMAKE_COMMAND} -E echo \${CMAKE_BINARY_DIR} >>$work/page-builds
  COMMAND \${CMAKE_COMMAND} -E touch pages.stamp
  DEPENDS \${CMAKE_BINARY_DIR}/packages.stamp)
add_custom_target(pages ALL DEPENDS pages.stamp)
EOF
for preset in ci dev; do
  cmake -G Ninja -S "$work" -B "$work/build/$preset" >/dev/null || fail "configuring $preset failed"
done
: >"$work/npm-calls"
: >"$work/page-builds"

# Builds a folder; its output is in $work/last.
build() { ninja -C "$work/build/$1" >"$work/last" 2>&1 || fail "building $1 failed: $(cat "$work/last")"; }
calls() { wc -l <"$work/npm-calls" | tr -d ' '; }
page_builds() { grep -c "/build/$1\$" "$work/page-builds"; }
expect() { # what, got, wanted
  [ "$2" = "$3" ] || fail "$1: $2, expected $3 (npm calls: $(cat "$work/npm-calls"); last build: $(cat "$work/last"))"
}

build ci
expect "npm calls after the first build" "$(calls)" 1
grep -qx "ci --prefer-offline --loglevel=error" "$work/npm-calls" || fail "npm was called as: $(cat "$work/npm-calls")"
build dev
expect "npm calls after the second folder's first build" "$(calls)" 1
expect "pages built in dev" "$(page_builds dev)" 1
build ci
grep -q "no work to do" "$work/last" || fail "the first folder built again after the second: $(cat "$work/last")"
expect "pages built in ci" "$(page_builds ci)" 1

# A changed lockfile: one installation, and every folder's pages again.
echo '{"lockfileVersion": 3, "packages": {"a": "2"}}' >"$work/web/package-lock.json"
build dev
build ci
expect "npm calls after a changed lockfile" "$(calls)" 2
expect "pages built in ci after a changed lockfile" "$(page_builds ci)" 2
expect "pages built in dev after a changed lockfile" "$(page_builds dev)" 2
build dev
grep -q "no work to do" "$work/last" || fail "dev built again: $(cat "$work/last")"

# A lockfile touched but not changed (a checkout): no installation, no pages,
# and once checked, nothing more to do.
sleep 1
touch "$work/web/package-lock.json" "$work/web/package.json"
build ci
build ci
grep -q "no work to do" "$work/last" || fail "a touched lockfile keeps ci building: $(cat "$work/last")"
expect "npm calls after a touched lockfile" "$(calls)" 2
expect "pages built in ci after a touched lockfile" "$(page_builds ci)" 2

# A deleted installation is installed again; the packages are the same, so
# the pages stay.
rm -rf "$work/web/node_modules"
build ci
expect "npm calls after node_modules was deleted" "$(calls)" 3
[ -f "$work/web/node_modules/installed-lock.json" ] || fail "node_modules was not installed again"
expect "pages built in ci after node_modules was deleted" "$(page_builds ci)" 2
build dev
expect "npm calls after dev saw the reinstalled packages" "$(calls)" 3
expect "pages built in dev after ci reinstalled the same packages" "$(page_builds dev)" 2

# A failing npm fails the build, and the next build tries again.
echo '{"lockfileVersion": 3, "packages": {"a": "3"}}' >"$work/web/package-lock.json"
printf '#!/bin/sh\nexit 3\n' >"$work/bin/npm"
if ninja -C "$work/build/ci" >"$work/last" 2>&1; then fail "a failing npm ci did not fail the build"; fi
expect "pages built in ci after a failed install" "$(page_builds ci)" 2
if ninja -C "$work/build/ci" >"$work/last" 2>&1; then fail "the build after a failed npm ci did not install again"; fi
echo "two build folders share one installation; npm ran 3 times, the pages built only when the packages changed"
