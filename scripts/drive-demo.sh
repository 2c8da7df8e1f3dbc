#!/usr/bin/env bash
# Drives the app's own window through WebKitWebDriver: sign-in, PC choice, a PC's page, its
# Windows desktop and the update to the next version, with a screenshot of each screen.
# Arguments: the app's executable, the screenshot folder and, optionally, "desktop" to stop once
# the desktop shows; DESK_USER and DESK_PASSWORD are the demo PC's Windows account.
set -euo pipefail
app=$1
shots=$2
until=${3:-}
port=$(( 20000 + RANDOM % 20000 ))
WebKitWebDriver --port="$port" >"$shots/../webdriver.log" 2>&1 &
driver=$!
trap 'kill $driver 2>/dev/null || true' EXIT
base="http://127.0.0.1:$port"
for _ in $(seq 1 100); do curl -fs "$base/status" >/dev/null 2>&1 && break; sleep 0.1; done

caps=$(jq -n --arg bin "$app" \
  '{capabilities:{alwaysMatch:{browserName:"TavrixLink","webkitgtk:browserOptions":{binary:$bin,args:["--automation"]}}}}')
session=$(curl -fs -m 60 -X POST -H 'Content-Type: application/json' -d "$caps" "$base/session" | jq -r .value.sessionId)
[ -n "$session" ] && [ "$session" != null ] || { echo "could not start the app under WebKitWebDriver" >&2; exit 1; }
s="$base/session/$session"

call() {  # a bound function's promise, awaited; arguments[0] and [1] are the Windows account, from the environment
  jq -n --arg fn "$1" '{script: ("const done = arguments[arguments.length - 1]; " + $fn +
      ".then(v => done({value: v}), e => done({error: String(e)}));"),
    args: [env.DESK_USER // "", env.DESK_PASSWORD // ""]}' |
    curl -fs -m 120 -X POST -H 'Content-Type: application/json' -d @- "$s/execute/async" | jq -c .value
}
run() {  # run JS in the page; prints the JSON value
  curl -fs -m 30 -X POST -H 'Content-Type: application/json' \
    -d "$(jq -n --arg js "$1" '{script:$js,args:[]}')" "$s/execute/sync" | jq -c .value
}
wait_for() {  # wait until a JS expression is true, up to $2 seconds
  for _ in $(seq 1 $(( $2 * 5 ))); do
    [ "$(run "return !!($1)" 2>/dev/null)" = true ] && return 0
    sleep 0.2
  done
  echo "timed out waiting for: $1" >&2
  return 1
}
shot() {  # the app's window as the display shows it (its area of the screen)
  local geom
  # GTK also names small helper windows after the app: the largest window of that name is the app's.
  geom=$(xwininfo -root -tree | awk '/"TavrixLink"/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+[+-]/) {
    split($i, d, /[x+-]/); if (d[1] * d[2] > best) { best = d[1] * d[2]; g = $i } } } END { if (g != "") print g }')
  import -window root ${geom:+-crop "$geom"} "$shots/$1.png"
  echo "  $shots/$1.png"
}

wait_for "document.getElementById('m')" 60
shot 01-sign-in
run "document.getElementById('m').value='anna@studio.test'; document.getElementById('p').value='demo-password'; document.getElementById('b').click(); return true" >/dev/null
sleep 0.3
shot 02-connecting
wait_for "document.body && document.body.innerText.indexOf(TVX_T.which_pc) >= 0" 90
shot 03-choice
# A first click selects the free PC, a second chooses it.
run "var b=[...document.querySelectorAll('button')].find(x=>x.innerText.indexOf('STUDIO-PC')>=0); b.click(); return true" >/dev/null
sleep 0.5
shot 04-selected
run "var b=[...document.querySelectorAll('button')].find(x=>x.innerText.indexOf('STUDIO-PC')>=0); b.click(); return true" >/dev/null
wait_for "location.href.indexOf('http://127.0.0.1:8765') == 0 && document.getElementById('desktop')" 60
sleep 0.5
shot 05-pc-page

# The desktop, through the bound call the page's desktop button makes; the Windows sign-in is
# answered with the demo PC's account, as a person would type it into the prompt.
state=$(call "tavrixDesktopClick()")
echo "  desktop click: $state"
if [ "$(echo "$state" | jq -r .value.state)" = ask ]; then
  call "tavrixDesktopWith(arguments[0], arguments[1], false)" >/dev/null
fi
desk=""
for _ in $(seq 1 150); do
  desk=$(xwininfo -root -tree | awk '/"TavrixLink - STUDIO-PC"/ { print $1; exit }')
  [ -n "$desk" ] && break
  sleep 0.2
done
[ -n "$desk" ] || { echo "the desktop window did not appear" >&2; exit 1; }
# The first pictures of the remote session take a moment after the window maps.
sleep 3
import -window "$desk" "$shots/06-desktop.png"
echo "  $shots/06-desktop.png"
if [ "$until" = desktop ]; then
  curl -fs -m 30 -X DELETE "$s" >/dev/null || true
  exit 0
fi

# The PC's own app, started from its desktop entry as the desktop shell would: it asks the running
# app over the dock socket and brings the open desktop forward, over the app's window.
entry="$XDG_DATA_HOME/applications/tavrixlink-studio-pc.desktop"
[ -f "$entry" ] || { echo "the PC's own app has no desktop entry" >&2; exit 1; }
cp "$(sed -n 's/^Icon=//p' "$entry")" "$shots/07-studio-pc-app-icon.png"
echo "  $shots/07-studio-pc-app-icon.png (the icon of $entry)"
xdotool search --name '^TavrixLink$' windowraise windowfocus >/dev/null 2>&1 || true
echo "  in front before: $(xdotool getwindowfocus getwindowname 2>/dev/null || true)"
gio launch "$entry"
for _ in $(seq 1 50); do
  front=$(xdotool getwindowfocus getwindowname 2>/dev/null || true)
  [ "$front" = "TavrixLink - STUDIO-PC" ] && break
  sleep 0.1
done
echo "  the PC's own app brought forward: $front"
import -window root "$shots/08-pc-app-brought-forward.png"
echo "  $shots/08-pc-app-brought-forward.png"

# The office offers the next version: its button sits beside the version at the foot of the page.
# The desktop's window is put out of sight for the picture of the app's window under it.
xdotool windowunmap "$desk" 2>/dev/null || true
wait_for "document.querySelector('#tvx-ver .tvx-update')" 60
run "document.querySelector('#tvx-ver .tvx-update').scrollIntoView(); return true" >/dev/null
sleep 0.3
shot 09-update-offered
before=$("$app" --version)
run "document.querySelector('#tvx-ver .tvx-update').click(); return true" >/dev/null
# The app downloads, checks and closes; the swap puts the new version in its place.
for _ in $(seq 1 300); do
  now=$("$app" --version 2>/dev/null || true)
  [ -n "$now" ] && [ "$now" != "$before" ] && break
  sleep 0.2
done
echo "  after the update the app says: $("$app" --version)"
curl -fs -m 30 -X DELETE "$s" >/dev/null || true
