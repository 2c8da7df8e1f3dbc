#!/usr/bin/env bash
# The hub refuses a configuration it cannot run safely before it touches the network, naming
# what is wrong. Needs no privilege.
#   office_hub_config_test.sh OFFICE_HUB
set -euo pipefail
hub=${1:?office-hub}
dir=$(mktemp -d /tmp/tvx-hub-config.XXXXXX)
trap 'rm -rf "$dir"' EXIT
base='"endpoint":"198.51.100.1:51820","state_dir":"'$dir'/state"'
# Should a refusal ever be missing, the hub must not reach the machine's own network.
run=(timeout 20)
[ "$(id -u)" = 0 ] && run+=(unshare --net)
failures=0
while IFS='|' read -r member config; do
  printf '%s\n' "$config" >"$dir/hub.json"
  if out=$("${run[@]}" "$hub" --config "$dir/hub.json" 2>&1); then
    echo "FAILED: $config was taken"; failures=$((failures + 1)); continue
  fi
  grep -qF -- "$member" <<<"$out" || { echo "FAILED: $config: '$out' does not name $member"; failures=$((failures + 1)); }
  [ ! -e "$dir/state" ] || { echo "FAILED: $config: the state folder was made"; failures=$((failures + 1)); rm -rf "$dir/state"; }
done <<CASES
no JSON object|[1,2]
endpoint|{"state_dir":"$dir/state"}
endpoint|{"endpoint":"hub.example:51820","state_dir":"$dir/state"}
state_dir|{"endpoint":"198.51.100.1:51820"}
interface|{$base,"interface":"wg0; reboot"}
interface|{$base,"interface":"a-very-long-interface-name"}
wireguard|{$base,"wireguard":"openvpn"}
network|{$base,"network":"10.77.0.1/24"}
network|{$base,"network":"10.77.0.0/31"}
address|{$base,"address":"10.78.0.1"}
pcs: name|{$base,"pcs":[{"name":"../../etc/passwd","address":"10.77.0.10"}]}
pcs: name|{$base,"pcs":[{"name":"Studio PC","address":"10.77.0.10"}]}
twice|{$base,"pcs":[{"name":"a","address":"10.77.0.10"},{"name":"a","address":"10.77.0.11"}]}
address taken|{$base,"pcs":[{"name":"a","address":"10.77.0.1"}]}
outside the network|{$base,"pcs":[{"name":"a","address":"10.78.0.10"}]}
keepalive_s|{$base,"keepalive_s":0}
CASES
[ "$failures" = 0 ] && echo "passed"
