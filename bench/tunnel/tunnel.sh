#!/usr/bin/env bash
# One TCP stream through the office's WireGuard network, in the test office's namespaces, in one
# run: throughput (as fast as it goes, one stream) and round trip (a byte there and back) from the app's
# namespace to a PC,
#   - over the namespaces' own links, no tunnel: the limit of this machine;
#   - through wireguard-go peers: the app's side a wireguard-go peer of the hub, as the reference
#     the app's own node is measured against.
#   - from the app's own node (dial), when the build has the WireGuard node.
# Prints each with its ratio to wireguard-go's throughput and the round trip it adds to the links'. Needs root, /dev/net/tun and wireguard-go.
#   bench/tunnel/tunnel.sh BUILD_DIR [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
seconds=${2:-5}
[ "$(id -u)" = 0 ] && [ -c /dev/net/tun ] && command -v wireguard-go >/dev/null && command -v socat >/dev/null ||
  { echo "needs root, /dev/net/tun, wireguard-go and socat"; exit 77; }
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

dir=$(mktemp -d /tmp/tvx-tunnel-bench.XXXXXX)
office=""
servers=()
finish() {
  local p
  for p in "${servers[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$office" ] && { kill -TERM "$office" 2>/dev/null || true; wait "$office" 2>/dev/null || true; }
  rm -rf "$dir"
}
trap finish EXIT
bash "$here/tools/test-office/test-office.sh" --dir "$dir/office" --hub "$build/tools/office-hub/office-hub" \
  --sim "$build/tools/office-sim/office-sim" --pcs 1 >"$dir/office.log" 2>&1 &
office=$!
for i in $(seq 1200); do [ -s "$dir/office/ready.json" ] && break; sleep 0.1; done
[ -s "$dir/office/ready.json" ] || { cat "$dir/office.log"; exit 1; }
ready=$dir/office/ready.json
ns_args() { local p; p=$(cat "$dir/office/ns/$1"); echo "--net=/proc/$p/ns/net --mount=/proc/$p/ns/mnt"; }
in_ns() { local n=$1; shift; nsenter $(ns_args "$n") -- "$@"; }

# The app's side as a wireguard-go peer of the hub.
preauth=$(cat "$(jq -r .key_file "$ready")")
priv=$(wg genkey); pub=$(wg pubkey <<<"$priv")
answer=$(in_ns app curl -sS --noproxy '*' -m 10 -X POST \
  --data "{\"key\":\"$preauth\",\"host_name\":\"linux-bench\",\"node_key\":\"nk-bench\",\"wg_public_key\":\"$pub\"}" \
  "$(jq -r .coordinator "$ready")/node/register")
nsenter $(ns_args app) -- setpriv --pdeathsig KILL -- wireguard-go -f app0 >"$dir/app0.log" 2>&1 &
servers+=("$!")
for i in $(seq 100); do in_ns app ip link show app0 >/dev/null 2>&1 && break; sleep 0.1; done
umask 077; printf '%s\n' "$priv" >"$dir/app0.key"
in_ns app wg set app0 private-key "$dir/app0.key" peer "$(jq -r .hub_public_key <<<"$answer")" \
  endpoint "$(jq -r .endpoint "$ready")" allowed-ips 10.77.0.0/24 persistent-keepalive 25
in_ns app ip address add "$(jq -r .tunnel_address <<<"$answer")/24" dev app0
in_ns app ip link set app0 up

pc=10.77.0.11
# Without a tunnel the app reaches the hub only; the hub's end of its link stands for the PC.
link=198.51.100.1
stream=$build/bench/tunnel/tvx-tunnel-stream
servers_in() {  # namespace, address: a sink and an echo for one connection each
  nsenter $(ns_args "$1") -- socat -u "TCP-LISTEN:5203,bind=$2,reuseaddr" OPEN:/dev/null &
  servers+=("$!")
  nsenter $(ns_args "$1") -- python3 "$here/bench/tunnel/tcp_rtt.py" serve "$2" 5202 &
  servers+=("$!")
  sleep 0.5
}
servers_in hub "$link"
read -r link_mbit link_rtt < <(in_ns app "$stream" tcp "$link" 5203 5202 "$seconds" 2000)
servers_in pc1 "$pc"
read -r wg_mbit wg_rtt < <(in_ns app "$stream" tcp "$pc" 5203 5202 "$seconds" 2000)
# The app's own node, where the build has the WireGuard one.
printf '{"node_backend": "wireguard"}\n' >"$dir/settings.json"
servers_in pc1 "$pc"
node_mbit="" node_rtt=""
if out=$(in_ns app env TAVRIX_SETTINGS="$dir/settings.json" \
  TVX_PROBE_KEY="$preauth" "$stream" node "$dir/net-person" "$(jq -r .coordinator "$ready")" linux-node pc1 5203 5202 \
  "$seconds" 2000 2>"$dir/node.err"); then
  read -r node_mbit node_rtt <<<"$out"
fi
row() {  # name, Mbit/s, µs
  printf '%-32s %10s %14.2f %10s %12.1f\n' "$1" "$2" "$(echo "$2 / $wg_mbit" | bc -l)" "$3" "$(echo "$3 - $link_rtt" | bc -l)"
}
printf '%-32s %10s %14s %10s %12s\n' "one TCP stream to a PC" "Mbit/s" "x wireguard-go" "RTT µs" "added µs"
row "the links, no tunnel" "$link_mbit" "$link_rtt"
row "wireguard-go through the hub" "$wg_mbit" "$wg_rtt"
if [ -n "$node_mbit" ]; then
  row "the app's node through the hub" "$node_mbit" "$node_rtt"
else
  echo "the app's node: not measured ($(tail -1 "$dir/node.err"))"
fi
