#!/usr/bin/env bash
# own-desktop.sh COMMAND...: runs COMMAND inside a test desktop of its own (desktop-up.sh in a fresh folder),
# and stops that desktop by pid however COMMAND ends. For tests that change what the whole desktop shares
# (the keyboard layout) or load the machine, so they can run beside the tests of the shared desktop.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
run=$(mktemp -d "${TMPDIR:-/tmp}/quillomat-desk-XXXXXX") || exit 1
cleanup() { "$here/desktop-down.sh" "$run/desk" > /dev/null 2>&1; rm -rf "$run"; }
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
"$here/desktop-up.sh" "$run/desk" || exit 1
# shellcheck disable=SC1091
. "$run/desk/env"
"$@"
