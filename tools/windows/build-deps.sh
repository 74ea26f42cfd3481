#!/usr/bin/env bash
# Cross-builds the Windows service's libraries from Debian's own source packages into
# <build dir>/deps, static, with the mingw-w64 -posix compilers.
# Usage: build-deps.sh <build dir>
#
# Sources come from a deb-src entry in a private apt state folder (the system's apt
# configuration is never touched) and are unpacked with dpkg-source so Debian's patches
# apply. The prefix is reused only when its stamp names the same source versions; the
# stamp is written last, so a partial prefix is always rebuilt from scratch.
set -euo pipefail
BUILD=$(mkdir -p "${1:?build dir}" && cd "$1" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)
TRIPLET=x86_64-w64-mingw32
PREFIX=$BUILD/deps
STAMP=$PREFIX/.complete
APTDIR=$BUILD/deps-apt
SRC=$BUILD/deps-src
LOGS=$BUILD/deps-logs
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
PACKAGES=(openssl curl libssh2 simdjson pugixml libzip)
MINGW_ZLIB=/usr/$TRIPLET/lib/libz.a

mkdir -p "$LOGS"
# apt_private, write_sources, unpack_without_dsc: the Debian source fetching both scripts share.
. "$ROOT/tools/windows/deb-source.sh"

# Runs one step with its output in a log; on failure names the step and shows the log's end.
step() {  # $1 step name, rest: command
  local name=$1; shift
  local log=$LOGS/$name.log
  echo "  [windows deps] $name"
  local rc=0
  set +e
  ( set -e; "$@" ) >"$log" 2>&1
  rc=$?
  set -e
  if [ $rc -ne 0 ]; then
    echo "FAILED: Windows dependency step '$name' (log: $log)" >&2
    tail -n 25 "$log" >&2
    exit 1
  fi
}

# Source versions apt offers for one package, newest first.
offered_versions() {  # $1 source package
  local versions v sorted=() i j
  versions=$(apt_private apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  for v in $versions; do sorted+=("$v"); done
  for ((i = 0; i < ${#sorted[@]}; i++)); do
    for ((j = i + 1; j < ${#sorted[@]}; j++)); do
      if dpkg --compare-versions "${sorted[j]}" gt "${sorted[i]}"; then
        v=${sorted[i]}; sorted[i]=${sorted[j]}; sorted[j]=$v
      fi
    done
  done
  printf '%s\n' "${sorted[@]}"
}

# What the archive offers now, one line per package: the prefix is rebuilt when this changes.
wanted_versions() {
  local p v
  for p in "${PACKAGES[@]}"; do
    v=$(offered_versions "$p" | sed -n 1p)
    [ -n "$v" ] || { echo "source package $p not found in the archive" >&2; return 1; }
    echo "$p $v"
  done
}

# Fetches the newest version whose files the mirror still serves, unpacked with Debian's
# patches applied. A security update whose .dsc alone is missing is still used: its
# tarballs are unpacked and patched by hand. Only when those are missing too is the next
# older version taken, and the fallback is said.
fetch_one() {  # $1 source package
  local v dir=$SRC/$1.fetch
  for v in $(offered_versions "$1"); do
    rm -rf "$dir"; mkdir -p "$dir"
    if (cd "$dir" && apt_private apt-get source --download-only "$1=$v") && ls "$dir"/*.dsc >/dev/null 2>&1; then
      (cd "$dir" && dpkg-source --no-check -x ./*.dsc "$SRC/$1")
      echo "$1 $v" >>"$SRC/fetched"
      return 0
    fi
    if unpack_without_dsc "$dir" "$SRC/$1"; then
      echo "$1 $v: the mirror lacks its .dsc; unpacked from its checked tarballs with Debian's patches" >&2
      echo "$1 $v" >>"$SRC/fetched"
      return 0
    fi
    echo "could not fetch $1 $v; trying an older version" >&2
  done
  echo "no version of source package $1 could be fetched" >&2
  return 1
}

fetch_and_unpack() {
  rm -rf "$SRC"; mkdir -p "$SRC"
  local p
  for p in "${PACKAGES[@]}"; do fetch_one "$p"; done
}

srcdir() {  # $1 source package name: its unpacked folder
  [ -d "$SRC/$1" ] || { echo "unpacked source of $1 not found under $SRC" >&2; return 1; }
  echo "$SRC/$1"
}

build_openssl() {
  local s; s=$(srcdir openssl)
  rm -rf "$BUILD/deps-build/openssl"; mkdir -p "$BUILD/deps-build/openssl"
  cd "$BUILD/deps-build/openssl"
  # No configuration file, engine or module is ever loaded from disk: the library's
  # built-in folders would name build-machine paths, which on Windows any user could create.
  CC=$TRIPLET-gcc-posix AR=$TRIPLET-ar RANLIB=$TRIPLET-ranlib RC=$TRIPLET-windres \
    "$s/Configure" mingw64 no-shared no-tests no-module no-dso no-engine no-autoload-config \
      --prefix="$PREFIX" --libdir=lib
  make -j"$JOBS" build_sw
  make install_sw
}

cmake_dep() {  # $1 source package, rest: cmake options
  local name=$1; shift
  local s; s=$(srcdir "$name")
  rm -rf "$BUILD/deps-build/$name"
  cmake -S "$s" -B "$BUILD/deps-build/$name" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DTAVRIO_DEPS_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DCMAKE_POLICY_DEFAULT_CMP0074=NEW "$@"
  cmake --build "$BUILD/deps-build/$name" -j"$JOBS"
  cmake --install "$BUILD/deps-build/$name"
}

build_curl() {
  local off=()
  local p
  for p in DICT FILE GOPHER IMAP LDAP LDAPS MQTT POP3 RTSP SMB TELNET TFTP; do
    off+=("-DCURL_DISABLE_$p=ON")
  done
  # OpenSSL, the same library libssh2 uses, rather than Schannel: FTPS data connections
  # resume the control connection's TLS session (servers such as vsftpd require it by
  # default), and pinning and tlscafile mean what they mean on Linux. The Windows
  # certificate store is still trusted through CURLSSLOPT_NATIVE_CA.
  cmake_dep curl -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DOPENSSL_ROOT_DIR="$PREFIX" \
    -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF -DBUILD_CURL_EXE=OFF \
    -DENABLE_MANUAL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none "${off[@]}"
}

build_libssh2() {
  cmake_dep libssh2 -DCRYPTO_BACKEND=OpenSSL -DOPENSSL_ROOT_DIR="$PREFIX" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DENABLE_ZLIB_COMPRESSION=OFF -DBUILD_EXAMPLES=OFF
}

build_simdjson() { cmake_dep simdjson -DSIMDJSON_DEVELOPER_MODE=OFF; }
build_pugixml() { cmake_dep pugixml -DPUGIXML_BUILD_TESTS=OFF; }

build_libzip() {
  cmake_dep libzip -DZLIB_INCLUDE_DIR=/usr/$TRIPLET/include -DZLIB_LIBRARY="$MINGW_ZLIB" \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

check_tools() {
  local t
  for t in $TRIPLET-gcc-posix $TRIPLET-g++-posix $TRIPLET-windres cmake make apt-get dpkg-source; do
    command -v "$t" >/dev/null || { echo "missing tool: $t" >&2; return 1; }
  done
  [ -f "$MINGW_ZLIB" ] || { echo "missing $MINGW_ZLIB (package libz-mingw-w64-dev)" >&2; return 1; }
}

step tools check_tools
step sources write_sources
if apt_private apt-get update >"$LOGS/apt-update.log" 2>&1; then
  step versions wanted_versions
  cp "$LOGS/versions.log" "$BUILD/deps-wanted"
  # A changed recipe (this script, the source fetching it sources, the toolchain file) rebuilds the prefix as well.
  echo "recipe $(cat "$0" "$ROOT/tools/windows/deb-source.sh" "$TOOLCHAIN" | sha256sum | cut -d' ' -f1)" >>"$BUILD/deps-wanted"
elif [ -f "$STAMP" ]; then
  echo "  [windows deps] apt update failed (offline?); reusing the built prefix" >&2
  exit 0
else
  echo "FAILED: Windows dependency step 'apt-update' (log: $LOGS/apt-update.log)" >&2
  tail -n 25 "$LOGS/apt-update.log" >&2
  exit 1
fi

if [ -f "$STAMP" ] && cmp -s "$STAMP" "$BUILD/deps-wanted"; then
  echo "  [windows deps] prefix up to date"
  exit 0
fi

rm -rf "$PREFIX" "$BUILD/deps-build"
mkdir -p "$PREFIX"
step fetch fetch_and_unpack
step openssl build_openssl
step curl build_curl
step libssh2 build_libssh2
step simdjson build_simdjson
step pugixml build_pugixml
step libzip build_libzip
cp "$BUILD/deps-wanted" "$STAMP"
echo "  [windows deps] built from: $(tr '\n' ' ' <"$SRC/fetched")"
