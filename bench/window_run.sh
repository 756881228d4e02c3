#!/usr/bin/env bash
# Runs one of the window benchmarks (bench/window_<name>.mjs) under a private
# display and driver: `bench/window_run.sh NAME [args]`, the arguments going to
# the benchmark. Needs the shell target `nimbra` built. Not part of
# scripts/test.sh: a 50,000-note vault takes minutes to write and index.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
name=${1:?usage: bench/window_run.sh NAME [args]}
shift
script=bench/window_$name.mjs
[[ -f $script ]] || { echo "window_run: $script does not exist" >&2; exit 2; }
bin=$root/build/src/shell/nimbra
[[ -x $bin ]] || { echo "window_run: $bin is missing; build first" >&2; exit 1; }
source "$root/scripts/window_env.sh"
status=0
NIMBRA_BIN=${NIMBRA_BIN:-$bin} node "$script" "$@" || status=$?
# BENCH_LOGS=DIR keeps the program's logs of the run there.
if [[ -n ${BENCH_LOGS:-} ]]; then
  mkdir -p "$BENCH_LOGS" && cp -r "$work"/data/com.harrowfen.Nimbra-Prod/logs/. "$BENCH_LOGS"/
fi
exit $status
