#!/usr/bin/env bash
# The whole app against the test office over WireGuard: it signs in to the office's web service,
# joins the hub with its own in-process node, lists the PCs, shows a PC's page and opens its
# Windows desktop, all from the office's app namespace, where nothing but the hub's WireGuard port
# leads to a PC.
#   app_office_test.sh  (needs TVX_OFFICE_HUB, TVX_OFFICE_SIM, TVX_TEST_OFFICE, TVX_BUNDLE, TVX_SOURCE_DIR)
# Exits 77 (skipped) without root, /dev/net/tun, wireguard-go, the RDP server or the web driver.
set -euo pipefail
for tool in wireguard-go wg tcpdump WebKitWebDriver freerdp-shadow-cli Xvfb xwininfo import jq; do
  command -v "$tool" >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done
[ "$(id -u)" = 0 ] && [ -c /dev/net/tun ] || { echo "skipped: needs root and /dev/net/tun"; exit 77; }
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

dir=$(mktemp -d /tmp/tvx-app-office.XXXXXX)
office_pid="" dump_pid="" passed=0
finish() {
  if [ -n "$dump_pid" ]; then kill -INT "$dump_pid" 2>/dev/null || true; wait "$dump_pid" 2>/dev/null || true; fi
  if [ -n "$office_pid" ]; then kill -TERM "$office_pid" 2>/dev/null || true; wait "$office_pid" 2>/dev/null || true; fi
  if [ "$passed" != 1 ]; then
    for f in office.log drive.log office/hub.log office/app/office-sim.log home/share/Tavrix/app.log home/share/Tavrix/desktop.log; do
      echo "--- $f"; tail -n 60 "$dir/$f" 2>/dev/null || true
    done
  fi
  [ "$(type -t tvx_stop_xvfb)" = function ] && tvx_stop_xvfb
  rm -rf "$dir"
}
trap finish EXIT
fail() { echo "FAILED: $*"; exit 1; }
check() { local what=$1; shift; "$@" || fail "$what"; }

# One PC that is on, with a real Windows desktop, and one that is off.
cat >"$dir/office.json" <<'JSON'
{"studio": "Studio Demo",
 "users": [{"email": "anna@studio.test", "password": "demo-password", "name": "Anna Rossi"}],
 "pcs": [{"name": "studio-pc", "presence": {"state": "nobody", "user": ""}, "lang": "en",
          "windows": {"user": "anna", "password": "desk \"quoted\" 1", "screen": "1024x640"}},
         {"name": "plotter-pc", "online": false}]}
JSON
source "$(dirname "$0")/test_office.sh"
start_test_office 180 --office "$dir/office.json" --desktops --service
endpoint=$(jq -r .endpoint "$dir/office/ready.json")

# The office's web service hands out the hub, and the app's settings name the WireGuard node.
settings=$dir/office/app/settings.json
check "the app is pointed at the hub" [ "$(jq -r '.config | split("\n")[0]' "$settings")" = "$(jq -r .coordinator "$dir/office/ready.json")" ]
check "the app's node is the WireGuard one" [ "$(jq -r .node_backend "$settings")" = wireguard ]
check "no way to the PC from the app's namespace before the app joins" \
  bash -c "! nsenter $(ns_args app) -- curl -s --noproxy '*' --connect-timeout 2 -m 3 http://10.77.0.11:8765/ >/dev/null"

# Started straight, not through a function, so the id is tcpdump's own.
nsenter $(ns_args hub) -- setpriv --pdeathsig KILL -- tcpdump -i any -U -w "$dir/hub.pcap" udp port 51820 >"$dir/tcpdump.log" 2>&1 &
dump_pid=$!
for _ in $(seq 100); do grep -q "listening on" "$dir/tcpdump.log" 2>/dev/null && break; sleep 0.1; done

export DBUS_SESSION_BUS_ADDRESS=disabled: WEBKIT_DISABLE_COMPOSITING_MODE=1
# A display of its own: on a shared one the drive could take another test's window of the same
# name for the app's desktop, and what it does there could hold up the others.
unset DISPLAY
source "$TVX_SOURCE_DIR/scripts/xvfb.sh"
[ -n "$TVX_XVFB_PID" ] || fail "no display of the test's own"
mkdir -p "$dir/home/share" "$dir/shots"
home=$dir/home
app=$TVX_BUNDLE/Contents/MacOS/TavrixLink
# The drive: the sign-in page, the choice (STUDIO-PC), its page through the forwarder, and the
# desktop window of a real RDP session, signed in with the PC's Windows account.
in_ns app env HOME="$home" XDG_DATA_HOME="$home/share" TAVRIX_SETTINGS="$settings" \
  DESK_USER=anna DESK_PASSWORD='desk "quoted" 1' \
  bash "$TVX_SOURCE_DIR/scripts/drive-demo.sh" "$app" "$dir/shots" desktop >"$dir/drive.log" 2>&1 ||
  fail "the drive did not reach the desktop"
log=$home/share/Tavrix/app.log
kill -INT "$dump_pid"; wait "$dump_pid" || true; dump_pid=""

for shot in 01-sign-in 03-choice 05-pc-page 06-desktop; do
  check "a picture of $shot" [ -s "$dir/shots/$shot.png" ]
done
check "connected" grep -q "connected in [0-9]* ms" "$log"
check "the PC's line leads through the hub" grep -q "path to studio-pc: direct $endpoint," "$log"
check "the desktop window came up" grep -q "desktop window appeared after" "$log"
nodes=$(in_ns hub curl -s --noproxy '*' -m 5 "$(jq -r .admin "$dir/office/ready.json")/admin/nodes")
check "the hub knows the app's node by its WireGuard key and tunnel address" \
  jq -e '.nodes | length == 1 and (.[0].wg_public_key | length == 44) and (.[0].tunnel_address | startswith("10.77.0."))' \
  <<<"$nodes" >/dev/null
check "the node's state is private" [ -z "$(find "$home/share/Tavrix/net-person" -type f ! -perm 600)" ]
check "no WireGuard key in the app's log" bash -c "! grep -qE '[A-Za-z0-9+/]{43}=' '$log'"
# The page and the desktop crossed the hub's port, and only encrypted.
check "the session's packets crossed the hub" [ "$(stat -c %s "$dir/hub.pcap")" -gt 100000 ]
check "no plain text of the page on the hub's port" bash -c "! grep -aq -e DOCTYPE -e 'HTTP/1.1' -e 'STUDIO-PC' '$dir/hub.pcap'"
passed=1
echo "passed"
