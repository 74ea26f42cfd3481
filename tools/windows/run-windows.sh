#!/usr/bin/env bash
# ./run windows: cross-builds the Windows service, the configurator and their tests, then runs
# them under wine in a throw-away prefix against the Linux peers.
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
CONFIGURATOR_DIR=$WINBUILD/src/configurator
QT_TOOLCHAIN=$WINBUILD/qt/lib/cmake/Qt6/qt.toolchain.cmake

declare -a TIMINGS=()
phase_start() { PHASE=$1; PHASE_T0=$SECONDS; echo "== windows: $PHASE"; }
phase_end() { TIMINGS+=("$PHASE: $((SECONDS - PHASE_T0)) s"); }
report_timings() { printf '== windows phase times: %s\n' "$(IFS=';'; echo "${TIMINGS[*]}")"; }
trap report_timings EXIT

phase_start deps
"$ROOT/tools/windows/build-deps.sh" "$WINBUILD"
phase_end

phase_start qt
"$ROOT/tools/windows/build-qt.sh" "$WINBUILD"
phase_end

phase_start build
# Only asio.hpp and asio/ of the build machine's headers are visible to the cross compiler.
mkdir -p "$WINBUILD/sysheaders"
ln -sfn /usr/include/asio.hpp "$WINBUILD/sysheaders/asio.hpp"
ln -sfn /usr/include/asio "$WINBUILD/sysheaders/asio"
export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig:/usr/$TRIPLET/lib/pkgconfig
export PKG_CONFIG_PATH=
# Qt's toolchain file wraps ours (and finds Qt in its prefix); a tree configured with another
# toolchain file starts afresh, since CMake reads the toolchain only once.
if [ -f "$WINBUILD/CMakeCache.txt" ] && ! grep -qxF "$QT_TOOLCHAIN" <(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$WINBUILD/CMakeCache.txt"); then
  rm -rf "$WINBUILD/CMakeCache.txt" "$WINBUILD/CMakeFiles"
fi
cmake -S "$ROOT" -B "$WINBUILD" -DCMAKE_TOOLCHAIN_FILE="$QT_TOOLCHAIN" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DTAVRIO_DEPS_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DTAVRIO_BUILD_CONFIGURATOR=ON \
  -DTAVRIO_BUILD_BENCH=OFF -DOPENSSL_ROOT_DIR="$PREFIX" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DTAVRIO_ASIO_INCLUDE="$WINBUILD/sysheaders" -DCMAKE_CROSSCOMPILING_EMULATOR=wine >/dev/null
cmake --build "$WINBUILD" -j"$JOBS"
# What Windows itself has; everything else must ship beside the program.
allowed='^(kernel32|advapi32|user32|shell32|ole32|oleaut32|ws2_32|crypt32|bcrypt|iphlpapi|version|secur32|'
allowed+='rpcrt4|userenv|wldap32|normaliz|ntdll|msvcrt|shlwapi|gdi32|api-ms-win-[a-z0-9-]+|'
allowed+='comdlg32|dwmapi|uxtheme|imm32|winmm|dwrite|d2d1|d3d9|d3d11|dxgi|setupapi|wtsapi32|netapi32|mpr|'
allowed+='authz|shcore|comctl32|winspool\.drv|oleacc|usp10)\.dll$'
imports() { $TRIPLET-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z'; }
# The service and its tests are linked statically: system DLLs only.
for f in "$WINBUILD"/src/service/*.exe "$WINBUILD"/tests/windows/*.exe; do
  bad=$(imports "$f" | grep -Ev "$allowed" || true)
  if [ -n "$bad" ]; then
    echo "FAILED: $(basename "$f") needs non-system DLLs: $bad" >&2
    exit 1
  fi
done
# The Qt programs: system DLLs and the DLLs laid out beside them (plugins load from there too).
for dir in "$CONFIGURATOR_DIR" "$WINBUILD/tests/windows/configurator"; do
  shipped=$(find "$dir" -maxdepth 1 -name '*.dll' -printf '%f\n' | tr 'A-Z' 'a-z')
  for f in "$dir"/*.exe "$dir"/*.dll "$dir"/*/*.dll; do
    bad=$(imports "$f" | grep -Ev "$allowed" | grep -vxF "$shipped" || true)
    if [ -n "$bad" ]; then
      echo "FAILED: ${f#$WINBUILD/} needs DLLs that are neither Windows' nor shipped beside it: $bad" >&2
      exit 1
    fi
  done
done
echo "built $EXE (imports system DLLs only) and $CONFIGURATOR_DIR/TavrioPrismConfigurator.exe (system DLLs and those beside it)"
phase_end

phase_start "native peers"
# The Linux program (the reference run), prism-sim and the driver of the wine tests.
# The cross build's pkg-config folders are not the host's.
if [ ! -f "$LINBUILD/CMakeCache.txt" ]; then
  env -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_PATH cmake -S "$ROOT" -B "$LINBUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
env -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_PATH cmake --build "$LINBUILD" -j"$JOBS" --target TavrioPrismService prism-sim wine_service_tests wine_configurator_tests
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

phase_start "configurator under wine"
# Screenshots of its pages on the windows platform (Xvfb) land in screenshots/.
TAVRIO_WINDOWS_SERVICE_EXE=$EXE TAVRIO_SCREENSHOT_DIR=$WINBUILD/screenshots \
  TAVRIO_WINDOWS_CONFIGURATOR_TESTS=$WINBUILD/tests/windows/configurator/win_configurator_tests.exe \
  "$LINBUILD/tests/wine/wine_configurator_tests" --gtest_filter="$FILTER"
phase_end
stop_wine
rm -rf "$WINEPREFIX"
