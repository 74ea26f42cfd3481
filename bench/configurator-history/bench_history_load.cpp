// Loading a run history of thousands of records into the History page: the file read and
// parsed, the table model reset (newest first, filtered), the chart's series, and the
// page's whole reload (all three, with the filter list and the labels) on Qt's offscreen
// platform. Arguments: the number of records.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "configurator/fTavrioHistoryPage.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uTavrioRunHistory.h"

using namespace tavrio;

namespace {

// A history file of ACount records: 12 client IDs, a run every 6 hours, some failures.
std::string HistoryFile(int ACount) {
  static std::map<int, std::string> made;
  auto& path = made[ACount];
  if (!path.empty()) return path;
  path = (std::filesystem::temp_directory_path() / ("tavrio-bench-history-" + std::to_string(ACount) + ".jsonl")).string();
  const TDateTime now = LocalToUTC(Now());
  std::string bytes = RunHistoryHeader() + "\n";
  for (int i = 0; i < ACount; ++i) {
    TRunRecord r;
    const int run = (ACount - i) / 12;
    r.RunStart = now - run * 0.25;
    r.Start = r.RunStart + (i % 12) * 30.0 / 86400;
    r.End = r.Start + (20 + i % 17) / 86400.0;
    r.ClientID = "STORE" + std::to_string(i % 12);
    r.Stores = "1:" + std::to_string(i % 12 + 1);
    r.Processed = 5000 + i % 313;
    r.Skipped = i % 29;
    r.Zero = 400 + i % 41;
    r.FileName = r.ClientID + ".csv";
    r.FileSize = r.Processed * 15;
    r.Route = "sftp";
    r.Succeeded = i % 97 != 0;
    if (!r.Succeeded) r.Reason = "Unable to connect to SFTP server: connection refused";
    bytes += FormatRunRecord(r) + "\n";
  }
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

void BM_LoadRunHistoryFile(benchmark::State& state) {
  const std::string path = HistoryFile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TRunHistory h = LoadRunHistory(path);
    if (h.Records.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("records lost");
    benchmark::DoNotOptimize(h);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}

void BM_ModelAndChartFromRecords(benchmark::State& state) {
  const TRunHistory h = LoadRunHistory(HistoryFile(static_cast<int>(state.range(0))));
  THistoryTableModel model;
  for (auto _ : state) {
    model.SetRecords(h.Records, "");
    THistoryChartData chart = BuildHistoryChart(h.Records, "", Now());
    benchmark::DoNotOptimize(chart);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HistoryPageReload(benchmark::State& state) {
  TfrmHistoryPage page(HistoryFile(static_cast<int>(state.range(0))));
  page.resize(860, 600);
  for (auto _ : state) {
    page.Reload();
    if (page.Model->rowCount() != state.range(0)) state.SkipWithError("rows missing");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_LoadRunHistoryFile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelAndChartFromRecords)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryPageReload)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
