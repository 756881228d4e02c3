# The real window under a private display, driven by WebKitWebDriver: sourced
# by scripts/e2e.sh and bench/window_run.sh with `root` set to the checkout.
# Makes the scratch folder `work` (removed at exit, with the display and the
# driver stopped), exports DISPLAY, the program's data folders under $work and
# WEBDRIVER_URL; DRIVER_PID is the driver's pid.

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

command -v Xvfb >/dev/null || { echo "$0: Xvfb is missing (scripts/install-deps.sh)" >&2; exit 1; }
command -v WebKitWebDriver >/dev/null || { echo "$0: WebKitWebDriver is missing (scripts/install-deps.sh)" >&2; exit 1; }
[[ -d $root/frontend/node_modules ]] || (cd "$root/frontend" && npm ci --no-audit --no-fund)

# A private display; Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "$0: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# The program's data (log, settings, page storage) goes to a scratch folder.
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

# A crash of the program or of the web engine's processes leaves a core file
# in the driver's folder (the kernel's pattern "core" writes it into the
# crashing process's working folder).
ulimit -c unlimited 2>/dev/null || true
mkdir -p "$work/cores"

port=$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")
(cd "$work/cores" && exec WebKitWebDriver --host=127.0.0.1 --port="$port") >"$work/driver.log" 2>&1 &
DRIVER_PID=$!
pids+=($DRIVER_PID)
for _ in $(seq 100); do
  node -e "fetch('http://127.0.0.1:$port/status').then(r=>process.exit(r.ok?0:1),()=>process.exit(1))" && break
  sleep 0.1
done
export WEBDRIVER_URL=http://127.0.0.1:$port DRIVER_PID
