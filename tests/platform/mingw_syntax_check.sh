#!/bin/sh
# Syntax-checks, with mingw-w64, every source the Windows build compiles: the Windows platform
# seams, the shared code, Prism, transfer and the service (the configurator is cross-built for
# real by ./run windows). Fails when any file fails, so a POSIX-only include is caught on
# Linux too.
# Usage: mingw_syntax_check.sh <project source dir>
#
# The third-party headers are the build machine's own (their APIs are the same on Windows),
# made visible one by one: the mingw compiler must not see the rest of /usr/include.
root=${1:?project source dir}
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "$cxx not found: cannot check the Windows sources" >&2
  exit 77
fi
shim=$(mktemp -d "${TMPDIR:-/tmp}/tavrio-mingw-check.XXXXXX") || exit 1
trap 'rm -rf "$shim"' EXIT INT TERM
for h in asio.hpp asio curl openssl zip.h zipconf.h libssh2.h libssh2_publickey.h libssh2_sftp.h \
         simdjson.h pugixml.hpp pugiconfig.hpp; do
  src=/usr/include/$h
  [ -e "$src" ] || src=/usr/include/x86_64-linux-gnu/$h
  if [ ! -e "$src" ]; then
    echo "$h not found under /usr/include: cannot check the Windows sources" >&2
    exit 77
  fi
  ln -s "$src" "$shim/$h"
done
# The arch-specific openssl headers live beside the portable ones on Debian.
if [ -d /usr/include/x86_64-linux-gnu/openssl ]; then
  rm "$shim/openssl"; mkdir "$shim/openssl"
  ln -s /usr/include/openssl/* "$shim/openssl/"
  for f in /usr/include/x86_64-linux-gnu/openssl/*; do ln -sf "$f" "$shim/openssl/"; done
fi

for dir in platform/win32 shared prism transfer service; do
  for f in "$root"/src/$dir/*.cpp; do
    [ -e "$f" ] || { echo "no sources under $root/src/$dir" >&2; exit 1; }
    echo "$f"
  done
done >"$shim/files"
# Two at a time: the asio and simdjson units are heavy.
xargs -P 2 -I{} sh -c '"$0" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -D_WIN32_WINNT=0x0A00 \
    -DWINVER=0x0A00 -DASIO_STANDALONE -DCURL_STATICLIB -DZIP_STATIC -I"$1/src" -idirafter "$2" "{}" \
    || { echo "FAILED: {}" >&2; exit 1; }' "$cxx" "$root" "$shim" <"$shim/files"
status=$?
echo "checked $(wc -l <"$shim/files") file(s)"
[ $status -eq 0 ] || exit 1
