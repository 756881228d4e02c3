#!/usr/bin/env bash
# Configures and builds the program, its tests and benchmarks into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# The compiler cache keys paths relative to the checkout, so a fresh clone in
# another folder reuses what an earlier build of the same sources compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# The page's packages and the typesetting engine's helper.
for dir in frontend lib/nb-export/typst-engine; do
  if [[ -f $dir/package-lock.json && ! -d $dir/node_modules ]]; then
    (cd "$dir" && npm ci --no-audit --no-fund)
  fi
done
# The README commands need every target, whatever an earlier configure chose.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DNIMBRA_BUILD_SHELL=ON -DNIMBRA_BUILD_TESTS=ON -DNIMBRA_BUILD_BENCH=ON
cmake --build build
