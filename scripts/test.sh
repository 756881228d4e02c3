#!/usr/bin/env bash
# Builds everything and runs every test: C++ (CTest), the page's unit tests
# (Vitest) and the end-to-end tests of the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-format.sh
bash scripts/build.sh
# The index benchmark at a reduced size: it prints figures and asserts nothing,
# and running it here keeps it building and working.
if [[ -x build/bench/bench_index ]]; then
  build/bench/bench_index --notes 1000
fi
if [[ -x build/bench/bench_save_and_watch ]]; then
  build/bench/bench_save_and_watch --notes 1000
fi
if [[ -x build/bench/bench_export_sizes ]]; then
  build/bench/bench_export_sizes --sizes 0.25
fi
if [[ -x build/bench/bench_reminders_sync ]]; then
  build/bench/bench_reminders_sync --notes 500
fi
ctest --test-dir build --output-on-failure -j2 --timeout 300
if [[ -f frontend/package.json ]] && grep -q '"test"' frontend/package.json; then
  (cd frontend && npm test)
  # The editor's per-keystroke figures on large notes; printed, not asserted.
  (cd frontend && npx vitest bench --run)
fi
if [[ -f scripts/e2e.sh ]]; then
  bash scripts/e2e.sh
fi
