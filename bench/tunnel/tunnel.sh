#!/usr/bin/env bash
# One TCP stream through the office's WireGuard network, in the test office's namespaces, in one
# run: throughput (iperf3, one stream) and round trip (a byte there and back) from the app's
# namespace to a PC,
#   - over the namespaces' own links, no tunnel: the limit of this machine;
#   - through wireguard-go peers: the app's side a wireguard-go peer of the hub, as the reference
#     the app's own node is measured against.
# Prints each with its ratio to the links' figures. Needs root, /dev/net/tun and wireguard-go.
#   bench/tunnel/tunnel.sh BUILD_DIR [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
seconds=${2:-5}
[ "$(id -u)" = 0 ] && [ -c /dev/net/tun ] && command -v wireguard-go >/dev/null && command -v iperf3 >/dev/null ||
  { echo "needs root, /dev/net/tun, wireguard-go and iperf3"; exit 77; }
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
measure() {  # namespace of the server, its address -> "Mbit/s µs"
  local ns=$1 addr=$2 mbit rtt
  nsenter $(ns_args "$ns") -- iperf3 -s -B "$addr" -p 5201 -1 >/dev/null 2>&1 &
  servers+=("$!")
  sleep 0.5
  mbit=$(in_ns app iperf3 -c "$addr" -p 5201 -t "$seconds" -J | jq '.end.sum_received.bits_per_second / 1e6 | floor')
  nsenter $(ns_args "$ns") -- python3 "$here/bench/tunnel/tcp_rtt.py" serve "$addr" 5202 &
  servers+=("$!")
  sleep 0.5
  rtt=$(in_ns app python3 "$here/bench/tunnel/tcp_rtt.py" ping "$addr" 5202 2000)
  echo "$mbit $rtt"
}
read -r link_mbit link_rtt < <(measure hub "$link")
read -r wg_mbit wg_rtt < <(measure pc1 "$pc")
printf '%-34s %10s %8s %12s %12s\n' "one TCP stream" "Mbit/s" "ratio" "RTT µs" "added µs"
printf '%-34s %10s %8s %12s %12s\n' "links, no tunnel" "$link_mbit" "1.00" "$link_rtt" "0"
printf '%-34s %10s %8.2f %12s %12.1f\n' "wireguard-go through the hub" "$wg_mbit" \
  "$(echo "$wg_mbit / $link_mbit" | bc -l)" "$wg_rtt" "$(echo "$wg_rtt - $link_rtt" | bc -l)"
