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

# `make bench`'s table: each figure beside its goal, ratios as ratios, and a benchmark that cannot run named as such.
mkdir -p "$scratch/entries" "$scratch/bench-build"
cat > "$scratch/entries/a.bench.json" <<'JSON'
{"title": "Fake", "google_benchmark": false, "repeat": 3,
 "run": ["sh", "-c", "echo 'ours: 10.3 ms'; echo 'bare: 10.0 ms'"],
 "figures": [
   {"what": "ours", "unit": "ms", "goal": {"max": 20}, "value": {"stdout": "ours: ([0-9.]+) ms"}},
   {"what": "ours / bare", "unit": "×", "goal": {"max": 1.02},
    "value": {"ratio": [{"stdout": "ours: ([0-9.]+)"}, {"stdout": "bare: ([0-9.]+)"}]}},
   {"what": "missing", "unit": "ms", "value": {"stdout": "nowhere: ([0-9.]+)"}}]}
JSON
cat > "$scratch/entries/b.bench.json" <<'JSON'
{"title": "Broken", "google_benchmark": false, "run": ["false"],
 "figures": [{"what": "anything", "unit": "ms", "goal": {"max": 1}, "value": {"stdout": "x ([0-9]+)"}}]}
JSON
out=$(python3 bench/run.py --build "$scratch/bench-build" --entries "$scratch/entries" 2>&1)
status=$?
[ $status = 1 ]; check "a benchmark that did not run makes the table's run fail" $? "$status"
grep -qF "| Fake | ours | 10.3 ms (10.3–10.3) | under 20 ms | met |" <<< "$out"; check "a figure beside its goal" $? "$out"
grep -qF "| ours / bare | 1.030× (1.030–1.030) | under 1.020× | MISSED |" <<< "$out"; check "a ratio against a ratio goal" $? "$out"
grep -qF "| missing | not measured" <<< "$out"; check "a figure the output lacks is named" $? "$out"
grep -qF "| Broken | anything | did not run (exit status 1) | under 1 ms | ? |" <<< "$out"; check "a command that fails is named" $? "$out"
[ -f "$scratch/bench-build/bench-table.md" ]; check "the table is kept" $?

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
