#!/usr/bin/env bash
# The benchmark of the views drawn after a click (bench/window_views.mjs); see bench/window_run.sh.
# The web engine paints on the processor, as in the window tests: the private
# display has only a software GL, whose rasteriser would take the processor
# time of a graphics card from the page.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=${WEBKIT_SKIA_ENABLE_CPU_RENDERING:-1}
exec bash "$(dirname "$0")/window_run.sh" views "$@"
