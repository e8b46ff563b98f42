#!/usr/bin/env bash
# Two OskelClient windows, each behind its own address-translating router, and the server
# on the "public" network between them, all in network namespaces of this machine with
# addresses from 198.18.0.0/15 (set aside for tests):
#
#   public  198.18.0.1        OskelServer (TCP 7412, UDP 7418)
#   router  198.18.0.11 | 198.18.1.1/24  ->  alice 198.18.1.11
#   router  198.18.0.12 | 198.18.2.1/24  ->  bob   198.18.2.11
#
# Both clients sign in by themselves ("alice" and "bob", password "pw"); call from one
# window, accept in the other. Needs root and a display ($DISPLAY; under Xvfb too).
#   sudo scripts/call-demo.sh            runs until Ctrl+C, then removes everything
#   scripts/call-demo.sh --random        the routers map every destination anew: calls fail
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $(id -u) == 0 ]] || { echo "call-demo needs root (network namespaces, nftables)" >&2; exit 1; }
[[ -n ${DISPLAY:-} ]] || { echo "call-demo needs a display (DISPLAY)" >&2; exit 1; }
server_bin=${OSKEL_SERVER:-build/src/app/OskelServer}
client_bin=${OSKEL_CLIENT:-build/src/app/OskelClient}
random=
[[ ${1:-} == --random ]] && random=" random"

p=oskeldemo$$-
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for ns in pub r0 r1 alice bob; do ip netns del "$p$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

for ns in pub r0 r1 alice bob; do ip netns add "$p$ns"; ip -n "$p$ns" link set lo up; done
ip -n "${p}pub" link add br0 type bridge
ip -n "${p}pub" addr add 198.18.0.1/24 dev br0
ip -n "${p}pub" link set br0 up
for r in 0 1; do
  ns=${p}r$r
  client=$([[ $r == 0 ]] && echo alice || echo bob)
  ip -n "$ns" link add wan type veth peer name "r$r" netns "${p}pub"
  ip -n "${p}pub" link set "r$r" master br0 up
  ip -n "$ns" addr add "198.18.0.$((11 + r))/24" dev wan
  ip -n "$ns" link set wan up
  ip -n "$ns" link add lan type veth peer name eth0 netns "$p$client"
  ip -n "$ns" addr add "198.18.$((1 + r)).1/24" dev lan
  ip -n "$ns" link set lan up
  ip netns exec "$ns" sh -c 'echo 1 > /proc/sys/net/ipv4/ip_forward'
  ip netns exec "$ns" nft -f - <<NFT
table ip nat {
  chain postrouting { type nat hook postrouting priority srcnat; oifname "wan" masquerade$random; }
}
table ip firewall {
  chain input { type filter hook input priority filter; iifname "wan" ct state new drop; }
}
NFT
  ip -n "$p$client" addr add "198.18.$((1 + r)).11/24" dev eth0
  ip -n "$p$client" link set eth0 up
  ip -n "$p$client" route add default via "198.18.$((1 + r)).1"
done

mkdir -p "$work/server"
cat > "$work/server/config.ini" <<INI
[Server Info]
tcpServer=7412
ftpServer=7416
udpServer=7418
Database=$work/server/oskel.db
tempDic=$work/server/Files
INI
for u in alice bob; do
  printf 'pw\n' | "$server_bin" --config "$work/server/config.ini" user add "$u" --first "${u^}" --rights 11111111 >/dev/null
done
ip netns exec "${p}pub" "$server_bin" --config "$work/server/config.ini" --headless >"$work/server/log" 2>&1 &
pids+=($!)

# Each client in its own home; its first start makes client.db, which then gets the
# sign-in settings (server, user, remembered password, automatic sign-in).
for u in alice bob; do
  home=$work/$u
  mkdir -p "$home/run" && chmod 700 "$home/run"
  env=(HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run")
  env "${env[@]}" ip netns exec "$p$u" "$client_bin" >/dev/null 2>&1 &
  first=$!
  db=$home/data/Oskel/OskelClient/client.db
  for _ in $(seq 100); do [[ -s $db ]] && break; sleep 0.1; done
  sleep 1
  kill "$first"; wait "$first" 2>/dev/null || true
  sqlite3 "$db" "DELETE FROM T_INI WHERE USERID IS NULL AND NAME IN ('SERVER', 'PORT', 'USERID');
    INSERT INTO T_INI (USERID, NAME, CONTENT) VALUES
    (NULL, 'SERVER', '198.18.0.1'), (NULL, 'PORT', '7412'), (NULL, 'USERID', '$u'),
    ('$u', 'AUTOLOG', '1'), ('$u', 'REMPASSWD', '1'), ('$u', 'PASSWD', 'pw');"
  env "${env[@]}" ip netns exec "$p$u" "$client_bin" >"$work/$u.log" 2>&1 &
  pids+=($!)
done
echo "alice (198.18.1.11 behind 198.18.0.11) and bob (198.18.2.11 behind 198.18.0.12) are signing in."
echo "Routers' connection tracking: ip netns exec ${p}r0 conntrack -L (if installed). Ctrl+C ends the demo."
wait "${pids[0]}"
