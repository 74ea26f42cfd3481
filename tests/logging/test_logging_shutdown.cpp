// The global logger's end while other threads still log: a stop request arriving during
// EndGlobalLogging, and OutputPath asked while the writer is being joined.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "platform/service_host.h"
#include "shared/uKwLogging.h"

namespace fs = std::filesystem;
using namespace tavrio;
using namespace std::chrono_literals;

namespace {

class LoggingShutdown : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavrio-logshutdown-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    LogDir = dir_ + platform::PathDelim;
    DefaultLogLevel = 1;
  }
  void TearDown() override {
    EndGlobalLogging();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string dir_;
};

// The service's stop handler logs from the signal watcher; the program may be ending its
// logging at that very moment. Each line is written or dropped, never sent to a freed logger.
TEST_F(LoggingShutdown, AStopThatLogsDuringEndGlobalLoggingIsSafe) {
  std::atomic<int> stops{0};
  const platform::StopRequestHandler stop([&] {
    for (int i = 0; i < 200; ++i) LogMsg(0, "Stop requested; ending the work in progress.", LOG_INFO, "Stop");
    ++stops;
  });
  for (int round = 1; round <= 30; ++round) {
    StartGlobalLogging("StopDuringEnd", false);
    ASSERT_NE(GlobalLogger, nullptr);
    ::raise(SIGTERM);
    EndGlobalLogging();
    EXPECT_EQ(GlobalLogger, nullptr);
    for (auto until = std::chrono::steady_clock::now() + 20s; stops < round && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(stops, round) << "the stop handler never ran";
  }
}

// Asking for the log's path while the logger ends (the status line of a stopping program)
// neither waits on the writer's join nor reads a freed output.
TEST_F(LoggingShutdown, OutputPathWhileTheLoggerEnds) {
  TKwLogger logger("PathDuringEnd", false);
  for (int round = 0; round < 30; ++round) {
    logger.StartLogging();
    const std::string path = logger.OutputPath();
    ASSERT_FALSE(path.empty());
    std::atomic<bool> ending{false};
    std::thread reader([&] {
      while (!ending) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) {
        const std::string p = logger.OutputPath();
        EXPECT_TRUE(p.empty() || p == path) << p;
      }
    });
    for (int i = 0; i < 500; ++i) logger.info(1, "line", "End");
    ending = true;
    logger.EndLogging();
    reader.join();
    EXPECT_TRUE(logger.OutputPath().empty());
  }
}

}  // namespace
