// Cost of the code page conversion that every log line and batch line goes through.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/codepage.h"

namespace {

const std::string kAsciiLine =
    "2024-03-05 14:30:15.250 |  INFO    |ScanInventory                                     | "
    "Store 1.3: 1250 items written to K12.csv";
// Multi-byte UTF-8 sequences are prefixed to the ASCII line, so the conversion also meets input
// that is not ASCII.
const std::string kLatinLine = "Caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC 12,50 \xE2\x84\xA2 " + kAsciiLine;

void BM_Utf8ToAnsi_Ascii(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tavrio::platform::Utf8ToAnsi(kAsciiLine));
  // Throughput is counted in UTF-8 input bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAsciiLine.size()));
}
BENCHMARK(BM_Utf8ToAnsi_Ascii);

void BM_Utf8ToAnsi_Latin(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tavrio::platform::Utf8ToAnsi(kLatinLine));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLatinLine.size()));
}
BENCHMARK(BM_Utf8ToAnsi_Latin);

void BM_AnsiToUtf8_Latin(benchmark::State& state) {
  // The input is converted once, outside the loop, and the reverse conversion is timed on that
  // output; byte counts use its length, which can differ from kLatinLine's.
  const std::string ansi = tavrio::platform::Utf8ToAnsi(kLatinLine);
  for (auto _ : state) benchmark::DoNotOptimize(tavrio::platform::AnsiToUtf8(ansi));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ansi.size()));
}
BENCHMARK(BM_AnsiToUtf8_Latin);

}  // namespace
