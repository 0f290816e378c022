#!/usr/bin/env bash
# bench.sh DIR: prepares what the benchmarks need — a Release build of their targets in DIR, the generated test
# models (with the tiny.en-sized one) — and runs every benchmark of bench/*.bench.json (bench/run.py), which
# starts the test desktop for those that need it and prints one table.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
dir=$1
step=scripts/step.sh
deps=${QUILLOMAT_DEPS_DIR:-"${XDG_CACHE_HOME:-$HOME/.cache}/quillomat-deps"}

msg=""; [ -f "$dir/CMakeCache.txt" ] || msg="configuring a Release build for the benchmarks…"
$step "$dir/logs/configure.log" "$msg" -- cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
if [ ! -f "$dir/whisper.cpp/src/libwhisper.a" ]; then
  $step "$dir/logs/engine.log" "building the speech engine in Release (first time, about 2 minutes)…" -- \
    cmake --build "$dir" --target whisper -j"${JOBS:-$(nproc)}"
fi
read -r -a targets <<< "$(python3 bench/run.py --build "$dir" --targets)"
$step "$dir/logs/build.log" "building the benchmarks (Release)…" -- \
  cmake --build "$dir" -j"${JOBS:-$(nproc)}" --target "${targets[@]}"

llama=$(sed -n 's/^set(QUILLOMAT_LLAMA_DIR "\(.*\)" CACHE.*/\1/p' "$deps/paths.cmake")
msg=""; [ -f "$dir/test-data/tiny-en-dims.bin" ] || msg="generating the test models (first time, about a minute)…"
$step "$dir/logs/models.log" "$msg" -- scripts/test-models "$dir/test-data" "$llama" --tiny-en-dims

echo "[make] running the benchmarks (several minutes)…"
python3 bench/run.py --build "$dir"
