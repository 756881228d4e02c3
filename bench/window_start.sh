#!/usr/bin/env bash
# The window start benchmark (bench/window_start.mjs) under a private display
# and driver; the arguments go to it. Needs the shell target `nimbra` built.
# Not part of scripts/test.sh: a 50,000-note vault takes minutes to write and index.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=$root/build/src/shell/nimbra
[[ -x $bin ]] || { echo "window_start: $bin is missing; build first" >&2; exit 1; }
source "$root/scripts/window_env.sh"
status=0
NIMBRA_BIN=${NIMBRA_BIN:-$bin} node bench/window_start.mjs "$@" || status=$?
# BENCH_LOGS=DIR keeps the program's logs of the run there.
if [[ -n ${BENCH_LOGS:-} ]]; then
  mkdir -p "$BENCH_LOGS" && cp -r "$work"/data/com.harrowfen.Nimbra-Prod/logs/. "$BENCH_LOGS"/
fi
exit $status
