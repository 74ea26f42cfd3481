#!/bin/sh
# Full walk of one store's inventory from prism-sim over loopback: the connector's walk
# (bench_walk) beside curl fetching the same pages one after the other.
# Usage: walk.sh BUILD_DIR [ITEMS, default 1000000]
set -eu
build=${1:?build dir}
items=${2:-1000000}
sim="$build/tools/prism-sim/prism-sim"
walk="$build/bench/prism/bench_walk"
work=$(mktemp -d)
trap 'kill $simpid 2>/dev/null || true; rm -rf "$work"' EXIT

"$sim" --port 0 --items "$items" --stores 1 --subsidiaries 1 --inactive-share 0 > "$work/out" &
simpid=$!
while ! grep -q LISTENING "$work/out" 2>/dev/null; do sleep 0.05; done
port=$(sed -n 's/^LISTENING //p' "$work/out")
base="http://127.0.0.1:$port/v1/rest"

echo "== connector walk ($items items)"
"$walk" 127.0.0.1 "$port"

# curl: its own handshake, then every page in one process, one request after another.
nonce=$(curl -s -D - -o /dev/null "$base/auth" | tr -d '\r' | sed -n 's/^[Aa]uth-[Nn]once: //p')
resp=$(( (nonce / 13) % 99999 * 17 ))
session=$(curl -s -D - -o /dev/null -H "Auth-Nonce: $nonce" -H "Auth-Nonce-Response: $resp" \
  "$base/auth?usr=sysadmin&pwd=sysadmin" | tr -d '\r' | sed -n 's/^[Aa]uth-[Ss]ession: //p')
curl -s -o /dev/null -H "Auth-Session: $session" "$base/sit?ws=CURL"
stores=$(curl -s -H "Auth-Session: $session" "$base/store?cols=*&filter=((active,eq,1)AND(store_number,lt,254))&sorts=subsidiary_number,asc;store_number,asc&pagesize=1000&pageno=1")
sbs=$(echo "$stores" | sed 's/.*"subsidiary_sid":"\{0,1\}\([0-9]*\).*/\1/' )
store=$(echo "$stores" | sed 's/^\[{"sid":"\{0,1\}\([0-9]*\).*/\1/')
pages=$(( items / 1000 + 1 ))
cfg="$work/curl.cfg"
: > "$cfg"
p=1
while [ $p -le $pages ]; do
  echo "url = \"$base/inventory?cols=sid,upc,sbsinventoryqty.quantity,sbsinventoryqty.so_ordered_quantity,sbsinventoryqty.to_outgoing_ordered_quantity&filter=((active,eq,1)AND(sbsinventoryqty.subsidiary_sid,eq,$sbs)AND(sbsinventoryqty.store_sid,eq,$store))&pagesize=1000&pageno=$p\"" >> "$cfg"
  echo "output = \"/dev/null\"" >> "$cfg"
  p=$((p + 1))
done
# Two baselines: curl reusing one connection for every page (keep-alive), and curl with a
# new connection per page ("Connection: close"), which is what the connector does.
echo "== curl, $pages pages"
for mode in keepalive close; do
  hdr=""
  [ $mode = close ] && hdr="Connection: close"
  start=$(date +%s.%N)
  curl -s -g -H "Auth-Session: $session" ${hdr:+-H "$hdr"} -K "$cfg" -w '%{size_download}\n' > "$work/sizes"
  end=$(date +%s.%N)
  echo "curl ($mode) seconds $(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}') bytes $(awk '{s+=$1} END {print s}' "$work/sizes")"
done
