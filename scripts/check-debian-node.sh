#!/usr/bin/env bash
# check-debian-node.sh [--quick]: installs, builds and tests the front end with the Node.js and npm that Debian
# ships, the ones scripts/deps.sh installs on a machine without npm. They are unpacked from Debian's packages into
# the deps cache and laid over /usr in a mount namespace of this script's own, so the machine's own node is
# neither replaced nor seen; the front end is copied, so the tree's node_modules and dist/ stay as they are.
# PATH and LD_LIBRARY_PATH alone are not enough: Debian's node loads parts of itself (acorn, undici, the CommonJS
# lexer) from fixed paths under /usr/share/nodejs, and its npm finds its modules there.
#   (default)   npm ci, the build `make run` does, the unit tests, the browser tests, deps.sh's `npm pack` fetches
#   --quick     the same without the browser tests (what the test suite runs)
# Exits 77 (skipped) when apt cannot download the packages or no private mount namespace can be made here.
set -uo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
DEPS_DIR=${QUILLOMAT_DEPS_DIR:-"${XDG_CACHE_HOME:-$HOME/.cache}/quillomat-deps"}
SKIP=77

say() { echo "[check] $*"; }
skip() { say "skipped: $*"; exit $SKIP; }

# --- Inside the namespace: Debian's /usr over the machine's, then the front end's steps -------------------
if [ "${1:-}" = "--inside" ]; then
  root=$2 work=$3 quick=$4 want_node=$5
  mount -t overlay quillomat-debian-node -o "lowerdir=$root/usr:/usr" /usr || exit 1
  # Only what a stock machine has on its PATH: a node from /usr/local or a version manager must not answer.
  export PATH=/usr/sbin:/usr/bin:/sbin:/bin
  unset NODE_OPTIONS NODE_PATH npm_config_prefix
  node_v=$(node -p 'process.versions.node' 2>&1)
  if [ "$node_v" != "$want_node" ]; then
    say "FAILED: node is $node_v here, not Debian's $want_node"
    exit 1
  fi
  say "Debian's Node.js $node_v, npm $(npm --version)"

  step() {  # step NAME -- COMMAND...: runs COMMAND in the copy, its output kept in a log shown on failure
    local name=$1 log="$work/$(tr ' /' '__' <<< "$1").log" start=$SECONDS
    shift 2
    if (cd "$work/ui" && "$@") > "$log" 2>&1; then
      # Vitest's count, so a run that found no tests shows as such.
      say "$name: $((SECONDS - start)) s$(grep -o -m 1 -E 'Tests +[0-9]+ passed[^)]*\)' "$log" | sed 's/^/, /')"
    else
      tail -n 40 "$log" >&2
      say "FAILED: $name"
      exit 1
    fi
  }
  # engine-strict: a package that declares it needs a newer Node.js fails here, before it fails at run time.
  step "npm ci" -- npm ci --engine-strict --no-audit --no-fund --loglevel=error
  step "build" -- sh -c 'node scripts/build-if-stale.mjs --quiet && test -f dist/index.html'
  step "unit tests" -- npm test
  [ "$quick" = 1 ] || step "browser tests" -- npm run test:e2e
  # deps.sh fetches the engines' sources with `npm pack`; the same calls, checked against the same sums.
  mkdir -p "$work/pack"
  pack() {
    local fetches
    fetches=$(grep -E '^fetch ' "$here/scripts/deps.sh") || { echo "deps.sh has no fetch lines"; return 1; }
    while read -r _ spec _ sum; do
      file=$(cd "$work/pack" && npm pack --silent "$spec") || return 1
      echo "$sum  $work/pack/$file" | sha256sum -c - || return 1
    done <<< "$fetches"
  }
  step "npm pack" -- pack
  exit 0
fi

quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac
command -v apt-get >/dev/null && command -v dpkg >/dev/null || skip "no apt here"

# Debian's own builds are the ones linked against its shared libnode; another source's package may sit beside.
version=$(apt-cache show nodejs 2>/dev/null \
  | awk '/^Package:/ {v = ""} /^Version:/ {v = $2} /^Depends:.*libnode[0-9]/ {print v}' | sort -V | tail -n 1)
[ -n "$version" ] || skip "apt knows no Debian nodejs (apt-get update first)"
want_node=${version%%[+~-]*}

# Exactly what `apt-get install nodejs npm` would add to this machine, at the versions it would take.
plan=$(apt-get install -s -q --no-install-recommends "nodejs=$version" npm 2>&1) \
  || skip "apt cannot plan the install of nodejs $version and npm: $(tail -n 1 <<< "$plan")"
pkgs=$(sed -n 's/^Inst \([^ ]*\) \(\[[^]]*\] \)\{0,1\}(\([^ ]*\) .*/\1=\3/p' <<< "$plan" | sort)
key=$(sha256sum <<< "$pkgs" | cut -c1-16)
root="$DEPS_DIR/debian-node/$key"
if [ ! -f "$root/.complete" ]; then
  say "unpacking Debian's nodejs $version and npm ($(wc -l <<< "$pkgs") packages)…"
  mkdir -p "$DEPS_DIR/debian-node"
  tmp=$(mktemp -d "$DEPS_DIR/debian-node/.new.XXXXXX")
  mkdir -p "$tmp/debs" "$tmp/root/usr"
  # shellcheck disable=SC2086  # one word per package
  if [ -n "$pkgs" ] && ! (cd "$tmp/debs" && apt-get download -q $pkgs > ../download.log 2>&1); then
    tail -n 5 "$tmp/download.log"
    rm -rf "$tmp"
    skip "apt could not download Debian's nodejs and npm"
  fi
  for deb in "$tmp"/debs/*.deb; do
    [ -e "$deb" ] || continue
    dpkg -x "$deb" "$tmp/root" || { rm -rf "$tmp"; echo "[check] cannot unpack $deb" >&2; exit 1; }
  done
  rm -rf "$tmp/debs"
  touch "$tmp/root/.complete"
  # Another run may have finished the same tree meanwhile: the first one in stays, and older trees go.
  mv -T "$tmp/root" "$root" 2>/dev/null || true
  rm -rf "$tmp"
  for old in "$DEPS_DIR"/debian-node/*; do [ "$old" = "$root" ] || rm -rf "$old"; done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillomat-debian-node.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ui"
tar -C "$here/ui" --exclude=./node_modules --exclude=./dist --exclude=./test-results -cf - . | tar -C "$work/ui" -xf -

# As root a mount namespace is enough; elsewhere a user namespace makes one (kernels from 5.11 mount overlays there).
if [ "$(id -u)" = 0 ]; then ns=(unshare --mount --propagation private); else ns=(unshare --map-root-user --mount); fi
"${ns[@]}" true 2>/dev/null || skip "this machine lets no private mount namespace be made"
"${ns[@]}" sh -c "mount -t overlay quillomat-probe -o 'lowerdir=$root/usr:/usr' /usr" 2>/dev/null \
  || skip "this machine lets no overlay be mounted in a private namespace"
"${ns[@]}" bash "$0" --inside "$root" "$work" "$quick" "$want_node"
