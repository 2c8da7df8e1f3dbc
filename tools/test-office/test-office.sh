#!/usr/bin/env bash
# The test office: an office hub on wireguard-go and office PCs, each in a network namespace of
# its own, made here and gone when this script ends. A PC's services (page, scale, presence and,
# with --desktops, a real RDP server) listen on its tunnel address only, so nothing but
# WireGuard leads to them. Needs root and /dev/net/tun.
#
#   test-office.sh --dir DIR --hub office-hub --sim office-sim [--pcs N] [--desktops]
#                  [--office office.json] [--service]
#
# --office takes the PCs from a demo office description (their names, presence, language, Windows
# account and screen; one that is not "online" gets no WireGuard), instead of pc1..N. --service
# also starts the office's web service (sign-in, network key, updates, crash reports) in the app
# namespace on its loopback, handing out the hub's address and key: the app run there with
# TAVRIX_SETTINGS=DIR/app/settings.json has all it needs, and reaches the PCs through the hub alone.
#
# Namespaces (each held by a process whose id is in DIR/ns/NAME; enter one with
# nsenter --net=/proc/$(cat DIR/ns/NAME)/ns/net --mount=/proc/$(cat DIR/ns/NAME)/ns/mnt):
#   hub       the hub: UDP 198.51.100.1:51820, coordination server http://198.51.100.1:8080,
#             admin routes on http://127.0.0.1:8081 inside it
#   app       where the app (or a test's WireGuard peer) runs: it reaches 198.51.100.1 and nothing else
#   stranger  like app, for a peer the hub does not know
#   pc1..pcN  the PCs: tunnel addresses 10.77.0.11, .12, ... (with --office: named as its PCs)
# DIR/ready.json is written once everything answers; SIGTERM ends it all.
set -euo pipefail

dir="" hub="" sim="" pcs=2 desktops=0 office="" service=0
while [ $# -gt 0 ]; do
  case "$1" in
    --office) office=$2; shift 2 ;;
    --service) service=1; shift ;;
    --dir) dir=$2; shift 2 ;;
    --hub) hub=$2; shift 2 ;;
    --sim) sim=$2; shift 2 ;;
    --pcs) pcs=$2; shift 2 ;;
    --desktops) desktops=1; shift ;;
    *) echo "test-office: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$dir" ] && [ -x "$hub" ] && [ -x "$sim" ] || { echo "test-office: --dir, --hub and --sim are needed" >&2; exit 2; }
[ "$(id -u)" = 0 ] && [ -c /dev/net/tun ] || { echo "test-office: needs root and /dev/net/tun" >&2; exit 77; }
command -v wireguard-go >/dev/null && command -v wg >/dev/null || { echo "test-office: needs wireguard-go and wg" >&2; exit 77; }

mkdir -p "$dir/ns" && chmod 700 "$dir"
# Entering a namespace's mounts leaves the working folder behind.
dir=$(readlink -f "$dir") hub=$(readlink -f "$hub") sim=$(readlink -f "$sim")
if [ -n "$office" ]; then
  office=$(readlink -f "$office")
  jq -e '.pcs | type == "array" and length > 0' "$office" >/dev/null 2>&1 ||
    { echo "test-office: $office describes no PCs" >&2; exit 2; }
fi
# Each PC: its name, and its entry of the demo office's description (empty without --office).
pc_names=()
if [ -n "$office" ]; then
  mapfile -t pc_names < <(jq -r '.pcs[].name' "$office")
else
  for i in $(seq "$pcs"); do pc_names+=("pc$i"); done
fi
pcs=${#pc_names[@]}
pc_entry() { [ -n "$office" ] && jq -c --argjson i "$(($1 - 1))" '.pcs[$i]' "$office" || echo '{}'; }
pc_online() { [ "$(pc_entry "$1" | jq -r '.online != false')" = true ]; }
hub_ip=198.51.100.1
keepalive=1
children=()
finish() {
  trap - EXIT TERM INT
  local p
  for p in "${children[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap finish EXIT
trap 'exit 0' TERM INT

# wireguard-go and wg meet at a socket in /run/wireguard named after the interface, so each
# namespace gets a /run/wireguard of its own as well.
ns_of() { local p; p=$(cat "$dir/ns/$1"); echo "--net=/proc/$p/ns/net --mount=/proc/$p/ns/mnt"; }
in_ns() { local n=$1; shift; nsenter $(ns_of "$n") -- "$@"; }

# Every process here dies with this script, however it ends, and the namespaces with them.
make_ns() {
  setpriv --pdeathsig KILL -- unshare --net --mount --propagation private -- \
    sh -c 'mkdir -p /run/wireguard && mount -t tmpfs -o mode=0700 tvx-wireguard /run/wireguard && exec sleep infinity' &
  local pid=$! i
  children+=("$pid")
  # Its namespace is the new one once the holder has become sleep.
  for i in $(seq 500); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = sleep ] && break
    sleep 0.02
  done
  echo "$pid" > "$dir/ns/$1"
  in_ns "$1" ip link set lo up
}

# A namespace joined to the hub's by a pair of its own, with a route to the hub's address alone.
link_to_hub() {
  local n=$1 k=$2
  in_ns hub ip link add "v-$n" type veth peer name up0 netns "$(cat "$dir/ns/$n")"
  in_ns hub ip address add "172.31.$k.1/24" dev "v-$n"
  in_ns hub ip link set "v-$n" up
  in_ns "$n" ip address add "172.31.$k.2/24" dev up0
  in_ns "$n" ip link set up0 up
  in_ns "$n" ip route add "$hub_ip/32" via "172.31.$k.1"
}

wait_for() {  # seconds, command...
  local limit=$1 i; shift
  for i in $(seq $((limit * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

make_ns hub
in_ns hub ip address add "$hub_ip/32" dev lo
# The hub routes between its peers inside the tunnel; this namespace's own setting.
in_ns hub sysctl -qw net.ipv4.ip_forward=1
make_ns app; link_to_hub app 1
make_ns stranger; link_to_hub stranger 2

pcs_json=""
for i in $(seq "$pcs"); do
  pcs_json+="${pcs_json:+,}{\"name\":\"${pc_names[$((i - 1))]}\",\"address\":\"10.77.0.$((10 + i))\"}"
done
cat > "$dir/hub.json" <<JSON
{"interface": "tvxhub0", "wireguard": "wireguard-go", "listen_port": 51820,
 "endpoint": "$hub_ip:51820", "network": "10.77.0.0/24", "address": "10.77.0.1",
 "listen": "$hub_ip:8080", "admin_listen": "127.0.0.1:8081", "state_dir": "$dir/hub-state",
 "keepalive_s": $keepalive, "online_window_s": 6, "pcs": [$pcs_json]}
JSON
start_hub() {
  rm -f "$dir/hub-ready.json"
  nsenter $(ns_of hub) -- setpriv --pdeathsig KILL -- "$hub" --config "$dir/hub.json" --ready-out "$dir/hub-ready.json" \
    >>"$dir/hub.log" 2>&1 &
  echo $! > "$dir/hub.pid"
  children+=("$(cat "$dir/hub.pid")")
  wait_for 30 test -s "$dir/hub-ready.json" || { echo "test-office: the hub did not start; see $dir/hub.log" >&2; exit 1; }
}
start_hub

for i in $(seq "$pcs"); do
  n=${pc_names[$((i - 1))]} addr=10.77.0.$((10 + i))
  make_ns "$n"; link_to_hub "$n" $((10 + i))
  mkdir -p "$dir/$n"
  # A PC that is off: the hub lists it, and nothing answers for it.
  pc_online "$i" || continue
  # The PC installs the file the hub wrote, as wg-quick would.
  nsenter $(ns_of "$n") -- setpriv --pdeathsig KILL -- wireguard-go -f wg0 >>"$dir/$n/wireguard-go.log" 2>&1 &
  echo $! > "$dir/$n/wireguard-go.pid"
  children+=("$(cat "$dir/$n/wireguard-go.pid")")
  wait_for 10 in_ns "$n" ip link show wg0
  wg-quick strip "$dir/hub-state/pcs/$n.conf" > "$dir/$n/wg0.conf"
  in_ns "$n" wg setconf wg0 "$dir/$n/wg0.conf"
  in_ns "$n" ip address add "$addr/24" dev wg0
  in_ns "$n" ip link set wg0 up
  # The PC's services, on its tunnel address alone; its Windows account only with --desktops.
  pc_entry "$i" | jq -c --arg n "$n" --arg addr "$addr" --argjson desktops "$desktops" --arg pw "desk-demo-$i" '
    {presence: {state: "console", user: "Anna"}} + . + {name: $n, address: $addr, online: true}
    | if $desktops == 1 then .windows = ({user: "anna", password: $pw, background: "#1F4E79"} + (.windows // {}))
      else del(.windows) end
    | {pcs: [.]}' > "$dir/$n/office.json"
  nsenter $(ns_of "$n") -- setpriv --pdeathsig KILL -- "$sim" --office "$dir/$n/office.json" --settings-out "$dir/$n/settings.json" \
    --ready-out "$dir/$n/ready.json" >>"$dir/$n/office-sim.log" 2>&1 &
  children+=("$!")
  wait_for 60 test -s "$dir/$n/ready.json" || { echo "test-office: $n did not start; see $dir/$n/office-sim.log" >&2; exit 1; }
done

# Ready once every PC that is on has shaken hands with the hub.
for i in $(seq "$pcs"); do
  pc_online "$i" || continue
  key=$(wg pubkey < "$dir/hub-state/pcs/${pc_names[$((i - 1))]}.key")
  wait_for 30 bash -c "nsenter $(ns_of hub) -- wg show tvxhub0 latest-handshakes | grep -q '^$key[[:space:]][1-9]'" ||
    { echo "test-office: ${pc_names[$((i - 1))]} shook no hands with the hub" >&2; exit 1; }
done

# The web service where the app runs, as the office's own: its users, studio and updates from the
# description, its network key the hub's.
if [ "$service" = 1 ]; then
  mkdir -p "$dir/app"
  umask 077
  jq -n --slurpfile d "${office:-/dev/null}" --arg hub "$(jq -r .coordinator "$dir/hub-ready.json")" \
    --rawfile key "$(jq -r .key_file "$dir/hub-ready.json")" --arg pc "${pc_names[0]}" '
    ($d[0] // {}) | del(.pcs) + {coordinator: {hub: $hub, key: ($key | rtrimstr("\n")), default_pc: $pc}}' \
    > "$dir/app/office.json"
  umask 022
  nsenter $(ns_of app) -- setpriv --pdeathsig KILL -- "$sim" --office "$dir/app/office.json" \
    --settings-out "$dir/app/settings.json" --ready-out "$dir/app/ready.json" >>"$dir/app/office-sim.log" 2>&1 &
  children+=("$!")
  wait_for 120 test -s "$dir/app/ready.json" || { echo "test-office: the web service did not start; see $dir/app/office-sim.log" >&2; exit 1; }
fi
cp "$dir/hub-ready.json" "$dir/ready.json.new" && mv "$dir/ready.json.new" "$dir/ready.json"
echo "test-office: ready" >&2
# Restarts the hub on SIGUSR1, as an administrator would after a reboot.
trap 'kill -TERM "$(cat "$dir/hub.pid")"; wait "$(cat "$dir/hub.pid")" 2>/dev/null || true; start_hub; echo restarted > "$dir/hub-restarted"' USR1
while true; do sleep 1 & wait $! || true; done
