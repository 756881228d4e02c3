#!/usr/bin/env bash
# Configures and builds the program, its tests and benchmarks into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -f frontend/package-lock.json && ! -d frontend/node_modules ]]; then
  (cd frontend && npm ci --no-audit --no-fund)
fi
# The README commands need every target, whatever an earlier configure chose.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DNIMBRA_BUILD_SHELL=ON -DNIMBRA_BUILD_TESTS=ON -DNIMBRA_BUILD_BENCH=ON
cmake --build build
