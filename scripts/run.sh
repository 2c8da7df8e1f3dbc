#!/usr/bin/env bash
# Sets up, builds, starts the demo office and the app pointed at it. With a display the window
# opens for you; without one (or with --drive) a virtual display is started when needed, the app
# is driven through sign-in, the PC choice, a PC's page, its Windows desktop and the update to
# the next version, and a screenshot of each screen is written to out/screens/, then the window
# self tests run against the office (out/trials.txt).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"

build=${TVX_BUILD_DIR:-$here/build}
sim="$build/tools/office-sim/office-sim"
demo="$here/out/demo"
shots="$here/out/screens"
rm -rf "$demo" "$shots"
mkdir -p "$demo/data" "$shots"
# The demo office offers the next version; the app runs from a copy, so its update replaces the
# copy and never the build's own bundle.
cp -a "$build/TavrixLink.app" "$demo/TavrixLink.app"
app="$demo/TavrixLink.app/Contents/MacOS/TavrixLink"
export TAVRIX_UPDATE_WORK="$demo/update"

export DBUS_SESSION_BUS_ADDRESS=disabled:
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export XDG_DATA_HOME="$demo/data"
export TAVRIX_SETTINGS="$demo/settings.json"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ "$(type -t tvx_stop_xvfb)" = function ] && tvx_stop_xvfb
}
trap cleanup EXIT

"$sim" --office "$here/tools/office-sim/demo-office.json" --settings-out "$TAVRIX_SETTINGS" \
  --ready-out "$demo/ready.json" >"$demo/office.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  [ -s "$demo/ready.json" ] && break
  sleep 0.1
done
[ -s "$demo/ready.json" ] || { echo "the demo office did not start; see $demo/office.log" >&2; exit 1; }

# The demo PCs' Windows account, as the office description gives it.
DESK_USER=$(jq -r '.pcs[0].windows.user' "$here/tools/office-sim/demo-office.json")
DESK_PASSWORD=$(jq -r '.pcs[0].windows.password' "$here/tools/office-sim/demo-office.json")
export DESK_USER DESK_PASSWORD

echo "Demo office ready. Sign in with anna@studio.test / demo-password;"
echo "the Windows desktops take the user $DESK_USER with the password $DESK_PASSWORD."
echo "The app's log: $XDG_DATA_HOME/Tavrix/app.log"

if [ -n "${DISPLAY:-}" ] && [ "${1:-}" != --drive ]; then
  "$app"
  exit 0
fi

# No display (or --drive): a virtual one when needed, and the app driven through WebKitWebDriver
# as a person would.
source "$here/scripts/xvfb.sh"
# Driven, the updated app is not started again: the script asks the new copy for its version.
export TAVRIX_UPDATE_NO_OPEN=1
bash "$here/scripts/drive-demo.sh" "$app" "$shots"
echo "Screenshots of each screen are in $shots:"
ls -1 "$shots"

# The window self tests against the same office, each in a window of its own.
for flag in --test-signin --test-slowpage --test-choice; do
  echo "== TavrixLink $flag"
  TAVRIX_TEST_PAGE_DELAY_MS=1500 "$app" "$flag" || true
done >"$here/out/trials.txt" 2>&1
echo "What the window self tests printed is in $here/out/trials.txt."
