#!/usr/bin/env bash
# The window start benchmark (bench/window_start.mjs); see bench/window_run.sh.
exec bash "$(dirname "$0")/window_run.sh" start "$@"
