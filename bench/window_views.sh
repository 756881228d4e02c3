#!/usr/bin/env bash
# The benchmark of the views drawn after a click (bench/window_views.mjs); see bench/window_run.sh.
exec bash "$(dirname "$0")/window_run.sh" views "$@"
