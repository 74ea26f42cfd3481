#!/usr/bin/env bash
# ./run package, after the build: the .deb (cpack) checked by lintian, the Windows installer
# (makensis) when the Windows build has made TavrioPrismService.exe and the configurator, then the tests that
# install, run and remove them (ctest label "package"; they change this system).
#   package.sh ROOT BUILD [ctest options]
set -euo pipefail
ROOT=$1
BUILD=$2
shift 2
PACKAGES_DIR=$BUILD/packages
WINDOWS_EXE=${TAVRIO_WINDOWS_EXE:-$ROOT/build-windows/src/service/TavrioPrismService.exe}
CONFIGURATOR_FILES=${TAVRIO_WINDOWS_CONFIGURATOR_FILES:-$ROOT/build-windows/generated/configurator-files.nsh}
VERSION=$(sed -n 's/^project(TavrioPrism VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")

timed() {  # label command...
  local t0=$SECONDS
  "$@"
  echo "package: $1 took $((SECONDS - t0)) s"
}

mkdir -p "$PACKAGES_DIR"
rm -f "$PACKAGES_DIR"/tavrio-prism_*.deb "$PACKAGES_DIR"/TavrioPrismSetup-*.exe

(cd "$BUILD" && timed cpack -G DEB)
deb=$(ls "$PACKAGES_DIR"/tavrio-prism_*.deb)
echo "package: $deb ($(du -k "$deb" | cut -f1) KiB)"
dpkg-deb -f "$deb" Package Version Depends
# Errors fail the step; warnings and notes are shown.
timed lintian --fail-on error --info "$deb"

if [ -f "$WINDOWS_EXE" ] && [ ! -f "$CONFIGURATOR_FILES" ]; then
  echo "package: $WINDOWS_EXE is there but not the configurator's file list $CONFIGURATOR_FILES (./run windows builds both)" >&2
  exit 1
fi
if [ -f "$WINDOWS_EXE" ]; then
  setup=$PACKAGES_DIR/TavrioPrismSetup-$VERSION.exe
  timed makensis -V2 -DVERSION="$VERSION" -DSERVICE_EXE="$WINDOWS_EXE" \
    -DDEPLOY_EXAMPLE="$ROOT/packaging/TavrioPrismDeploy.ini.example" -DCONFIGURATOR_FILES="$CONFIGURATOR_FILES" \
    -DOUTFILE="$setup" \
    "$ROOT/packaging/windows/TavrioPrism.nsi"
  echo "package: $setup ($(du -k "$setup" | cut -f1) KiB)"
else
  echo "package: no Windows installer: $WINDOWS_EXE is missing (./run windows builds it)"
fi

TAVRIO_INSTALL_TESTS=1 ctest --test-dir "$BUILD" --output-on-failure --timeout 1800 -L package "$@"
