#!/bin/sh
# Builds the page-loader fuzzer with clang (libFuzzer + ASan + UBSan) and runs it.
# Usage: build_and_run.sh [seconds, default 600] [work dir, default /tmp/prism-fuzz]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
secs=${1:-600}
work=${2:-/tmp/prism-fuzz}
mkdir -p "$work/corpus" "$work/obj"
cp -n "$here"/corpus/* "$work/corpus/" 2>/dev/null || true

flags="-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -I$root/src"
objs=""
for src in "$root"/src/platform/posix/*.cpp "$root"/src/shared/*.cpp "$root"/src/prism/*.cpp; do
  obj="$work/obj/$(echo "$src" | sed "s|$root/||; s|/|_|g").o"
  clang++-14 $flags -c "$src" -o "$obj"
  objs="$objs $obj"
done
clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I"$root/src" \
  "$here/fuzz_page_loader.cpp" $objs -o "$work/fuzz_page_loader" -lcurl -lsimdjson -pthread

cd "$work"
./fuzz_page_loader -max_total_time="$secs" -max_len=65536 -print_final_stats=1 \
  -artifact_prefix="$work/" corpus
