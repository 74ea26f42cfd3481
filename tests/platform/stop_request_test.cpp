// Stop requests (SIGTERM, SIGINT) reach the newest live handler on a thread of its own; a
// registration's end waits for a call in progress; console lines reach the reader, whose
// end does not wait for input.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console_input.h"
#include "platform/service_host.h"

using namespace tavrio::platform;
using namespace std::chrono_literals;

namespace {

// Polls until the condition holds; the generous limit only stops a hung test.
bool WaitUntil(const std::function<bool()>& ACond) {
  for (auto until = std::chrono::steady_clock::now() + 20s; !ACond();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(StopRequest, TheNewestLiveHandlerIsCalledOnAThreadOfItsOwn) {
  std::atomic<int> outer{0}, inner{0};
  std::atomic<bool> elsewhere{false};
  const auto self = std::this_thread::get_id();
  const StopRequestHandler a([&] { ++outer; });
  {
    const StopRequestHandler b([&] {
      elsewhere = std::this_thread::get_id() != self;
      ++inner;
    });
    ::raise(SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return inner == 1; }));
    EXPECT_TRUE(elsewhere);
  }
  ::raise(SIGINT);
  ASSERT_TRUE(WaitUntil([&] { return outer == 1; }));
  EXPECT_EQ(inner, 1);
}

// The handler uses what the registering scope owns (as the service's does): the scope may
// end only after the call.
TEST(StopRequest, TheEndOfARegistrationWaitsForTheCallInProgress) {
  std::atomic<bool> entered{false}, release{false};
  bool finished = false;  // written by the handler, read after the registration's end
  auto registration = std::make_unique<StopRequestHandler>([&] {
    entered = true;
    while (!release) std::this_thread::sleep_for(1ms);
    finished = true;
  });
  ::raise(SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  std::atomic<bool> ended{false};
  bool finishedAtEnd = false;
  std::thread ender([&] {
    registration.reset();
    finishedAtEnd = finished;
    ended = true;
  });
  std::this_thread::sleep_for(100ms);  // room for an end that does not wait
  EXPECT_FALSE(ended);
  release = true;
  ender.join();
  EXPECT_TRUE(finishedAtEnd);
}

// Signals arriving as registrations come and go (the watcher started and joined each
// time): no call outlives its registration's scope. The sanitizers are the check here: a
// late call writes to a scope that has ended, or races with the read after it.
TEST(StopRequest, StopsWhileRegistrationsComeAndGo) {
  for (int i = 0; i < 100; ++i) {
    int local = 0;
    {
      const StopRequestHandler h([&local] { ++local; });
      ::raise(SIGTERM);
    }
    EXPECT_LE(local, 1) << "one signal, one call";
  }
}

TEST(ConsoleInput, LinesArriveAndTheEndDoesNotWaitForInput) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(p[0], 0), 0);
  std::mutex m;
  std::vector<std::string> lines;
  {
    const ConsoleLineReader reader([&](const std::string& ALine) {
      std::lock_guard lk(m);
      lines.push_back(ALine);
    });
    const std::string typed = "r\r\nx\nhalf";
    ASSERT_EQ(::write(p[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard lk(m);
      return lines.size() == 2;
    }));
  }  // the reader waits for more input here: its end must not
  ::dup2(saved, 0);
  ::close(saved);
  ::close(p[0]);
  ::close(p[1]);
  EXPECT_EQ(lines, (std::vector<std::string>{"r", "x"}));
}

}  // namespace
