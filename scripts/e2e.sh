#!/usr/bin/env bash
# End-to-end tests: the real program under a private Xvfb display, driven by
# WebKitWebDriver from the Node tests in frontend/e2e/. Screenshots go to build/e2e/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=$root/build/src/shell/nimbra
[[ -x $bin ]] || { echo "e2e: $bin is missing; build first" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "e2e: Xvfb is missing (scripts/install-deps.sh)" >&2; exit 1; }
command -v WebKitWebDriver >/dev/null || { echo "e2e: WebKitWebDriver is missing (scripts/install-deps.sh)" >&2; exit 1; }
[[ -d frontend/node_modules ]] || (cd frontend && npm ci --no-audit --no-fund)

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # A program the driver started may still write its caches for a moment.
  for _ in 1 2 3 4 5; do rm -rf "$work" 2>/dev/null && break; sleep 0.5; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A private display; Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "e2e: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# The program's data (log, settings, page storage) goes to a scratch folder.
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

port=$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")
WebKitWebDriver --host=127.0.0.1 --port="$port" >"$work/driver.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  node -e "fetch('http://127.0.0.1:$port/status').then(r=>process.exit(r.ok?0:1),()=>process.exit(1))" && break
  sleep 0.1
done

mkdir -p build/e2e
status=0
NIMBRA_BIN=$bin WEBDRIVER_URL=http://127.0.0.1:$port E2E_OUT=$root/build/e2e \
  timeout 1500 node --test --test-concurrency=1 ${E2E_FILES:-frontend/e2e/*.e2e.mjs} || status=$?
if ((status != 0)); then
  echo "---- WebKitWebDriver log ----" >&2
  tail -n 50 "$work/driver.log" >&2 || true
  for log in "$work"/data/com.harrowfen.Nimbra-Prod/logs/*; do
    [[ -f $log ]] && { echo "---- $log ----" >&2; tail -n 50 "$log" >&2; }
  done
fi
exit $status
