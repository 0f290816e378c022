#!/usr/bin/env bash
# step.sh LOG MESSAGE -- COMMAND...: says in one line what a long step is doing, keeps the step's own output in
# LOG, and shows the end of that log only when the step fails.
set -uo pipefail
log=$1 message=$2
shift 2
[ "${1:-}" = "--" ] && shift
[ -n "$message" ] && echo "[make] $message"
mkdir -p "$(dirname "$log")"
"$@" > "$log" 2>&1
status=$?
if [ $status -ne 0 ]; then
  # Compiler errors first, then the end of the log, which names the failing step.
  grep -E -m 40 'error|Error|FAILED' "$log" >&2 || true
  echo "--- last lines of $log ---" >&2
  tail -n 40 "$log" >&2
  echo "[make] failed: $message (full log: $log)" >&2
fi
exit $status
