#!/usr/bin/env bash
# desktop_lifecycle_test.sh SCRIPTS SCRATCH: starts and stops a desktop of its own in SCRATCH and checks that
#  - desktop-up.sh works with an empty environment and every recorded process runs;
#  - a second desktop-up.sh on the same folder (an earlier run killed before its teardown) stops the first;
#  - desktop-down.sh leaves no recorded process, no X lock or socket, and no env for in-desktop.sh;
#  - a desktop-up.sh that fails half way stops what it had started.
set -uo pipefail
scripts=$1
scratch=$(realpath -m "$2")
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok   - $what"
  else
    echo "FAIL - $what"
    failures=$((failures + 1))
  fi
}

# A pid counts as gone once it no longer exists or is a zombie waiting for init to reap it.
gone() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat:0:1}" = Z ]
}
running() { ! gone "$1"; }
all_gone() { local p; for p in "$@"; do gone "$p" || { echo "     pid $p still runs: $(cat /proc/$p/comm)"; return 1; }; done; }
all_running() { local p; for p in "$@"; do running "$p" || { echo "     pid $p is not running"; return 1; }; done; }
comm_list() { local p; for p in "$@"; do cat "/proc/$p/comm"; done | sort | tr '\n' ' '; }
no_x_files() { [ ! -e "/tmp/.X$1-lock" ] && [ ! -e "/tmp/.X11-unix/X$1" ]; }
up_clean() { env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin bash "$scripts/desktop-up.sh" "$1" < /dev/null; }

rm -rf "$scratch"
mkdir -p "$scratch"
run=$scratch/run

# 1. Up, with nothing inherited from the caller's environment.
check "desktop-up.sh succeeds with an empty environment" up_clean "$run"
mapfile -t first < <(cut -d' ' -f1 "$run/pids" 2>/dev/null)
display=$(cat "$run/display" 2>/dev/null)
check "seven processes recorded" test "${#first[@]}" -eq 7
check "all recorded processes run" all_running "${first[@]}"
check "they are the desktop's programs" \
  test "$(comm_list "${first[@]}")" = "Xvfb dbus-daemon openbox pacat pacat pulseaudio xcompmgr "
check "Xvfb listens on its socket" test -S "/tmp/.X11-unix/X$display"
check "the window manager answers through in-desktop.sh" \
  bash -c "'$scripts/in-desktop.sh' '$run' xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"
check "the default source is the fake microphone" \
  test "$("$scripts/in-desktop.sh" "$run" pactl get-default-source)" = test_mic
check "the session bus answers" \
  "$scripts/in-desktop.sh" "$run" dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.GetId > /dev/null

# 2. Up again on the same folder, as after a run that was killed before desktop-down.sh.
check "desktop-up.sh over a leftover desktop succeeds" up_clean "$run"
mapfile -t second < <(cut -d' ' -f1 "$run/pids" 2>/dev/null)
check "the leftover desktop was stopped" all_gone "${first[@]}"
check "the new desktop runs" all_running "${second[@]}"
check "seven processes recorded again" test "${#second[@]}" -eq 7
display=$(cat "$run/display" 2>/dev/null)

# 3. Down.
check "desktop-down.sh succeeds" "$scripts/desktop-down.sh" "$run"
check "no recorded process is left" all_gone "${second[@]}"
check "no X lock or socket is left for :$display" no_x_files "$display"
check "env and pids are removed" test ! -e "$run/env" -a ! -e "$run/pids"
out=$("$scripts/in-desktop.sh" "$run" true 2>&1)
rc=$?
check "in-desktop.sh refuses a stopped desktop" test "$rc" -ne 0
check "in-desktop.sh says why" grep -q "no test desktop" <<< "$out"
check "desktop-down.sh again is harmless" "$scripts/desktop-down.sh" "$run"

# 4. A failure half way: a pulseaudio that keeps a copy of the pids recorded so far, then fails.
fake=$scratch/fake-bin
mkdir -p "$fake"
cat > "$fake/pulseaudio" <<FAKE
#!/bin/sh
cp "\$(dirname "\$3")/pids" "$scratch/pids-at-failure"
cp "\$(dirname "\$3")/display" "$scratch/display-at-failure"
echo "fake pulseaudio: cannot start" >&2
exit 1
FAKE
chmod +x "$fake/pulseaudio"
broken=$scratch/broken
env -i PATH="$fake:/usr/sbin:/usr/bin:/sbin:/bin" bash "$scripts/desktop-up.sh" "$broken" < /dev/null \
  > "$scratch/broken.out" 2>&1
rc=$?
check "a failing desktop-up.sh exits non-zero" test "$rc" -ne 0
check "it names what failed" grep -q "desktop-up: pulseaudio" "$scratch/broken.out"
mapfile -t started < <(cut -d' ' -f1 "$scratch/pids-at-failure" 2>/dev/null)
check "Xvfb, the bus, openbox and xcompmgr had been started" test "${#started[@]}" -ge 4
check "all of them were stopped" all_gone "${started[@]}"
failed_display=$(cat "$scratch/display-at-failure" 2>/dev/null)
check "Xvfb had a display" test -n "$failed_display"
check "no X lock or socket is left for :$failed_display" no_x_files "$failed_display"
check "no env is left for in-desktop.sh" test ! -e "$broken/env"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; logs in $scratch" >&2
  cat "$scratch/broken.out" >&2
  exit 1
fi
rm -rf "$scratch"
