// The logger beside spdlog's asynchronous file logger writing the same lines:
// a call filtered out by level, a logged call on the caller's thread, and the
// writer's throughput to disk.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "shared/uKwLogging.h"

namespace fs = std::filesystem;
using namespace tavrio;

namespace {

const std::string kMsg = "Store 17: 1234 items read, 12 with no UPC";
const std::string kArea = "ScanInventory";
// Iteration count of the logged-call benchmarks; their queues are sized at twice this, so no call
// waits for a free slot.
constexpr int kLoggedCalls = 200000;
// Lines per iteration of the throughput benchmarks; with 3 iterations each result covers 3000000
// lines.
constexpr int kThroughputLines = 1000000;

std::string TempDir() {
  // mkdtemp rewrites the XXXXXX in place, so tmpl then names the created directory; when it fails,
  // the result is "/tmp".
  char tmpl[] = "/tmp/tavrio-bench-logging-XXXXXX";
  return mkdtemp(tmpl) ? tmpl : "/tmp";
}

// Each instance sends the logger's output to its own fresh directory and removes that directory in
// its destructor, after EndLogging.
struct KwFixture {
  std::string dir = TempDir();
  TKwLogger logger{"Bench", false};
  explicit KwFixture(int queueLimit) {
    // LogDir is a global shared by every logger, and it is set before StartLogging.
    LogDir = dir + "/";
    logger.SetQueueLimit(queueLimit);
    logger.StartLogging();
  }
  ~KwFixture() {
    logger.EndLogging();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

struct SpdFixture {
  std::string dir = TempDir();
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<spdlog::async_logger> logger;
  explicit SpdFixture(size_t queue) {
    // One worker thread. With the block overflow policy below, a full queue makes the caller wait
    // instead of dropping lines, so every line reaches the file.
    pool = std::make_shared<spdlog::details::thread_pool>(queue, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(dir + "/spd.log", true);
    logger = std::make_shared<spdlog::async_logger>("bench", sink, pool, spdlog::async_overflow_policy::block);
    // The message text carries the level and the area padded to 50 columns, so both loggers write
    // lines of the same shape.
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e | %v");
    logger->set_level(spdlog::level::info);
  }
  // Returns once every line is in the file: the pool's thread drains before it joins.
  void Finish() {
    logger->flush();
    logger.reset();
    pool.reset();
  }
  ~SpdFixture() {
    // The throughput benchmark has already called Finish, which reset logger; the check keeps
    // Finish from running a second time.
    if (logger) Finish();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_Kw_FilteredCall(benchmark::State& state) {
  KwFixture f(100000);
  // The call's level, 5, is above the set level, 1, so it is filtered out.
  f.logger.SetLogLevel(1);
  for (auto _ : state) f.logger.log(5, kMsg, LOG_INFO, kArea);
}

void BM_Spdlog_FilteredCall(benchmark::State& state) {
  SpdFixture f(8192);
  // debug is below the info level set in SpdFixture, so spdlog drops the call.
  for (auto _ : state) f.logger->debug(" INFO    |{:<50}| {}", kArea, kMsg);
}

// Queues large enough that the caller never waits for the writer.
void BM_Kw_LoggedCall(benchmark::State& state) {
  KwFixture f(kLoggedCalls * 2);
  for (auto _ : state) f.logger.log(1, kMsg, LOG_INFO, kArea);
}

void BM_Spdlog_LoggedCall(benchmark::State& state) {
  SpdFixture f(kLoggedCalls * 2);
  for (auto _ : state) f.logger->info(" INFO    |{:<50}| {}", kArea, kMsg);
}

// From the first call until every line is in the file.
void BM_Kw_Throughput(benchmark::State& state) {
  for (auto _ : state) {
    // Building the fixture inside the loop puts logger startup and the temporary directory into
    // the timed region.
    KwFixture f(kThroughputLines * 2);
    for (int i = 0; i < kThroughputLines; ++i) f.logger.log(1, kMsg, LOG_INFO, kArea);
    // EndLogging runs inside the loop, so the time includes the writer draining its queue to disk.
    f.logger.EndLogging();
  }
  // kIsRate divides the total line count by the elapsed time, giving lines per second across all
  // iterations.
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(kThroughputLines) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_Spdlog_Throughput(benchmark::State& state) {
  for (auto _ : state) {
    // The queue holds 65536 lines, fewer than the million written, so under the block policy the
    // caller waits on the writer once the queue is full.
    SpdFixture f(65536);
    for (int i = 0; i < kThroughputLines; ++i) f.logger->info(" INFO    |{:<50}| {}", kArea, kMsg);
    f.Finish();
  }
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(kThroughputLines) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Kw_FilteredCall);
BENCHMARK(BM_Spdlog_FilteredCall);
BENCHMARK(BM_Kw_LoggedCall)->Iterations(kLoggedCalls);
BENCHMARK(BM_Spdlog_LoggedCall)->Iterations(kLoggedCalls);
// Real time is used because the work runs on the writer thread, which the calling thread's CPU
// time would not include.
BENCHMARK(BM_Kw_Throughput)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Spdlog_Throughput)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
