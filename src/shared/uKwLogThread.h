// A logger's writer thread and its queue: producers append formatted entries; the
// writer stamps them, writes them through the output and purges old log files.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uKwDateTime.h"

namespace tavrio {

class TKwLogger;
class TLogOutput;

class TLogThread {
 public:
  explicit TLogThread(TKwLogger* AOwner);
  ~TLogThread() { Stop(); }
  TLogThread(const TLogThread&) = delete;
  TLogThread& operator=(const TLogThread&) = delete;

  // Starts the writer on AOutput (not owned; it must outlive the next Stop).
  void Start(TLogOutput* AOutput, const std::string& ADir, const std::string& AModuleName);
  // Stop accepting lines, let the writer finish what it holds, and wait for it.
  void Stop();
  // Appends an entry; waits while the queue is full. False when the entry was dropped
  // because the writer is stopping.
  bool Enqueue(std::string&& AMsg);
  // Deletes the module's oldest log files beyond LogFilesToKeep. A purge already running
  // on another thread does the job: this one returns at once rather than wait on its I/O.
  void PurgeOldFiles();

  int QueueSize() const { return FQueueSize.load(std::memory_order_relaxed); }
  std::string LastError() const;

  std::atomic<int> FQueueLimit;
  std::atomic<int> FFlushLimit;

 private:
  void SetLastError(std::string AText);
  void Execute();
  TDateTime ReadClock(bool AFresh);
  bool Refill();
  void AbandonDrain() noexcept;
  void Dequeue(size_t ACount);
  bool Commit(size_t& AUnpushed);
  bool Drain();

  [[maybe_unused]] TKwLogger* FOwner;  // the logger it serves
  TLogOutput* FLogOutput = nullptr;    // not owned

  std::mutex FCS;  // the queue lock
  std::condition_variable FWake;
  std::deque<std::string> FIncoming;  // guarded by FCS
  bool FAccepting = false;             // guarded by FCS
  bool FStopRequested = false;         // guarded by FCS
  bool FWriterIdle = false;            // guarded by FCS
  std::atomic<bool> FStopFlag{false};  // for producers waiting on a full queue
  std::atomic<int> FQueueSize{0};      // FIncoming + FPending

  // Writer thread only.
  std::deque<std::string> FPending;
  std::vector<size_t> FLineEnds;
  int FLinesSinceFlush = 0;
  TDateTime FClockNow = 0;
  std::chrono::steady_clock::time_point FClockTick{};

  mutable std::mutex FPlaceCS;  // FDir, FModuleName: copied under it, never I/O
  std::string FDir, FModuleName;
  std::mutex FPurgeCS;          // only ever try-locked
  std::atomic<TDateTime> FLastpurge{0};
  mutable std::mutex FErrorCS;
  std::string FLastError;
  std::thread FThread;
};

}  // namespace tavrio
