#!/usr/bin/env bash
# desktop-down.sh RUN: stops the test desktop that desktop-up.sh started in RUN.
# Processes are stopped only by the pids recorded in RUN/pids, newest first: SIGTERM, then SIGKILL for any
# still running after 5 s. A pid is only signalled while it still belongs to the process we started (same
# start time), so a pid reused by the system after a reboot or a long pause is left alone.
# RUN/env and RUN/pids are removed, so a later in-desktop.sh fails clearly instead of using a dead desktop.
set -uo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: desktop-down.sh RUN" >&2
  exit 2
fi
run=$(realpath -m "$1")

# Prints the start time (clock ticks since boot) of PID, or nothing if it is gone or a zombie.
start_of() {
  local stat rest
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  rest=${stat##*) }          # the command name may hold spaces and parentheses
  set -- $rest
  [ "$1" = Z ] && return 0
  echo "${20}"
}

# alive PID START: the process we started is still running.
alive() {
  [ -n "$2" ] && [ "$(start_of "$1")" = "$2" ]
}

rm -f "$run/env"
if [ ! -f "$run/pids" ]; then
  exit 0
fi

pids=() starts=()
while read -r pid start _; do
  [[ "$pid" =~ ^[0-9]+$ ]] || continue
  pids=("$pid" "${pids[@]}")           # newest first
  starts=("${start:-}" "${starts[@]}")
done < "$run/pids"

for i in "${!pids[@]}"; do
  alive "${pids[$i]}" "${starts[$i]}" && kill -TERM "${pids[$i]}" 2>/dev/null
done

any_alive() {
  local i
  for i in "${!pids[@]}"; do
    alive "${pids[$i]}" "${starts[$i]}" && return 0
  done
  return 1
}

deadline=$(( $(date +%s%N) + 5000000000 ))
while any_alive && [ "$(date +%s%N)" -lt "$deadline" ]; do sleep 0.05; done

if any_alive; then
  for i in "${!pids[@]}"; do
    if alive "${pids[$i]}" "${starts[$i]}"; then
      echo "desktop-down: pid ${pids[$i]} ignored SIGTERM for 5 s; sending SIGKILL" >&2
      kill -KILL "${pids[$i]}" 2>/dev/null
    fi
  done
  deadline=$(( $(date +%s%N) + 5000000000 ))
  while any_alive && [ "$(date +%s%N)" -lt "$deadline" ]; do sleep 0.05; done
fi

# Xvfb removes its lock and socket on SIGTERM, not on SIGKILL. Remove them only if the lock still names our Xvfb.
if [ -f "$run/display" ]; then
  d=$(tr -dc '0-9' < "$run/display")
  xpid=$(head -n 1 "$run/pids" | cut -d' ' -f1)
  if [ -n "$d" ] && [ -f "/tmp/.X$d-lock" ] && [ "$(tr -dc '0-9' < "/tmp/.X$d-lock")" = "$xpid" ]; then
    rm -f "/tmp/.X$d-lock" "/tmp/.X11-unix/X$d"
  fi
fi

if any_alive; then
  echo "desktop-down: some desktop processes in $run survived SIGKILL" >&2
  exit 1
fi
rm -f "$run/pids" "$run/display" "$run/displayfd"
exit 0
