// The preview reads a store one page (1000 items) per turn of the window's event loop:
// BM_PreviewPage is the time the window is busy per page (request to prism-sim over
// loopback, JSON parse, six formatted columns). BM_RedactSettings: the support package's
// settings copy.
#include <benchmark/benchmark.h>

#include <memory>

#include "configurator/core/uTavrioPreviewData.h"
#include "configurator/core/uTavrioSupportActions.h"
#include "prism-sim/PrismSimProcess.h"
#include "prism/uTavrioPrismAPI.h"
#include "shared/uTavrioPrismConnectorCommon.h"

namespace {

void BM_PreviewPage(benchmark::State& state) {
  // The simulator is static, so it starts on the first run of this benchmark and is shared by
  // every later run in the process: one subsidiary, one store of 200000 items, inactive share 0.
  static tavrio::test::TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "200000",
                                             "--inactive-share", "0"});
  // On a failed connection the run is marked skipped and returns before the loop, so it records no
  // timing.
  if (!tavrio::ConnectToPrism("127.0.0.1", sim.Port(), "sysadmin", "sysadmin", "BENCH")) {
    state.SkipWithError("no connection to prism-sim");
    return;
  }
  auto stores = tavrio::PrismAPI->QueryStores();
  // The first store the query returns supplies the subsidiary and store SIDs that every inventory
  // query below uses.
  const std::string sbs = stores->Current()->Values("subsidiary_sid");
  const std::string store = stores->Current()->Values("sid");
  auto reader = std::make_unique<tavrio::TPreviewPageReader>(tavrio::PrismAPI->QueryInventory(sbs, store, 0, ""));
  std::vector<tavrio::TPreviewRow> rows;
  size_t items = 0;
  for (auto _ : state) {
    // Once the reader has passed the last page, the query is reopened with the timer paused, so
    // only page reads are timed.
    if (reader->AtEnd()) {
      state.PauseTiming();
      reader = std::make_unique<tavrio::TPreviewPageReader>(tavrio::PrismAPI->QueryInventory(sbs, store, 0, ""));
      state.ResumeTiming();
    }
    // rows is reused; clearing it first makes rows.size() below count only what this ReadPage call
    // added.
    rows.clear();
    reader->ReadPage(rows);
    items += rows.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(items));
  // The reader is dropped before DisconnectFromPrism, so the query it holds does not outlive the
  // connection.
  reader.reset();
  tavrio::DisconnectFromPrism();
}
BENCHMARK(BM_PreviewPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RedactSettings(benchmark::State& state) {
  std::string plain;
  for (int i = 0; i < 80; ++i) plain += "key" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
  plain += "prismpassword=secret\r\nftppassword=secret\r\nsmtppassword=secret\r\norvexftppassword=secret\r\n";
  // ScrambleConfigBytes runs once, outside the loop, on 80 plain entries plus four password
  // entries; only the redaction of the scrambled bytes is timed.
  const std::string scrambled = tavrio::ScrambleConfigBytes(plain);
  for (auto _ : state) benchmark::DoNotOptimize(tavrio::RedactedConfigBytes(scrambled));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * scrambled.size()));
}
BENCHMARK(BM_RedactSettings);

}  // namespace

BENCHMARK_MAIN();
