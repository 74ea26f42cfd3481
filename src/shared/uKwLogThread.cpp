#include "uKwLogThread.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "platform/files.h"
#include "uKwLogOutput.h"
#include "uKwLogging.h"
#include "uKwNonVisualUtils.h"
#include "uKwStringList.h"

namespace tavrio {

namespace fs = std::filesystem;

namespace {

constexpr const char* TimestampPattern = "yyyy-mm-dd hh:nn:ss.zzz";
// Pause between attempts while the log folder cannot be written: long enough not to
// busy a core, short enough that logging resumes promptly.
constexpr std::chrono::milliseconds RetryPause{250};
constexpr std::chrono::milliseconds QueueFullPause{10};

}  // namespace

TLogThread::TLogThread(TKwLogger* AOwner)
    : FQueueLimit(DefaultQueueLimit), FFlushLimit(DefaultFlushLimit), FOwner(AOwner) {}

void TLogThread::Start(TLogOutput* AOutput, const std::string& ADir, const std::string& AModuleName) {
  Stop();
  FLogOutput = AOutput;
  {
    std::lock_guard lk(FPlaceCS);
    FDir = ADir;
    FModuleName = AModuleName;
  }
  FLastpurge.store(0);
  FLinesSinceFlush = 0;
  {
    std::lock_guard lk(FCS);
    FStopRequested = false;
    FAccepting = true;
  }
  FStopFlag.store(false, std::memory_order_release);
  FThread = std::thread([this] { Execute(); });
}

void TLogThread::Stop() {
  {
    std::lock_guard lk(FCS);
    FAccepting = false;
    FStopRequested = true;
  }
  FStopFlag.store(true, std::memory_order_release);
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
  std::lock_guard lk(FCS);
  FIncoming.clear();
  FPending.clear();
  FQueueSize.store(0, std::memory_order_relaxed);
}

bool TLogThread::Enqueue(std::string&& AMsg) {
  while (FQueueSize.load(std::memory_order_relaxed) >= FQueueLimit.load(std::memory_order_relaxed)) {
    if (FStopFlag.load(std::memory_order_acquire)) return false;
    std::this_thread::sleep_for(QueueFullPause);
    std::this_thread::yield();
  }
  std::lock_guard lk(FCS);
  if (!FAccepting) return false;
  FIncoming.push_back(std::move(AMsg));
  FQueueSize.fetch_add(1, std::memory_order_relaxed);
  if (FWriterIdle) FWake.notify_one();
  return true;
}

void TLogThread::PurgeOldFiles() {
  std::unique_lock purging(FPurgeCS, std::try_to_lock);
  if (!purging.owns_lock()) return;
  std::string dir, module;
  {
    std::lock_guard lk(FPlaceCS);
    dir = FDir;
    module = FModuleName;
  }
  std::vector<std::pair<std::string, fs::path>> keys;
  const std::string prefix = module + "_";
  std::error_code ec;
  for (fs::directory_iterator it(LogFsPath(dir), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    const std::u8string u8name = it->path().filename().u8string();
    const std::string name(reinterpret_cast<const char*>(u8name.data()), u8name.size());
    if (name.size() < prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        !SameText(std::string_view(name).substr(name.size() - 4), ".log"))
      continue;
    const std::u8string u8path = it->path().u8string();
    const TDateTime written =
        platform::FileLastWriteLocal(std::string(reinterpret_cast<const char*>(u8path.data()), u8path.size()));
    keys.emplace_back(FormatDateTime("yyyymmdd", written) + "=" + name, it->path());
  }
  const size_t keep = static_cast<size_t>(std::max(LogFilesToKeep, 0));
  if (keys.size() > keep + 2) {
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return CompareText(a.first, b.first) < 0; });
    for (size_t i = 0; i < keys.size() - keep; ++i) {
      std::error_code rec;
      fs::remove(keys[i].second, rec);  // a file in use stays for the next purge
    }
  }
  FLastpurge.store(Now());
}

std::string TLogThread::LastError() const {
  std::lock_guard lk(FErrorCS);
  return FLastError;
}

void TLogThread::SetLastError(std::string AText) {
  std::lock_guard lk(FErrorCS);
  FLastError = std::move(AText);
}

void TLogThread::Execute() {
  std::unique_lock lk(FCS);
  for (;;) {
    FWriterIdle = true;
    FWake.wait(lk, [this] { return FStopRequested || !FIncoming.empty() || !FPending.empty(); });
    FWriterIdle = false;
    const bool stopping = FStopRequested;
    lk.unlock();

    bool ok = true;
    try {
      ok = Drain();
    } catch (...) {
      ok = false;  // the entries not written stay queued
      AbandonDrain();
    }
    if (stopping) {
      if (!ok || !FPending.empty())
        SetLastError("EInOutError: " + std::to_string(FPending.size()) +
                     " log lines could not be written before the logger stopped");
      return;
    }
    try {
      if (Now() - FLastpurge.load() > 1.0 / 1440) PurgeOldFiles();
    } catch (const std::exception& e) {
      SetLastError(LogErrorText(e));
    } catch (...) {
      SetLastError("Exception: unknown error");
    }

    lk.lock();
    // Writing failed: wait before the next attempt (a stop request cuts it short).
    if (!ok) FWake.wait_for(lk, RetryPause, [this] { return FStopRequested; });
  }
}

// The writer's time. Reading the local clock costs more than writing a line, so a
// reading serves for a quarter of a millisecond (the stamps show milliseconds).
TDateTime TLogThread::ReadClock(bool AFresh) {
  const auto tick = std::chrono::steady_clock::now();
  if (AFresh || tick - FClockTick >= std::chrono::microseconds(250)) {
    FClockNow = Now();
    FClockTick = tick;
  }
  return FClockNow;
}

// Moves what producers added into the writer's own part of the queue.
bool TLogThread::Refill() {
  std::lock_guard lk(FCS);
  if (FIncoming.empty()) return false;
  if (FPending.empty()) {
    FPending.swap(FIncoming);
  } else {
    for (auto& s : FIncoming) FPending.push_back(std::move(s));
    FIncoming.clear();
  }
  return true;
}

void TLogThread::AbandonDrain() noexcept {
  try {
    FLineEnds.clear();
    FLogOutput->DiscardBuffer();
    FLogOutput->CloseLog();
    FLinesSinceFlush = 0;
  } catch (...) {
  }
}

// Removes the first ACount entries, which have been written.
void TLogThread::Dequeue(size_t ACount) {
  FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(ACount));
  FQueueSize.fetch_sub(static_cast<int>(ACount), std::memory_order_relaxed);
}

// Writes the buffered lines; those that reached the file leave the queue.
bool TLogThread::Commit(size_t& AUnpushed) {
  if (AUnpushed == 0) return true;
  const size_t total = FLogOutput->BufferedBytes();
  std::string error;
  const size_t written = FLogOutput->Push(error);
  size_t done = 0;
  while (done < AUnpushed && FLineEnds[done] <= written) ++done;
  Dequeue(done);
  FLineEnds.clear();
  AUnpushed = 0;
  if (written != total) {
    SetLastError(error);
    return false;
  }
  return true;
}

// One drain: open, write until the queue is empty (closing and reopening every
// FlushLimit + 1 lines), close. False when it stopped on an error.
bool TLogThread::Drain() {
  Refill();
  if (FPending.empty()) return true;
  TDateTime now = ReadClock(true);
  if (!FLogOutput->OpenLog(now)) {
    SetLastError(FLogOutput->LastOpenError());
    FLinesSinceFlush = 0;
    return false;
  }
  size_t unpushed = 0;  // FPending[0, unpushed) are in the output's buffer
  bool ok = true;
  TDateTime lastStamp = -1;
  std::string stamp;
  for (;;) {
    if (unpushed == FPending.size() && !Refill()) break;
    now = ReadClock(false);
    if (now != lastStamp) {
      stamp = FormatDateTime(TimestampPattern, now);
      lastStamp = now;
    }
    FLogOutput->WriteMsg(stamp, FPending[unpushed]);
    ++unpushed;
    FLineEnds.push_back(FLogOutput->BufferedBytes());
    if (++FLinesSinceFlush > FFlushLimit.load(std::memory_order_relaxed)) {
      if (!Commit(unpushed) || !FLogOutput->FlushLog(now)) {
        ok = false;
        if (!FLogOutput->LastOpenError().empty()) SetLastError(FLogOutput->LastOpenError());
        break;
      }
      FLinesSinceFlush = 0;
    }
  }
  if (ok) ok = Commit(unpushed);
  FLineEnds.clear();
  FLogOutput->CloseLog();
  FLinesSinceFlush = 0;
  return ok;
}

}  // namespace tavrio
