#!/usr/bin/env bash
# slow-sound.sh DELAY_MS COMMAND...: runs COMMAND with its sound server answering each new connection only after
# DELAY_MS, as a sound server does on a machine with little to spare: PULSE_SERVER is pointed at a relay in front
# of the one the environment names (a test desktop's). The relay is stopped by its pid however COMMAND ends.
set -uo pipefail
if [ $# -lt 2 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: slow-sound.sh DELAY_MS COMMAND..." >&2
  exit 2
fi
delay=$1
shift
upstream=${PULSE_SERVER:-}
upstream=${upstream#unix:}
if [ -z "$upstream" ] || [ ! -S "$upstream" ]; then
  echo "slow-sound: PULSE_SERVER names no socket (run it inside a test desktop)" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
run=$(mktemp -d "${TMPDIR:-/tmp}/quillomat-slow-sound-XXXXXX") || exit 1
relay=
cleanup() {
  [ -z "$relay" ] || { kill "$relay" 2>/dev/null; wait "$relay" 2>/dev/null; }
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
python3 "$here/slow_sound_relay.py" "$run/pulse.sock" "$upstream" "$delay" > "$run/relay.log" 2>&1 &
relay=$!
for _ in $(seq 300); do
  [ -S "$run/pulse.sock" ] && break
  kill -0 "$relay" 2>/dev/null || { cat "$run/relay.log" >&2; exit 1; }
  sleep 0.01
done
# Audio then travels in the connection itself, through the relay, instead of in memory shared with the server.
printf 'enable-shm = no\nenable-memfd = no\nautospawn = no\n' > "$run/client.conf"
echo "slow-sound: each new connection to the sound server waits ${delay} ms" >&2
PULSE_SERVER="unix:$run/pulse.sock" PULSE_CLIENTCONFIG="$run/client.conf" "$@"
