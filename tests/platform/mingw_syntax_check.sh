#!/bin/sh
# Syntax-checks every Windows platform source with mingw-w64; fails when any file fails.
# Usage: mingw_syntax_check.sh <project source dir>
root=${1:?project source dir}
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++}
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "$cxx not found: cannot check the Windows sources" >&2
  exit 77
fi
status=0
count=0
for f in "$root"/src/platform/win32/*.cpp; do
  [ -e "$f" ] || { echo "no Windows sources under $root/src/platform/win32" >&2; exit 1; }
  count=$((count + 1))
  if ! "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$root/src" "$f"; then
    echo "FAILED: $f" >&2
    status=1
  fi
done
echo "checked $count file(s)"
exit $status
