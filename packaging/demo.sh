#!/usr/bin/env bash
# The connector's demo: one run of TavrioPrismService against the Prism simulator (a
# generated retailer: 3 stores of 5,000 items, some without UPC, some over-committed) and
# a local FTP server (pyftpdlib), each on a free loopback port. Everything lives in a
# temporary folder (the data folder through PROGRAMDATA, the FTP folder, the logs); the
# machine's own data folder is never touched. Usage: packaging/demo.sh <build-dir>
set -euo pipefail

BUILD=$(cd "${1:?usage: demo.sh <build-dir>}" && pwd)
SIM="$BUILD/tools/prism-sim/prism-sim"
SVC="$BUILD/src/service/TavrioPrismService"
PY=/usr/bin/python3
for f in "$SIM" "$SVC"; do
  [ -x "$f" ] || { echo "demo: $f is missing; build first (./run build)" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tavrio-demo-XXXXXX")
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits until a started process printed "LISTENING <port>" into $1; prints the port.
listening_port() {
  local out=$1 i
  for i in $(seq 1 100); do
    if grep -q '^LISTENING ' "$out" 2>/dev/null; then awk '/^LISTENING /{print $2; exit}' "$out"; return 0; fi
    sleep 0.1
  done
  echo "demo: $2 did not start (see $out and ${out%.out}.err)" >&2
  return 1
}

echo "== Prism simulator: 1 subsidiary, 3 stores of 5,000 items"
"$SIM" --port 0 --seed 7 --subsidiaries 1 --stores 3 --items 5000 \
  --no-upc-share 0.03 --negative-share 0.05 >"$WORK/sim.out" 2>"$WORK/sim.err" &
PIDS+=($!)
SIM_PORT=$(listening_port "$WORK/sim.out" prism-sim)
echo "   http://127.0.0.1:$SIM_PORT/v1/rest/"

echo "== FTP server (pyftpdlib)"
mkdir -p "$WORK/ftp"
FTP_USER=demo
FTP_PASSWORD=$("$PY" -c 'import secrets; print(secrets.token_hex(8))')
FTP_PORT=$("$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
"$PY" -m pyftpdlib -i 127.0.0.1 -p "$FTP_PORT" -w -d "$WORK/ftp" -u "$FTP_USER" -P "$FTP_PASSWORD" \
  >"$WORK/ftp.out" 2>"$WORK/ftp.err" &
PIDS+=($!)
for i in $(seq 1 100); do
  "$PY" -c "import socket,sys; socket.create_connection(('127.0.0.1', $FTP_PORT), 0.2)" 2>/dev/null && break
  [ "$i" = 100 ] && { echo "demo: the FTP server did not start (see $WORK/ftp.err)" >&2; exit 1; }
  sleep 0.1
done
echo "   ftp://127.0.0.1:$FTP_PORT/ (user $FTP_USER), files land in $WORK/ftp"

# The demo's data folder and deployment file; never the machine's own.
export PROGRAMDATA="$WORK/programdata"
mkdir -p "$PROGRAMDATA"
export TAVRIO_DEPLOY_FILE="$WORK/TavrioPrismDeploy.ini"
printf 'installationid=DEMO\n' >"$TAVRIO_DEPLOY_FILE"

echo "== Settings file (written by: TavrioPrismService writeconfig -)"
# Read from standard input so that no password shows in a process list.
"$SVC" writeconfig - <<CFG
clientids=1.1=DEMO-STORE1|1.2=DEMO-STORE2|1.3=DEMO-STORE3
scanscheduling=0
scaninterval=600000
prismhostname=127.0.0.1
prismportnum=$SIM_PORT
prismusername=sysadmin
prismpassword=sysadmin
workstationname=TavrioDemo
useftptouploadfiles=1
ftphost=127.0.0.1:$FTP_PORT
ftpusername=$FTP_USER
ftppassword=$FTP_PASSWORD
upcpadlength=12
loglevel=5
CFG

echo "== TavrioPrismService once"
set +e
"$SVC" once | tee "$WORK/once.out"
STATUS=${PIPESTATUS[0]}
set -e
echo "   exit status $STATUS"

echo "== Uploaded files"
shopt -s nullglob
for f in "$WORK"/ftp/*.csv; do
  echo "-- $(basename "$f"): $(wc -l <"$f") lines, $(wc -c <"$f") bytes; first lines:"
  head -n 5 "$f" | sed 's/\r$//; s/^/     /'
done
echo "== TavrioPrismService status"
set +e
"$SVC" status
echo "   exit status $?"
set -e
LOG=$(awk '/^Log: /{print substr($0, 6)}' "$WORK/once.out")
echo "== Log: $LOG"
echo "== Demo folder (kept for a look): $WORK"
exit "$STATUS"
