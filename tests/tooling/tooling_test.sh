#!/usr/bin/env bash
# tooling_test.sh SOURCE_DIR: checks the developer commands' promises. Prints "N passed, M failed".
set -uo pipefail
src=$1
cd "$src" || exit 1
passed=0 failed=0
check() {  # check NAME CONDITION-STATUS [DETAIL]
  if [ "$2" = 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $1${3:+ — $3}"; fi
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# `make run` installs what building and running need; the test desktop and browser-test tools come with
# `make test` (and the signing tool with `make package`).
run_pkgs=$(bash scripts/deps.sh --print-packages)
test_pkgs=$(bash scripts/deps.sh --tests --print-packages)
for p in xvfb openbox xcompmgr chromium espeak-ng sox xdotool imagemagick minisign libgtest-dev pulseaudio dbus-daemon; do
  if grep -qx "$p" <<< "$run_pkgs"; then check "make run does not install $p" 1; else check "make run does not install $p" 0; fi
  grep -qx "$p" <<< "$test_pkgs"; check "make test installs $p" $?
done
for p in libgtk-3-dev libwebkit2gtk-4.1-dev libpulse-dev cmake ninja-build xdg-utils; do
  grep -qx "$p" <<< "$run_pkgs"; check "make run installs $p" $?
done
grep -qx minisign <<< "$(bash scripts/deps.sh --package --print-packages)"; check "make package installs minisign" $?
dry_run=$(make -n run 2>&1); dry_test=$(make -n test 2>&1)
if grep -q -- 'deps.sh --tests' <<< "$dry_run"; then check "make run asks for the test tools" 1; else check "make run leaves the test tools" 0; fi
grep -q -- 'deps.sh --tests' <<< "$dry_test"; check "make test installs the test tools" $?

# A long step says one line and keeps its output in the log; a failing one shows that output.
out=$(scripts/step.sh "$scratch/logs/a.log" "doing a thing…" -- sh -c 'echo compiler chatter; echo more chatter' 2>&1)
[ "$out" = "[make] doing a thing…" ]; check "a step prints one line" $? "$out"
grep -q "compiler chatter" "$scratch/logs/a.log"; check "a step keeps its output in the log" $?
out=$(scripts/step.sh "$scratch/logs/b.log" "" -- true 2>&1)
[ -z "$out" ]; check "a step without a message prints nothing" $? "$out"
out=$(scripts/step.sh "$scratch/logs/c.log" "building…" -- sh -c 'echo "x.cpp:1: error: broken"; exit 3' 2>&1)
status=$?
[ $status = 3 ]; check "a failed step keeps its status" $? "$status"
grep -q "x.cpp:1: error: broken" <<< "$out"; check "a failed step shows the error" $? "$out"
grep -q "failed: building…" <<< "$out"; check "a failed step says which step" $? "$out"

# Configuring a fresh build folder says nothing about git: the engines' trees are not git checkouts.
if [ -f "${QUILLOMAT_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quillomat-deps}/paths.cmake" ]; then
  bash scripts/deps.sh > "$scratch/deps.out" 2>&1
  check "deps.sh runs" $? "$(tail -5 "$scratch/deps.out")"
  [ ! -s "$scratch/deps.out" ]; check "a second deps.sh run prints nothing" $? "$(head -5 "$scratch/deps.out")"
  cmake -S . -B "$scratch/build" -G Ninja > "$scratch/configure.out" 2>&1
  check "configure succeeds" $? "$(tail -5 "$scratch/configure.out")"
  if grep -q "fatal:" "$scratch/configure.out"; then
    check "configure prints no git failure" 1 "$(grep fatal: "$scratch/configure.out" | head -2)"
  else
    check "configure prints no git failure" 0
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
