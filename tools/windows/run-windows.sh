#!/usr/bin/env bash
# ./run windows: cross-builds the Windows service and its tests, then runs them under wine
# in a throw-away prefix against the Linux peers.
# Usage: run-windows.sh <Windows build dir> <Linux build dir> [gtest filter for the wine tests]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WINBUILD=$(mkdir -p "${1:?Windows build dir}" && cd "$1" && pwd)
LINBUILD=$(mkdir -p "${2:?Linux build dir}" && cd "$2" && pwd)
FILTER=${3:-*}
JOBS=$(nproc 2>/dev/null || echo 2)
TRIPLET=x86_64-w64-mingw32
PREFIX=$WINBUILD/deps
EXE=$WINBUILD/src/service/TavrioPrismService.exe

declare -a TIMINGS=()
phase_start() { PHASE=$1; PHASE_T0=$SECONDS; echo "== windows: $PHASE"; }
phase_end() { TIMINGS+=("$PHASE: $((SECONDS - PHASE_T0)) s"); }
report_timings() { printf '== windows phase times: %s\n' "$(IFS=';'; echo "${TIMINGS[*]}")"; }
trap report_timings EXIT

phase_start deps
"$ROOT/tools/windows/build-deps.sh" "$WINBUILD"
phase_end

phase_start build
# Only asio.hpp and asio/ of the build machine's headers are visible to the cross compiler.
mkdir -p "$WINBUILD/sysheaders"
ln -sfn /usr/include/asio.hpp "$WINBUILD/sysheaders/asio.hpp"
ln -sfn /usr/include/asio "$WINBUILD/sysheaders/asio"
export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig:/usr/$TRIPLET/lib/pkgconfig
export PKG_CONFIG_PATH=
cmake -S "$ROOT" -B "$WINBUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DTAVRIO_DEPS_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DTAVRIO_BUILD_CONFIGURATOR=OFF \
  -DTAVRIO_BUILD_BENCH=OFF -DOPENSSL_ROOT_DIR="$PREFIX" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DTAVRIO_ASIO_INCLUDE="$WINBUILD/sysheaders" -DCMAKE_CROSSCOMPILING_EMULATOR=wine >/dev/null
cmake --build "$WINBUILD" -j"$JOBS"
# Statically linked: the programs may import system DLLs only.
allowed='^(kernel32|advapi32|user32|shell32|ole32|oleaut32|ws2_32|crypt32|bcrypt|iphlpapi|version|secur32|'
allowed+='rpcrt4|userenv|wldap32|normaliz|ntdll|msvcrt|shlwapi|gdi32|api-ms-win-[a-z0-9-]+)\.dll$'
for f in "$WINBUILD"/src/service/*.exe "$WINBUILD"/tests/windows/*.exe; do
  bad=$($TRIPLET-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | grep -Ev "$allowed" || true)
  if [ -n "$bad" ]; then
    echo "FAILED: $(basename "$f") needs non-system DLLs: $bad" >&2
    exit 1
  fi
done
echo "built $EXE (imports system DLLs only)"
phase_end

phase_start "native peers"
# The Linux program (the reference run), prism-sim and the driver of the wine tests.
if [ ! -f "$LINBUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$LINBUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$LINBUILD" -j"$JOBS" --target TavrioPrismService prism-sim wine_service_tests
phase_end

phase_start "wine tests"
export WINEPREFIX=$WINBUILD/wineprefix
export WINEDEBUG=-all
# No Mono or Gecko prompts, no display: a headless prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
stop_wine() { wineserver -k 2>/dev/null || true; }
trap 'stop_wine; report_timings' EXIT
stop_wine
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# One wine server for the whole run instead of one per program.
wineserver -p
wineboot --init >/dev/null 2>&1
ctest --test-dir "$WINBUILD" --output-on-failure -j"$JOBS" --timeout 600
TAVRIO_WINDOWS_SERVICE_EXE=$EXE "$LINBUILD/tests/wine/wine_service_tests" --gtest_filter="$FILTER"
phase_end
stop_wine
rm -rf "$WINEPREFIX"
