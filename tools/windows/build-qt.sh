#!/usr/bin/env bash
# Cross-builds Qt for Windows as DLLs from Debian's qt6-base source at the host Qt tools'
# version (moc, rcc and uic run from the host), with the mingw-w64 -posix compilers:
# Core, Gui, Widgets, Test and the windows, offscreen and minimal platform plugins.
# Usage: build-qt.sh <Windows build dir>
#
# The finished prefix lives in a cache outside the clone, one folder per stamp (source
# version + this recipe + the toolchain file), and <build dir>/qt links to it. Environment:
# TAVRIO_WINDOWS_DEPS_CACHE overrides the cache folder. The prefix counts only once its
# ".complete" marker is written; a prefix without it is rebuilt from scratch.
set -euo pipefail
BUILD=$(mkdir -p "${1:?build dir}" && cd "$1" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
CACHE=${TAVRIO_WINDOWS_DEPS_CACHE:-/var/cache/tavrio-prism/windows-deps}
APTDIR=$BUILD/qt-apt
SRC=$BUILD/qt-src
WORK=$BUILD/qt-build
LOG=$BUILD/deps-logs/qt.log
. "$ROOT/tools/windows/deb-source.sh"

VERSION=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null) || {
  echo "FAILED: Qt for Windows: the host's qt6-base-dev-tools is not installed" >&2; exit 1; }
RECIPE=$(cat "$0" "$TOOLCHAIN" | sha256sum | cut -c1-16)
PREFIX=$CACHE/qt-${VERSION//:/_}-$RECIPE
mkdir -p "$CACHE" "$(dirname "$LOG")" || {
  echo "FAILED: Qt for Windows: cannot create the cache folder $CACHE (set TAVRIO_WINDOWS_DEPS_CACHE)" >&2; exit 1; }

# Two builds of the same stamp at once would share one prefix: the second waits.
exec 9>"$PREFIX.lock"
flock 9

if [ -f "$PREFIX/.complete" ]; then
  ln -sfn "$PREFIX" "$BUILD/qt"
  echo "  [windows deps] Qt $VERSION from the cache ($PREFIX)"
  exit 0
fi

configure_qt() {
  local off=() f
  for f in sql network dbus opengl printsupport concurrent xml vulkan direct2d1_1 tabletevent \
           jpeg gif zstd icu fontconfig system_zlib system_pcre2 system_harfbuzz system_png \
           system_freetype; do
    off+=("-DFEATURE_$f=OFF")
  done
  # direct2d stays on: without it the windows plugin lacks its DirectWrite font database.
  # tabletevent is off because Debian's tarball drops the wintab headers the plugin includes.
  # The offscreen plugin is built only with FreeType.
  cmake -S "$SRC/qtbase" -B "$WORK" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DTAVRIO_DEPS_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DINPUT_opengl=no -DFEATURE_freetype=ON -DFEATURE_ico=ON -DFEATURE_direct2d=ON "${off[@]}"
}

build_qt() {
  echo "  [windows deps] Qt $VERSION: fetching the source"
  write_sources
  apt_private apt-get update
  fetch_version "qt6-base=$VERSION" "$SRC/qtbase"
  rm -rf "$WORK"
  echo "  [windows deps] Qt $VERSION: configuring"
  configure_qt
  echo "  [windows deps] Qt $VERSION: building (the slowest step; log: $LOG)"
  cmake --build "$WORK" -j"$JOBS"
  cmake --install "$WORK"
}

rm -rf "$PREFIX" "$SRC"
mkdir -p "$SRC"
T0=$SECONDS
if ! build_qt >"$LOG" 2>&1; then
  echo "FAILED: Windows dependency step 'qt' (log: $LOG)" >&2
  tail -n 25 "$LOG" >&2
  exit 1
fi
echo "$VERSION $RECIPE" >"$PREFIX/.complete"
rm -rf "$WORK" "$SRC" "$APTDIR"
ln -sfn "$PREFIX" "$BUILD/qt"
echo "  [windows deps] Qt $VERSION built in $((SECONDS - T0)) s into $PREFIX"
