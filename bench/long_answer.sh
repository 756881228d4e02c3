#!/usr/bin/env bash
# The long-answer benchmark (bench/long_answer.mjs) under a private display
# and driver; the arguments go to it. Needs the shell target `nimbra` built.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=$root/build/src/shell/nimbra
[[ -x $bin ]] || { echo "long_answer: $bin is missing; build first" >&2; exit 1; }
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
source "$root/scripts/window_env.sh"
NIMBRA_BIN=${NIMBRA_BIN:-$bin} node bench/long_answer.mjs "$@"
