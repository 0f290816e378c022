#!/usr/bin/env bash
# make-release.sh PROGRAM RESOURCES OUT VERSION: the release as the updater installs it, in OUT:
#   quillomat-VERSION-linux-ARCH/          the self-contained installation folder: the program and resources/
#   quillomat-VERSION-linux-ARCH.tar.gz    that folder's content (the package the updater unpacks in place)
#   quillomat-VERSION-linux-ARCH.tar.gz.minisig
#   latest.json                            the update manifest: version, notes, pub_date and, for this
#                                          platform, the package's address and the base64 of its signature file
# From the environment:
#   QUILLOMAT_SIGNING_KEY       the minisign secret key file (required; never a file of this repository)
#   QUILLOMAT_SIGNING_PASSWORD  its password, when it has one
#   QUILLOMAT_RELEASE_BASE_URL  where the package will be published (https; default the release server)
#   QUILLOMAT_RELEASE_NOTES     the manifest's notes
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: make-release.sh PROGRAM RESOURCES OUT VERSION" >&2; exit 2; }
program=$1 resources=$2 out=$3 version=$4
here=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "[package] $*" >&2; exit 1; }

key=${QUILLOMAT_SIGNING_KEY:-}
[ -n "$key" ] || fail "QUILLOMAT_SIGNING_KEY is not set: it names the minisign secret key file that signs releases"
[ -f "$key" ] || fail "QUILLOMAT_SIGNING_KEY names no file: $key"
case "$(realpath "$key")/" in
  "$here"/*) fail "the signing key lies inside the repository ($key); keep it outside, where no commit can take it" ;;
esac
[ -x "$program" ] || fail "no program at $program"
[ -d "$resources" ] || fail "no resources folder at $resources"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "not a version: $version"
base=${QUILLOMAT_RELEASE_BASE_URL:-https://releases.quillomat.app/quillomat/}
[[ "$base" == https://* ]] || fail "QUILLOMAT_RELEASE_BASE_URL must be an https address: $base"
base=${base%/}/

case "$(uname -m)" in
  x86_64) platform=linux-x86_64 ;;
  aarch64) platform=linux-aarch64 ;;
  *) platform=linux-unknown ;;
esac
name=quillomat-$version-$platform
folder=$out/$name
tarball=$out/$name.tar.gz

rm -rf "$folder" "$tarball" "$tarball.minisig" "$out/latest.json"
mkdir -p "$folder/resources/models"
install -m 0755 "$program" "$folder/quillomat"
# The catalog and the language-model server; models are the user's, downloaded into their data folder.
cp -a "$resources/." "$folder/resources/"
find "$folder/resources/models" -mindepth 1 -delete
chmod -R u+rwX,go+rX,go-w "$folder"

# The folder's content at the archive's top, as the updater swaps it in; the same bytes for the same files.
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime='2000-01-01 00:00Z' \
  -C "$folder" -cf - . | gzip -n -9 > "$tarball"

sign=(minisign -S -s "$key" -m "$tarball" -t "quillomat $version $platform")
if [ -n "${QUILLOMAT_SIGNING_PASSWORD:-}" ]; then
  printf '%s\n' "$QUILLOMAT_SIGNING_PASSWORD" | "${sign[@]}" > /dev/null || fail "minisign could not sign the package"
else
  "${sign[@]}" < /dev/null > /dev/null || fail "minisign could not sign the package (a key with a password needs QUILLOMAT_SIGNING_PASSWORD)"
fi

python3 - "$out/latest.json" "$version" "$platform" "$base$name.tar.gz" "$tarball.minisig" <<'PY'
import base64, datetime, json, os, sys
path, version, platform, url, signature = sys.argv[1:]
with open(signature, "rb") as f:
    sig = base64.b64encode(f.read()).decode("ascii")
manifest = {
    "version": version,
    "notes": os.environ.get("QUILLOMAT_RELEASE_NOTES", ""),
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {platform: {"url": url, "signature": sig}},
}
with open(path + ".tmp", "w", encoding="utf-8") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
os.replace(path + ".tmp", path)
PY
echo "[package] $tarball"
echo "[package] $tarball.minisig"
echo "[package] $out/latest.json (package address: $base$name.tar.gz)"
