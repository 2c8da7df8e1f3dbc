#!/usr/bin/env bash
# Configures and builds into build/ (or the folder in TVX_BUILD_DIR); extra arguments go to CMake.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TVX_BUILD_DIR:-$here/build}
jobs=$(nproc)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
# TVX_TARGETS limits the build to some targets (the sanitizer run needs only the unit tests).
ninja -C "$build" -j"$jobs" ${TVX_TARGETS:-}
