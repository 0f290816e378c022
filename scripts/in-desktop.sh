#!/usr/bin/env bash
# in-desktop.sh RUN COMMAND...: runs COMMAND inside the test desktop that desktop-up.sh started in RUN.
set -euo pipefail
run=$1; shift
if [ ! -f "$run/env" ]; then
  echo "in-desktop: no test desktop in $run (desktop-up.sh did not run or failed)" >&2
  exit 1
fi
# shellcheck disable=SC1091
. "$run/env"
exec "$@"
