#!/usr/bin/env bash
# package.sh BUILD OUT: a Release build of the program in BUILD whose updater trusts the signing key, then the
# release in OUT (scripts/make-release.sh: installation folder, .tar.gz, minisign signature, update manifest).
# The key comes from the environment: QUILLOMAT_SIGNING_KEY (the secret key file) and QUILLOMAT_SIGNING_PUBKEY
# (its public key file, built into the program so that it accepts the next release signed the same way).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=$1 out=$2
step=scripts/step.sh
fail() { echo "[package] $*" >&2; exit 1; }

[ -n "${QUILLOMAT_SIGNING_KEY:-}" ] || fail "QUILLOMAT_SIGNING_KEY is not set: it names the minisign secret key file that signs releases"
pub=${QUILLOMAT_SIGNING_PUBKEY:-}
[ -n "$pub" ] && [ -f "$pub" ] || fail "QUILLOMAT_SIGNING_PUBKEY must name the signing key's public key file"
version=$(sed -n 's/^ *c\.version = "\([0-9.]*\)";/\1/p' src/app/config.cpp)
[ -n "$version" ] || fail "cannot read the version from src/app/config.cpp"

pubkey_b64=$(base64 -w0 "$pub")
msg=""; [ -f "$build/CMakeCache.txt" ] || msg="configuring a Release build for the package…"
$step "$build/logs/configure.log" "$msg" -- cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "-DQUILLOMAT_UPDATE_PUBKEY=$pubkey_b64"
if [ ! -f "$build/whisper.cpp/src/libwhisper.a" ]; then
  $step "$build/logs/engine.log" "building the speech engine in Release (first time, about 2 minutes)…" -- \
    cmake --build "$build" --target whisper -j"${JOBS:-$(nproc)}"
fi
$step "$build/logs/build.log" "building Quillomat $version (Release)…" -- \
  cmake --build "$build" --target quillomat -j"${JOBS:-$(nproc)}"
echo "[make] assembling and signing the release…"
scripts/make-release.sh "$build/quillomat" "$build/resources" "$out" "$version"
