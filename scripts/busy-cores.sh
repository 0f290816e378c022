#!/usr/bin/env bash
# busy-cores.sh N COMMAND...: runs COMMAND held to the first N processors it may use, each of them kept busy
# by a loop of its own for as long as COMMAND runs: a machine with little to spare. The loops are stopped by
# their pids however COMMAND ends.
set -uo pipefail
if [ $# -lt 2 ] || ! [[ "$1" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: busy-cores.sh N COMMAND..." >&2
  exit 2
fi
n=$1
shift
# The processors this process may use, one per line, from a list such as "0-3,8,10-11".
cpus=()
for part in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' ' '); do
  if [[ "$part" == *-* ]]; then
    for ((c = ${part%-*}; c <= ${part#*-}; c++)); do cpus+=("$c"); done
  else
    cpus+=("$part")
  fi
done
[ "${#cpus[@]}" -ge "$n" ] || n=${#cpus[@]}
set_list=$(IFS=,; echo "${cpus[*]:0:$n}")
loops=()
stop_loops() { [ "${#loops[@]}" -eq 0 ] || kill "${loops[@]}" 2>/dev/null; wait "${loops[@]}" 2>/dev/null; }
trap stop_loops EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
for ((i = 0; i < n; i++)); do
  taskset -c "$set_list" bash -c 'while :; do :; done' &
  loops+=($!)
done
echo "busy-cores: held to processors $set_list, with $n busy loops" >&2
taskset -c "$set_list" "$@"
