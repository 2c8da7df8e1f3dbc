#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test: the unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the whole suite (unit and integration) in the normal build.
# TVX_NO_SANITIZE=1 skips the sanitizer run; TVX_SANITIZE_ALL=1 runs the integration tests under
# the sanitizers too (the app's window, the demo office), which takes about twice as long.
# TVX_TSAN_ALL=1 also builds build-tsan with ThreadSanitizer and runs the whole suite under it;
# a report that names the project's own code, from a test or from a child (the app, the demo
# office), fails the run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
jobs=$(nproc)

# GUI children get no session bus, so no daemon outlives the run.
export DBUS_SESSION_BUS_ADDRESS=disabled:
export WEBKIT_DISABLE_COMPOSITING_MODE=1
source "$here/scripts/xvfb.sh"
trap tvx_stop_xvfb EXIT

if [ "${TVX_NO_SANITIZE:-0}" != 1 ]; then
  if [ "${TVX_SANITIZE_ALL:-0}" = 1 ]; then targets="" label=""; else targets=unit_tests label="-L unit"; fi
  TVX_BUILD_DIR="$here/build-asan" TVX_TARGETS=$targets bash "$here/scripts/build.sh" -DTVX_SANITIZE=ON
  (cd "$here/build-asan" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest $label -j"$jobs" --output-on-failure --timeout 600)
fi

if [ "${TVX_TSAN_ALL:-0}" = 1 ]; then
  TVX_BUILD_DIR="$here/build-tsan" bash "$here/scripts/build.sh" -DTVX_TSAN=ON
  reports=$(mktemp -d)
  # exitcode=0: reports are judged below, so that library noise without our frames fails nothing.
  (cd "$here/build-tsan" && TSAN_OPTIONS="suppressions=$here/tests/tsan.supp ignore_noninstrumented_modules=1 \
exitcode=0 log_path=$reports/report" ctest -j"$jobs" --output-on-failure --timeout 900)
  bash "$here/scripts/tsan_reports.sh" "$here" "$reports"
  rm -rf "$reports"
fi

bash "$here/scripts/build.sh"
cd "$here/build"
ctest -j"$jobs" --output-on-failure --timeout 600
