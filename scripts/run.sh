#!/usr/bin/env bash
# Sets up, builds, starts the demo office and the app pointed at it. With a display the window
# opens for you; without one (or with --drive) a virtual display is started when needed, the app
# is driven through sign-in, the PC choice, a PC's page, its Windows desktop and the update to
# the next version, and a screenshot of each screen is written to out/screens/, then the window
# self tests run against the office (out/trials.txt).
#
# As root, with /dev/net/tun and wireguard-go, the office is the test office of network namespaces
# (tools/test-office): an office hub on WireGuard, each PC in a namespace of its own serving on its
# tunnel address alone, and the app in the app namespace with the web service on its loopback, so
# the app reaches every PC through WireGuard only. Otherwise the demo office runs on loopback.
# TVX_DEMO_OFFICE=loopback asks for the loopback office.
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
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ "$(type -t tvx_stop_xvfb)" = function ] && tvx_stop_xvfb
}
trap cleanup EXIT

description="$here/tools/office-sim/demo-office.json"
# Runs a command where the app runs: in the test office's app namespace, or right here.
in_office() { "$@"; }
why_loopback=""
if [ "${TVX_DEMO_OFFICE:-}" = loopback ]; then
  why_loopback="asked for"
elif [ "$(id -u)" != 0 ] || [ ! -c /dev/net/tun ] || ! command -v wireguard-go >/dev/null || ! command -v wg >/dev/null; then
  why_loopback="the WireGuard office needs root, /dev/net/tun, wireguard-go and wg"
else
  bash "$here/tools/test-office/test-office.sh" --dir "$demo/office" --hub "$build/tools/office-hub/office-hub" \
    --sim "$sim" --office "$description" --desktops --service >"$demo/office.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 1800); do
    [ -s "$demo/office/ready.json" ] && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  if [ -s "$demo/office/ready.json" ]; then
    app_ns=$(cat "$demo/office/ns/app")
    in_office() { nsenter --net="/proc/$app_ns/ns/net" --mount="/proc/$app_ns/ns/mnt" -- "$@"; }
    export TAVRIX_SETTINGS="$demo/office/app/settings.json"
    echo "The demo office runs on WireGuard: the app runs in the network namespace of $demo/office/ns/app"
    echo "and reaches its PCs through the office hub alone (the hub's log: $demo/office/hub.log)."
  else
    why_loopback="the WireGuard office did not start (see $demo/office.log)"
    kill "${pids[-1]}" 2>/dev/null || true
    wait "${pids[-1]}" 2>/dev/null || true
    unset 'pids[-1]'
  fi
fi
if [ -n "$why_loopback" ]; then
  echo "The demo office runs on loopback, the node dialling its PCs in the clear: $why_loopback."
  "$sim" --office "$description" --settings-out "$TAVRIX_SETTINGS" \
    --ready-out "$demo/ready.json" >"$demo/office.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    [ -s "$demo/ready.json" ] && break
    sleep 0.1
  done
  [ -s "$demo/ready.json" ] || { echo "the demo office did not start; see $demo/office.log" >&2; exit 1; }
fi

# The demo PCs' Windows account, as the office description gives it.
DESK_USER=$(jq -r '.pcs[0].windows.user' "$description")
DESK_PASSWORD=$(jq -r '.pcs[0].windows.password' "$description")
export DESK_USER DESK_PASSWORD

echo "Demo office ready. Sign in with anna@studio.test / demo-password;"
echo "the Windows desktops take the user $DESK_USER with the password $DESK_PASSWORD."
echo "The app's log: $XDG_DATA_HOME/Tavrix/app.log"

if [ -n "${DISPLAY:-}" ] && [ "${1:-}" != --drive ]; then
  in_office "$app"
  exit 0
fi

# No display (or --drive): a virtual one when needed, and the app driven through WebKitWebDriver
# as a person would.
source "$here/scripts/xvfb.sh"
# Driven, the updated app is not started again: the script asks the new copy for its version.
export TAVRIX_UPDATE_NO_OPEN=1
in_office bash "$here/scripts/drive-demo.sh" "$app" "$shots"
echo "Screenshots of each screen are in $shots:"
ls -1 "$shots"

# The window self tests against the same office, each in a window of its own.
for flag in --test-signin --test-slowpage --test-choice; do
  echo "== TavrixLink $flag"
  TAVRIX_TEST_PAGE_DELAY_MS=1500 in_office "$app" "$flag" || true
done >"$here/out/trials.txt" 2>&1
echo "What the window self tests printed is in $here/out/trials.txt."
