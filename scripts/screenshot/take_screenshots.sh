#!/bin/sh
# Builds the screenshot helper and saves PNGs of the window under a virtual X display:
# rtu-tab.png, tcp-tab.png and rtu-tab-31-cards.png in the given directory.
# Usage: scripts/screenshot/take_screenshots.sh [build-dir] [output-dir]
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build/default}
out=${2:-$here/build/screenshots}
mkdir -p "$out"
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target velmora-screenshot
xvfb-run -a -s "-screen 0 1920x1080x24" "$build/src/app/velmora-screenshot" "$out"
