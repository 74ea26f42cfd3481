#!/usr/bin/env bash
# The Windows installer under wine, in a throw-away prefix:
#   1. silent install (/S): program, configurator (with its DLLs), example and uninstaller in
#      Program Files, the configurator's Start-menu shortcut, the data folder, the service
#      registered by the program and running, the Add/Remove Programs entry, the start in the
#      service's log; the installed configurator starts (offscreen) and connects to the Prism
#      host named in the installed service's settings;
#   2. silent uninstall: the service stopped (logged) and gone, the programs and shortcut gone,
#      the data folder (settings, batches, logs) kept;
#   3. install again, then uninstall with /PURGE: the data folder goes too;
#   4. a service that cannot be registered (another service holds its display name): the
#      installer fails with status 2 and leaves no program, shortcut or uninstall entry.
#   test-installer.sh SETUP.exe
# Exit 77 (skipped) when the installer or wine is missing.
set -uo pipefail
SETUP=${1:?give the installer}
[ -f "$SETUP" ] || { echo "SKIP: no installer at $SETUP (./run windows, then ./run package)"; exit 77; }
command -v wine >/dev/null || { echo "SKIP: wine is not installed"; exit 77; }

SERVICE=TavrioPrismConnector
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tavrio-nsis-XXXXXX")
export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
KEEPER=
cleanup() {
  [ -n "$KEEPER" ] && kill "$KEEPER" 2>/dev/null
  wineserver -k 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

failures=0
check() {  # description command...
  if "${@:2}" >/dev/null 2>&1; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}
phase() {  # label: prints the time since the previous phase
  echo "== $1 ($((SECONDS - PHASE_T0)) s so far)"
}
PHASE_T0=$SECONDS

wineboot --init >"$WORK/wineboot.log" 2>&1 || { echo "FAIL wineboot"; cat "$WORK/wineboot.log"; exit 1; }
# The boot's own session must end first: a service started while it winds down never runs.
wineserver -w
# Wine's service manager lives only while the session has a process: one waits on a pipe
# that is never written until the end.
mkfifo "$WORK/hold"
wine cmd /c "set /p x=" <"$WORK/hold" >/dev/null 2>&1 &
KEEPER=$!
exec 9>"$WORK/hold"
phase "wine prefix ready"

C=$WINEPREFIX/drive_c
PROGRAM_DIR="$C/Program Files/OrvexSoftware/TavrioPrism"
DATA_DIR="$C/ProgramData/OrvexSoftware/TavrioPrism"
START_LINK="$C/ProgramData/Microsoft/Windows/Start Menu/Programs/Tavrio Prism Configurator.lnk"
DESKTOP_LINK="$C/users/Public/Desktop/Tavrio Prism Configurator.lnk"
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TavrioPrism'

sc_state() { wine sc query "$SERVICE" 2>/dev/null | tr -d '\r'; }
wait_state() {  # word seconds: the service reports the state within that time
  local i
  for ((i = 0; i < $2 * 2; i++)); do
    sc_state | grep -q "$1" && return 0
    sleep 0.5
  done
  return 1
}
service_absent() { ! wine sc query "$SERVICE" >/dev/null 2>&1; }
uninstall() {  # extra switches: runs the uninstaller and waits for the copy it starts
  wine "C:\\Program Files\\OrvexSoftware\\TavrioPrism\\uninstall.exe" /S "$@"
  local rc=$? i
  # NSIS's uninstaller runs a copy of itself from the temp folder and returns at once.
  for ((i = 0; i < 240 && rc == 0; i++)); do
    [ ! -e "$PROGRAM_DIR/uninstall.exe" ] && break
    sleep 0.5
  done
  sleep 1
  return $rc
}
# The running service's own log (the service keeps its data in the system's ProgramData
# folder, as the installer does).
service_log() {
  local f
  for f in "$DATA_DIR"/Logs/*; do [ -f "$f" ] && tr -d '\r' <"$f"; done
  return 0
}
service_logged() {  # text seconds
  local i
  for ((i = 0; i < $2; i++)); do
    # Not grep -q: under pipefail an early exit would fail the pipe on SIGPIPE.
    service_log | grep -F "$1" >/dev/null && return 0
    sleep 1
  done
  return 1
}

# --- 1. silent install ------------------------------------------------------------------
t0=$SECONDS
wine "$SETUP" /S
rc=$?
echo "install: status $rc in $((SECONDS - t0)) s"
check "installer exits 0" test "$rc" -eq 0
check "program installed" test -f "$PROGRAM_DIR/TavrioPrismService.exe"
check "deployment example installed" test -f "$PROGRAM_DIR/TavrioPrismDeploy.ini.example"
check "uninstaller written" test -f "$PROGRAM_DIR/uninstall.exe"
for sub in Batch Logs Archive; do check "data folder $sub" test -d "$DATA_DIR/$sub"; done
check "service running" wait_state RUNNING 60
check "service starts with Windows" \
  sh -c "wine reg query 'HKLM\\System\\CurrentControlSet\\Services\\$SERVICE' /v Start | grep -q 0x2"
check "Add/Remove Programs entry" sh -c "wine reg query '$UNINSTALL_KEY' /v UninstallString | grep -q uninstall.exe"
check "install location written by the program" \
  sh -c "wine reg query 'HKLM\\SOFTWARE\\OrvexSoftware\\Tavrio\\$SERVICE' /v ServiceDirectory | grep -q -i 'Program Files'"
check "the program's install logged" sh -c "cat \"$DATA_DIR\"/Logs/* | grep -q 'Service installed.'"
check "the service's start logged" service_logged "seconds to allow Prism to settle." 30
check "configurator installed" test -f "$PROGRAM_DIR/TavrioPrismConfigurator.exe"
check "Qt and runtime DLLs beside it" test -f "$PROGRAM_DIR/Qt6Widgets.dll" -a -f "$PROGRAM_DIR/libstdc++-6.dll" \
  -a -f "$PROGRAM_DIR/platforms/qwindows.dll"
check "Start-menu shortcut" test -f "$START_LINK"
check "no desktop shortcut unless chosen" test ! -e "$DESKTOP_LINK"
# The installed configurator reads the settings the installed service program wrote: it
# connects to the Prism host named there (a listener here) at start-up.
python3 - "$WORK/prism-port" "$WORK/prism-hit" <<'PY' &
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
s.settimeout(120)
c, _ = s.accept()
with open(sys.argv[2], "w") as f:
    f.write("connected")
PY
LISTENER=$!
for ((i = 0; i < 50; i++)); do [ -s "$WORK/prism-port" ] && break; sleep 0.2; done
wine "C:\\Program Files\\OrvexSoftware\\TavrioPrism\\TavrioPrismService.exe" writeconfig prismhostname=127.0.0.1 \
  "prismportnum=$(cat "$WORK/prism-port")" >/dev/null 2>&1
wine "C:\\Program Files\\OrvexSoftware\\TavrioPrism\\TavrioPrismConfigurator.exe" -platform offscreen >/dev/null 2>&1 &
CONFIGURATOR=$!
configurator_connected() {
  local i
  for ((i = 0; i < 120; i++)); do [ -f "$WORK/prism-hit" ] && return 0; sleep 0.5; done
  return 1
}
check "installed configurator starts and reads the service's settings" configurator_connected
check "configurator still running" kill -0 "$CONFIGURATOR"
kill "$CONFIGURATOR" "$LISTENER" 2>/dev/null
wait "$CONFIGURATOR" "$LISTENER" 2>/dev/null
# Something of the user's: it must survive the uninstall.
printf '000000012345,5\r\n' >"$DATA_DIR/Batch/K1.csv"

# --- 2. silent uninstall keeps the data ---------------------------------------------------
t0=$SECONDS
uninstall
rc=$?
echo "uninstall: status $rc in $((SECONDS - t0)) s"
check "uninstaller exits 0" test "$rc" -eq 0
check "service removed" service_absent
check "program removed" test ! -e "$PROGRAM_DIR/TavrioPrismService.exe"
check "configurator and its DLLs removed" test ! -e "$PROGRAM_DIR/TavrioPrismConfigurator.exe" \
  -a ! -e "$PROGRAM_DIR/Qt6Core.dll" -a ! -e "$PROGRAM_DIR/platforms"
check "Start-menu shortcut removed" test ! -e "$START_LINK"
check "uninstaller removed" test ! -e "$PROGRAM_DIR/uninstall.exe"
check "Add/Remove Programs entry removed" sh -c "! wine reg query '$UNINSTALL_KEY' >/dev/null 2>&1"
check "batch file kept" test -f "$DATA_DIR/Batch/K1.csv"
check "logs kept" sh -c "ls \"$DATA_DIR\"/Logs/* >/dev/null"
check "the service's stop logged" service_logged "Service stopped" 5
check "the program's uninstall logged" sh -c "cat \"$DATA_DIR\"/Logs/* | grep -q 'Service uninstalled.'"

# --- 3. install again; uninstall /PURGE removes the data ------------------------------------
wine "$SETUP" /S
check "second install exits 0" test $? -eq 0
check "service running again" wait_state RUNNING 60
check "data kept across reinstall" test -f "$DATA_DIR/Batch/K1.csv"
uninstall /PURGE
check "purging uninstaller exits 0" test $? -eq 0
check "service removed again" service_absent
check "data folder purged" test ! -e "$DATA_DIR"
check "program folder removed" test ! -e "$PROGRAM_DIR"

# --- 4. the service cannot be registered: nothing is left half-installed -----------------------
wine sc create TavrioBlocker binPath= "C:\\windows\\system32\\notepad.exe" \
  DisplayName= "Tavrio Service for Retail Pro Prism" >/dev/null 2>&1
wine "$SETUP" /S
rc=$?
check "installer fails with status 2 when the service cannot be registered" test "$rc" -eq 2
check "no program left" test ! -e "$PROGRAM_DIR/TavrioPrismService.exe" -a ! -e "$PROGRAM_DIR/TavrioPrismConfigurator.exe" \
  -a ! -e "$PROGRAM_DIR/uninstall.exe"
check "no program folder left" test ! -e "$PROGRAM_DIR"
[ -e "$PROGRAM_DIR" ] && find "$PROGRAM_DIR"
check "no shortcut left" test ! -e "$START_LINK"
check "no Add/Remove Programs entry left" sh -c "! wine reg query '$UNINSTALL_KEY' >/dev/null 2>&1"
wine sc delete TavrioBlocker >/dev/null 2>&1

phase "done"
if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; the service's log:"
  service_log | tail -40
  exit 1
fi
echo "all installer checks passed"
