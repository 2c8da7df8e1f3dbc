#!/usr/bin/env bash
# The office hub on wireguard-go, against PCs and nodes that are wireguard-go peers, in the test
# office's namespaces. Every client here runs inside one of those namespaces, so no answer can
# come from the machine's own network.
#   office_hub_test.sh CASE  (needs TVX_OFFICE_HUB, TVX_OFFICE_SIM, TVX_TEST_OFFICE)
# Exits 77 (skipped) without root, /dev/net/tun or wireguard-go.
set -euo pipefail
case_name=${1:?case}
[ "$(id -u)" = 0 ] && [ -c /dev/net/tun ] && command -v wireguard-go >/dev/null && command -v wg >/dev/null &&
  command -v tcpdump >/dev/null || { echo "skipped: needs root, /dev/net/tun, wireguard-go, wg and tcpdump"; exit 77; }
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

dir=$(mktemp -d /tmp/tvx-hub-test.XXXXXX)
office_pid=""
failures=0
# Background helpers of a case; each dies with the shell that runs it (pdeathsig).
spawned=()
finish() {
  local p
  for p in "${spawned[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  if [ -n "$office_pid" ]; then kill -TERM "$office_pid" 2>/dev/null || true; wait "$office_pid" 2>/dev/null || true; fi
  if [ "$failures" != 0 ]; then
    echo "--- hub log"; cat "$dir/office/hub.log" 2>/dev/null || true
    echo "--- test office"; cat "$dir/office.log" 2>/dev/null || true
    for f in "$dir/probe.out" "$dir/client.log" "$dir"/office/pc*/office-sim.log; do
      [ -e "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }
    done
  fi
  rm -rf "$dir"
}
trap finish EXIT

fail() { echo "FAILED: $*"; failures=$((failures + 1)); exit 1; }
check() { local what=$1; shift; "$@" || fail "$what"; }

office_args=()
if [ "$case_name" = forwarder ]; then
  # A real RDP session needs the PCs' desktops, a display for the client and a camera for it.
  for tool in Xvfb xfreerdp freerdp-shadow-cli winpr-hash xterm import convert; do
    command -v "$tool" >/dev/null || { echo "skipped: needs $tool"; exit 77; }
  done
  office_args+=(--desktops)
fi
source "$(dirname "$0")/test_office.sh"
start_test_office 120 --pcs 2 "${office_args[@]}"
ready=$dir/office/ready.json
coordinator=$(jq -r .coordinator "$ready")
admin=$(jq -r .admin "$ready")
preauth=$(cat "$(jq -r .key_file "$ready")")

fetch() { local ns=$1; shift; in_ns "$ns" curl -sS --noproxy '*' --connect-timeout 3 -m 8 "$@"; }
# Polls until the command succeeds, for what settles on its own (handshakes, keep-alives).
eventually() { local limit=$1 i; shift; for i in $(seq $((limit * 4))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.25; done; return 1; }

# A node as the app would be one: registered with the hub, then a wireguard-go peer of it.
declare -A secret address wgkey
join() {  # namespace, host name, node key, interface
  local ns=$1 host=$2 nk=$3 ifname=$4 priv pub answer
  priv=$(wg genkey); pub=$(wg pubkey <<<"$priv")
  answer=$(fetch "$ns" -X POST --data "{\"key\":\"$preauth\",\"host_name\":\"$host\",\"node_key\":\"$nk\",\"wg_public_key\":\"$pub\"}" \
    "$coordinator/node/register") || fail "registration of $host"
  secret[$host]=$(jq -r .node_secret <<<"$answer")
  address[$host]=$(jq -r .tunnel_address <<<"$answer")
  wgkey[$host]=$pub
  [ "$(jq -r .hub_endpoint <<<"$answer")" = "$(jq -r .endpoint "$ready")" ] || fail "the answer names the hub's endpoint"
  [ "$(jq -r .hub_public_key <<<"$answer")" = "$(jq -r .hub_public_key "$ready")" ] || fail "the answer names the hub's key"
  tunnel_peer "$ns" "$ifname" "$priv" "$(jq -r .hub_public_key <<<"$answer")" "${address[$host]}"
}
tunnel_peer() {  # namespace, interface, private key, hub key, address
  local ns=$1 ifname=$2 priv=$3 hubkey=$4 addr=$5
  nsenter $(ns_args "$ns") -- setpriv --pdeathsig KILL -- wireguard-go -f "$ifname" \
    >>"$dir/$ifname.log" 2>&1 &
  eventually 10 in_ns "$ns" ip link show "$ifname" || fail "wireguard-go made no $ifname"
  umask 077; printf '%s\n' "$priv" >"$dir/$ifname.key"
  in_ns "$ns" wg set "$ifname" private-key "$dir/$ifname.key" peer "$hubkey" endpoint "$(jq -r .endpoint "$ready")" \
    allowed-ips 10.77.0.0/24 persistent-keepalive 1
  in_ns "$ns" ip address add "$addr/24" dev "$ifname"
  in_ns "$ns" ip link set "$ifname" up
}
# The page's plain text in a capture, if any. Three bytes such as "PC1" turn up by chance in some
# tens of kilobytes of ciphertext, so only longer pieces of the page count.
plain_text_in() { grep -aoE -e '<title>PC[0-9]+</title>' -e 'DOCTYPE' -e 'HTTP/1\.1 ' "$1" | sort -u | tr '\n' ' ' || true; }
no_plain_text() { local found; found=$(plain_text_in "$1"); [ -z "$found" ] || { echo "in the capture: $found"; return 1; }; }
peers_of() { fetch app -f -H "Authorization: Bearer ${secret[$1]}" "$coordinator/node/peers"; }
fails() { ! "$@"; }
presence_is() { fetch app "http://$pc1:8770/" | jq -e --arg s "$1" '.state == $s' >/dev/null; }
node_listed() {  # to whom, which node: online with its tunnel address
  peers_of "$1" | jq -e --arg n "$2" --arg a "${address[$2]}" '.peers[] | select(.host_name == $n) | .online and .tunnel_address == $a' >/dev/null
}
pc_online() { peers_of "$1" | jq -e --arg pc "$2" --argjson on "$3" '.peers[] | select(.host_name == $pc) | .online == $on' >/dev/null; }
hub_has_peer() { in_ns hub wg show tvxhub0 peers | grep -qxF "$1"; }

pc1=10.77.0.11
page_ok() { fetch app "http://$pc1:8765/" | grep -q '<title>PC1</title>'; }

case "$case_name" in
  pcs_and_list)
    # The PCs' files are standard wg-quick files that only their owner reads, and the PCs
    # brought up from them shook hands with the hub; the list shows them from those handshakes.
    for pc in pc1 pc2; do
      conf=$dir/office/hub-state/pcs/$pc.conf
      check "$pc.conf is private" [ "$(stat -c %a "$conf")" = 600 ]
      check "$pc.conf is a wg-quick file" wg-quick strip "$conf" >/dev/null
      check "$pc.conf names the hub" grep -qx "PublicKey = $(jq -r .hub_public_key "$ready")" "$conf"
      check "$pc.conf gives the PC's address" grep -qx "Address = $(jq -r --arg pc $pc '.pcs[] | select(.name == $pc) | .address' "$ready")/24" "$conf"
    done
    join app linux-anna nk-anna app0
    list=$(peers_of linux-anna)
    check "both PCs listed" [ "$(jq '[.peers[] | select(.tags == ["tag:machine"])] | length' <<<"$list")" = 2 ]
    check "pc1 has its mesh name and tunnel address" jq -e '.peers[] | select(.host_name == "pc1") |
      .name == "pc1.office.mesh." and .tunnel_address == "10.77.0.11" and (.endpoint | startswith("172.31.11.2:"))' <<<"$list" >/dev/null
    check "pc1 online" eventually 20 pc_online linux-anna pc1 true
    check "pc2 online" eventually 20 pc_online linux-anna pc2 true
    # A second node sees the first one with its tunnel address, online from its handshakes.
    join app linux-bea nk-bea app1
    check "the first node is listed to the second" eventually 20 node_listed linux-bea linux-anna
    ;;
  only_the_tunnel)
    # Before the node joins nothing leads to the PC: not its tunnel address, not its own link.
    check "no way to the PC before the tunnel" fails fetch app "http://$pc1:8765/"
    check "no way to the PC's link" fails fetch app http://172.31.11.2:8765/
    join app linux-anna nk-anna app0
    check "the PC page through the tunnel" eventually 20 page_ok
    check "the scale through the tunnel" fetch app "http://$pc1:8765/api/scala" -o /dev/null
    check "presence through the tunnel" presence_is console
    # On the hub's UDP port the page travels encrypted.
    nsenter $(ns_args hub) -- setpriv --pdeathsig KILL -- tcpdump -i any -U -w "$dir/hub.pcap" udp port 51820 \
      >"$dir/tcpdump.log" 2>&1 &
    dump_pid=$!
    eventually 10 grep -q "listening on" "$dir/tcpdump.log" || fail "tcpdump did not start"
    for i in 1 2 3; do fetch app "http://$pc1:8765/" -o /dev/null; done
    sleep 1
    kill -INT "$dump_pid"; wait "$dump_pid" || true
    check "the capture holds the tunnel's packets" [ "$(stat -c %s "$dir/hub.pcap")" -gt 4096 ]
    check "no plain text of the page on the hub's port" no_plain_text "$dir/hub.pcap"
    # A peer with a key the hub does not know is ignored: no handshake, no way in.
    tunnel_peer stranger odd0 "$(wg genkey)" "$(jq -r .hub_public_key "$ready")" 10.77.0.99
    check "the stranger gets nowhere" fails fetch stranger "http://$pc1:8765/"
    check "the stranger shook no hands" [ "$(in_ns stranger wg show odd0 latest-handshakes | cut -f2)" = 0 ]
    check "the hub knows no stranger" fails hub_has_peer "$(in_ns stranger wg show odd0 public-key)"
    ;;
  removed_node)
    join app linux-anna nk-anna app0
    check "the page before removal" eventually 20 page_ok
    check "the node is the hub's peer" hub_has_peer "${wgkey[linux-anna]}"
    removed=$(fetch hub -X POST --data '{"host_name":"LINUX-ANNA"}' "$admin/admin/remove-node")
    check "one node removed" [ "$(jq .removed <<<"$removed")" = 1 ]
    check "the hub dropped its peer" fails hub_has_peer "${wgkey[linux-anna]}"
    code=$(fetch app -o /dev/null -w '%{http_code}' -H "Authorization: Bearer ${secret[linux-anna]}" "$coordinator/node/peers" || true)
    check "its next poll is refused" [ "$code" = 401 ]
    check "no page after removal" fails fetch app "http://$pc1:8765/"
    ;;
  pc_stops)
    join app linux-anna nk-anna app0
    check "pc1 online first" eventually 20 pc_online linux-anna pc1 true
    kill -TERM "$(cat "$dir/office/pc1/wireguard-go.pid")"
    check "pc1 turns offline" eventually 40 pc_online linux-anna pc1 false
    check "pc2 stays online" pc_online linux-anna pc2 true
    ;;
  hub_restart)
    join app linux-anna nk-anna app0
    check "the page before the restart" eventually 20 page_ok
    kill -USR1 "$office_pid"
    check "the hub restarted" eventually 60 test -e "$dir/office/hub-restarted"
    check "the node's secret still works" eventually 20 peers_of linux-anna
    check "the node is the hub's peer again" hub_has_peer "${wgkey[linux-anna]}"
    check "the page after the restart" eventually 90 page_ok
    again=$(fetch app -X POST --data "{\"key\":\"$preauth\",\"host_name\":\"linux-anna\",\"node_key\":\"nk-anna\",\"wg_public_key\":\"${wgkey[linux-anna]}\"}" \
      "$coordinator/node/register")
    check "registering again keeps the address" [ "$(jq -r .tunnel_address <<<"$again")" = "${address[linux-anna]}" ]
    ;;
  refusals)
    hubkey=$(jq -r .hub_public_key "$ready")
    pckey=$(jq -r '.pcs[0].public_key' "$ready")
    while IFS='|' read -r want body; do
      code=$(fetch app -o /dev/null -w '%{http_code}' -X POST --data "$body" "$coordinator/node/register" || true)
      check "registration $body answered $want (got $code)" [ "$code" = "$want" ]
    done <<CASES
401|{"key":"wrong","host_name":"x","node_key":"a","wg_public_key":"$(wg genkey | wg pubkey)"}
400|{"key":"$preauth","host_name":"x","node_key":"b"}
400|{"key":"$preauth","host_name":"x","node_key":"c","wg_public_key":"remove"}
400|{"key":"$preauth","host_name":"x","node_key":"d","wg_public_key":"$(wg genkey | wg pubkey) allowed-ips 0.0.0.0/0"}
409|{"key":"$preauth","host_name":"x","node_key":"e","wg_public_key":"$hubkey"}
409|{"key":"$preauth","host_name":"x","node_key":"f","wg_public_key":"$pckey"}
400|not json
CASES
    check "nothing refused became a peer" [ "$(in_ns hub wg show tvxhub0 peers | wc -l)" = 2 ]
    ;;
  app_node)
    # The app's own node: it joins with the office's key, lists the PCs from the hub and reaches
    # the PC page through dial, encrypted on the hub's port.
    printf '{"node_backend": "wireguard"}\n' >"$dir/settings.json"
    probe() { TAVRIX_SETTINGS=$dir/settings.json in_ns app env "$@" "$TVX_NODE_PROBE" "$dir/net-person" "$coordinator" linux-anna "${probe_pc:-pc1}" 8765; }
    nsenter $(ns_args hub) -- setpriv --pdeathsig KILL -- tcpdump -i any -U -w "$dir/hub.pcap" udp port 51820 \
      >"$dir/tcpdump.log" 2>&1 &
    dump_pid=$!
    eventually 10 grep -q "listening on" "$dir/tcpdump.log" || fail "tcpdump did not start"
    probe TVX_PROBE_KEY="$preauth" >"$dir/first.out" 2>&1 || { cat "$dir/first.out"; fail "the node did not reach the page"; }
    kill -INT "$dump_pid"; wait "$dump_pid" || true
    check "the page came through dial" grep -q '<title>PC1</title>' "$dir/first.out"
    check "pc1 listed online with its tunnel address, its path the hub" grep -qx "peer pc1 online 10.77.0.11 $(jq -r .endpoint "$ready")" "$dir/first.out"
    check "the node's key stays in its state folder" [ -z "$(find "$dir/net-person" -type f ! -perm 600)" ]
    check "no plain text of the page on the hub's port" no_plain_text "$dir/hub.pcap"
    first=$(fetch hub "$admin/admin/nodes")
    # Started again without a key, it is the same node at the same address.
    probe >"$dir/again.out" 2>&1 || { cat "$dir/again.out"; fail "the node did not come back from its state"; }
    check "the page again" grep -q '<title>PC1</title>' "$dir/again.out"
    check "one node, same key and address" [ "$(fetch hub "$admin/admin/nodes" | jq -c '.nodes | map([.wg_public_key, .tunnel_address])')" = \
      "$(jq -c '.nodes | map([.wg_public_key, .tunnel_address])' <<<"$first")" ]
    # A PC whose WireGuard stops is listed offline.
    kill -TERM "$(cat "$dir/office/pc1/wireguard-go.pid")"
    pc1_offline() { probe_pc=pc2 probe >"$dir/offline.out" 2>&1; grep -q "^peer pc1 offline" "$dir/offline.out"; }
    check "pc1 offline once its WireGuard stopped" eventually 15 pc1_offline
    check "pc2 still online and reached" grep -q "^peer pc2 online" "$dir/offline.out"
    check "pc2's page" grep -q '<title>PC2</title>' "$dir/offline.out"
    # Removed at the hub, the node is asked to sign in again.
    fetch hub -X POST --data '{"host_name":"linux-anna"}' "$admin/admin/remove-node" >/dev/null
    probe >"$dir/removed.out" 2>&1 && fail "a removed node came up"
    check "a removed node needs a new login" grep -qx "state NeedsLogin" "$dir/removed.out"
    ;;
  forwarder)
    # The app's forwarder over the app's node: the PC page through its local port, and the
    # app's desktop client in a real RDP session through it, encrypted on the hub's port.
    printf '{"node_backend": "wireguard"}\n' >"$dir/settings.json"
    mkfifo "$dir/probe.in"
    TAVRIX_SETTINGS=$dir/settings.json TVX_PROBE_KEY=$preauth in_ns app setpriv --pdeathsig KILL -- \
      "$TVX_FORWARDER_PROBE" "$dir/net-person" "$coordinator" linux-anna pc1 <"$dir/probe.in" >"$dir/probe.out" 2>&1 &
    probe_pid=$!
    spawned+=("$probe_pid")
    # Its input stays open while the test holds it (fd 7, kept from every other child).
    exec 7>"$dir/probe.in"
    probe_said() { grep -q "$1" "$dir/probe.out"; }
    eventually 90 probe_said '^ready$' || { cat "$dir/probe.out"; fail "the node and its forwarder did not come up"; }
    nsenter $(ns_args hub) -- setpriv --pdeathsig KILL -- tcpdump -i any -U -w "$dir/hub.pcap" udp port 51820 \
      >"$dir/tcpdump.log" 2>&1 7>&- &
    dump_pid=$!
    spawned+=("$dump_pid")
    eventually 10 grep -q "listening on" "$dir/tcpdump.log" || fail "tcpdump did not start"
    forwarded_page() { fetch app http://127.0.0.1:8765/ | grep -q '<title>PC1</title>'; }
    check "the PC page through the forwarder's port" eventually 20 forwarded_page
    pcap_size() { stat -c %s "$dir/hub.pcap"; }
    before_session=$(pcap_size)

    # The client as the app starts it: its arguments on standard input, the password among them.
    in_ns app setpriv --pdeathsig KILL -- Xvfb -displayfd 1 -nolisten tcp -screen 0 1280x800x24 >"$dir/display" 2>"$dir/xvfb.log" 7>&- &
    spawned+=("$!")
    eventually 20 test -s "$dir/display" || fail "Xvfb did not start"
    display=:$(head -n 1 "$dir/display")
    client_args() {
      printf '%s\n' /v:127.0.0.1:13389 "/t:TavrixLink - PC1" /cert:ignore /u:anna /p:desk-demo-1 /bpp:32 +fonts \
        +auto-reconnect /clipboard /size:1024x640 +dynamic-resolution
    }
    client_args | in_ns app env DISPLAY="$display" WLOG_FILTER=com.freerdp.client.sdl.cliprdr:DEBUG setpriv --pdeathsig KILL -- \
      "$TVX_RDP_CLIENT" /args-from:stdin >"$dir/client.log" 2>&1 7>&- &
    client_pid=$!
    spawned+=("$client_pid")
    check "the session reached its active state" eventually 60 grep -q CONNECTION_STATE_ACTIVE "$dir/client.log"
    # The PC's desktop is on the client's screen: most of it in the PC's background colour.
    desktop_shown() {
      in_ns app env DISPLAY="$display" import -window root "$dir/shot.png" &&
        [ "$(convert "$dir/shot.png" -fuzz 8% -fill white -opaque '#1F4E79' -fill black +opaque white -format '%[fx:int(100*mean)]' info:)" -ge 20 ]
    }
    check "the PC's desktop shows in the client's window" eventually 30 desktop_shown
    check "the page beside the open session" forwarded_page
    # tcpdump may lag behind on a loaded machine: the session's picture is in the capture first.
    session_captured() { [ "$(pcap_size)" -gt $((before_session + 16384)) ]; }
    check "the session crossed the hub's port ($before_session bytes before it)" eventually 20 session_captured
    kill -INT "$dump_pid"; wait "$dump_pid" || true
    kill -TERM "$client_pid" 2>/dev/null || true; wait "$client_pid" 2>/dev/null || true
    check "no plain text of the page on the hub's port" no_plain_text "$dir/hub.pcap"
    echo "the capture grew by $(( $(pcap_size) - before_session )) bytes during the session"

    # The hub's link gone, a dial ends at its deadline, and the forwarder's own at its 30 s (the
    # stack's own SYN retries end sooner): its client sees the connection close, and the
    # forwarder says once which PC it missed.
    in_ns hub ip link set v-app down
    cut_at=$SECONDS
    in_ns app curl -sS --noproxy '*' -m 90 -o /dev/null http://127.0.0.1:8765/ >"$dir/cut.out" 2>&1 7>&- &
    cut_pid=$!
    spawned+=("$cut_pid")
    echo "dial pc1 8765 3000" >&7
    eventually 15 probe_said '^dial ' || fail "the dial did not end"
    took=$(sed -n 's/^dial failed after \([0-9]*\) ms: .*/\1/p' "$dir/probe.out")
    check "the dial without the hub failed: $(grep '^dial ' "$dir/probe.out")" [ -n "$took" ]
    check "it failed at its deadline, not before ($took ms)" [ "$took" -ge 2950 ]
    check "it failed within its deadline and a small margin ($took ms)" [ "$took" -lt 5000 ]
    echo "a dial without the hub ended after $took ms"
    # A longer one, begun while the hub is away, lasts until the hub is back.
    echo "dial pc1 8765 90000" >&7
    check "the forwarder gave up on pc1" eventually 60 probe_said '^forwarder: pc1:8765 not reached: .*no answer through the tunnel in time'
    gave_up=$((SECONDS - cut_at))
    check "the forwarder waited its 30 s, no less ($gave_up s)" [ "$gave_up" -ge 29 ]
    check "and little more ($gave_up s)" [ "$gave_up" -le 36 ]
    check "its client's connection ended with it" eventually 10 fails kill -0 "$cut_pid"
    check "the client got no answer" fails wait "$cut_pid"
    check "one line for the one connection" [ "$(grep -c 'not reached' "$dir/probe.out")" = 1 ]
    echo "the forwarder gave up after $gave_up s"
    # Back again, the waiting dial and the next forwarded page get through.
    in_ns hub ip link set v-app up
    check "the dial begun without the hub gets through once it is back" eventually 70 probe_said '^dial ok'
    waited=$(sed -n 's/^dial ok after \([0-9]*\) ms$/\1/p' "$dir/probe.out")
    check "it waited through the hub's absence ($waited ms)" [ "$waited" -ge 20000 ]
    echo "a dial begun without the hub got through after $waited ms"
    check "the page through the forwarder once the hub is back" eventually 20 forwarded_page
    exec 7>&-
    wait "$probe_pid" || { cat "$dir/probe.out"; fail "the node did not close cleanly"; }
    check "the forwarder missed the PC only while the hub was away" [ "$(grep -c 'not reached' "$dir/probe.out")" = 1 ]
    ;;
  *) fail "no case $case_name" ;;
esac
echo "passed: $case_name"
