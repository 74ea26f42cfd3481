#include "uKwLogging.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <thread>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/sysinfo.h"
#include "uKwExceptions.h"
#include "uKwNonVisualUtils.h"
#include "uKwStringList.h"

namespace tavrio {

namespace fs = std::filesystem;

namespace {

const std::string& DefaultLogDirText() {
  static const std::string text = std::string("logs") + platform::PathDelim;
  return text;
}

constexpr const char* TimestampPattern = "yyyy-mm-dd hh:nn:ss.zzz";
// Pause between attempts while the log folder cannot be written: long enough not to
// busy a core, short enough that logging resumes promptly.
constexpr std::chrono::milliseconds RetryPause{250};
constexpr std::chrono::milliseconds QueueFullPause{10};

bool IsAscii(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; n > 0; ++p, --n)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }


// Integer text as the switches accept it: optional sign, decimal digits, or "$"/"0x"
// followed by hexadecimal digits.
bool TextToInt(const std::string& text, int& value) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  long long v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || ptr != s.data() + s.size()) return false;
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

// The area column: the first AreaWidth characters (UTF-8 sequences counted as one),
// padded with blanks to exactly AreaWidth.
void AppendArea(std::string& out, std::string_view area) {
  const int width = AreaWidth;
  int chars = 0;
  size_t cut = 0;
  while (cut < area.size()) {
    if ((static_cast<unsigned char>(area[cut]) & 0xC0) != 0x80) {
      if (chars == width) break;
      ++chars;
    }
    ++cut;
  }
  out.append(area.data(), cut);
  if (chars < width) out.append(static_cast<size_t>(width - chars), ' ');
}

std::string ErrorText(const std::exception& e) { return ExceptionClassName(e) + ": " + e.what(); }

std::string SystemErrorText(int err) {
  std::error_code ec(err, std::generic_category());
  return ec.message();
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
#ifdef _WIN32
  const fs::path p(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  std::wstring wmode(mode, mode + std::strlen(mode));
  return _wfopen(p.c_str(), wmode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

fs::path ToFsPath(const std::string& path) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

std::vector<std::string>& ArgStore() {
  static std::vector<std::string> args;
  return args;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Unit settings

std::string LogDir = DefaultLogDirText();
std::string TraceLogDir;
bool LogMachineInfo = false;
std::atomic<int> DefaultLogLevel{1};
std::atomic<bool> DefaultLoggingEnabled{true};
int AreaWidth = 50;
int DefaultQueueLimit = 100000;
int DefaultFlushLimit = 100;
int LogFilesToKeep = 30;
TKwLogger* GlobalLogger = nullptr;
TLoggerList LoggerList;

// ---------------------------------------------------------------------------------
// Output

// The file a logger writes to. Only the writer thread opens, writes and closes it;
// OutputPath reads the name. Lines are collected in a buffer and written to the file
// with one call at each flush point, so a failed write leaves them for the writer to
// write again.
class TLogOutput {
 public:
  TLogOutput(const std::string& AModuleName, bool AIncludeTime, const std::string& ADir)
      : FModuleName(AModuleName), FIncludeTime(AIncludeTime), FDir(ADir), FStartTime(Now()) {
    std::lock_guard lk(FCS);
    BuildFileName(FStartTime);
  }
  virtual ~TLogOutput() = default;
  TLogOutput(const TLogOutput&) = delete;
  TLogOutput& operator=(const TLogOutput&) = delete;

  // ANow: the writer's current time, which names the file.
  bool OpenLog(TDateTime ANow) {
    std::lock_guard lk(FCS);
    return DoOpenLog(ANow);
  }
  void CloseLog() {
    std::lock_guard lk(FCS);
    DoCloseLog();
  }
  // Close and reopen: pushes the data out and re-derives the file name (midnight).
  bool FlushLog(TDateTime ANow) {
    std::lock_guard lk(FCS);
    DoCloseLog();
    return DoOpenLog(ANow);
  }
  // Appends one line (timestamp, " | ", entry, CR LF) in the ANSI code page. The
  // buffer belongs to the writer thread alone, so this needs no lock; the file itself
  // is touched only under the output lock (Push, open, close).
  void WriteMsg(std::string_view ATimestamp, std::string_view AEntry) {
    FBuffer.append(ATimestamp);
    FBuffer.append(" | ");
    if (IsAscii(AEntry))
      FBuffer.append(AEntry);
    else
      FBuffer.append(platform::Utf8ToAnsi(std::string(AEntry)));
    FBuffer.append("\r\n");
  }
  size_t BufferedBytes() const { return FBuffer.size(); }
  // Forgets lines collected but not written (they stay queued and are written again).
  void DiscardBuffer() { FBuffer.clear(); }
  // Writes the buffered lines to the open file; returns the bytes that reached it.
  // The buffer is emptied either way (lines not written are formatted again).
  size_t Push(std::string& AError) {
    std::lock_guard lk(FCS);
    return DoPush(AError);
  }
  std::string FileName() const {
    std::lock_guard lk(FCS);
    return FFilename;
  }
  const std::string& LastOpenError() const { return FOpenError; }

 protected:
  virtual void DoCloseLog() = 0;
  virtual bool DoOpenLog(TDateTime ANow) = 0;
  virtual size_t DoPush(std::string& AError) = 0;

  // "<dir><module>_yyyymmdd[_hhnnsszzz].log"; a new day renames the file.
  void BuildFileName(TDateTime ANow) {
    if (!SameCalendarDay(FStartTime, ANow)) FStartTime = ANow;
    if (FFilename.empty() || FStartTime != FNamedTime) {
      const std::string pattern = FIncludeTime ? "yyyymmdd_hhnnsszzz" : "yyyymmdd";
      FFilename = JoinPath({FDir, FModuleName + "_" + FormatDateTime(pattern, FStartTime) + ".log"});
      FNamedTime = FStartTime;
    }
  }

  std::string FModuleName;
  bool FIncludeTime;
  std::string FDir;
  TDateTime FStartTime;
  std::string FFilename;
  TDateTime FNamedTime = 0;  // the FStartTime that FFilename was built from
  mutable std::mutex FCS;
  bool FOpen = false;
  std::string FBuffer;
  std::string FOpenError;
};

class THandleLogOutput final : public TLogOutput {
 public:
  using TLogOutput::TLogOutput;
  ~THandleLogOutput() override {
    std::lock_guard lk(FCS);
    DoCloseLog();
  }

 protected:
  bool DoOpenLog(TDateTime ANow) override {
    if (FOpen) return true;
    BuildFileName(ANow);
    FHandle = OpenFile(FFilename, "ab");
    if (!FHandle) {
      int err = errno;
      // The folder may have been removed while we run: make it again (one level).
      std::error_code ec;
      if (!fs::exists(ToFsPath(FDir), ec)) {
        fs::create_directory(ToFsPath(FDir), ec);
        FHandle = OpenFile(FFilename, "ab");
        if (!FHandle) err = errno;
      }
      if (!FHandle) {
        FOpenError = "EFOpenError: Cannot open file \"" + FFilename + "\". " + SystemErrorText(err);
        return false;
      }
    }
    // Our own buffer collects the lines; each push is one write.
    std::setvbuf(FHandle, nullptr, _IONBF, 0);
    FOpen = true;
    return true;
  }

  void DoCloseLog() override {
    if (!FOpen) return;
    std::string ignored;
    if (!FBuffer.empty()) DoPush(ignored);
    std::fclose(FHandle);
    FHandle = nullptr;
    FOpen = false;
  }

  size_t DoPush(std::string& AError) override {
    size_t written = 0;
    if (!FBuffer.empty()) {
      if (FOpen) {
        written = std::fwrite(FBuffer.data(), 1, FBuffer.size(), FHandle);
        if (written != FBuffer.size())
          AError = "EInOutError: Cannot write to \"" + FFilename + "\". " + SystemErrorText(errno);
      } else {
        AError = "EInOutError: \"" + FFilename + "\" is not open";
      }
    }
    FBuffer.clear();
    return written;
  }

 private:
  std::FILE* FHandle = nullptr;
};

// ---------------------------------------------------------------------------------
// Writer thread and its queue

class TLogThread {
 public:
  explicit TLogThread(TKwLogger* AOwner)
      : FQueueLimit(DefaultQueueLimit), FFlushLimit(DefaultFlushLimit), FOwner(AOwner) {}
  ~TLogThread() { Stop(); }
  TLogThread(const TLogThread&) = delete;
  TLogThread& operator=(const TLogThread&) = delete;

  void Start(TLogOutput* AOutput, const std::string& ADir, const std::string& AModuleName) {
    Stop();
    FLogOutput = AOutput;
    FDir = ADir;
    FModuleName = AModuleName;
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

  // Stop accepting lines, let the writer finish what it holds, and wait for it.
  void Stop() {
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

  // Appends an entry; waits while the queue is full. False when the entry was dropped
  // because the writer is stopping.
  bool Enqueue(std::string&& AMsg) {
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

  void PurgeOldFiles() {
    std::lock_guard lk(FPurgeCS);
    std::vector<std::pair<std::string, fs::path>> keys;
    const std::string prefix = FModuleName + "_";
    std::error_code ec;
    for (fs::directory_iterator it(ToFsPath(FDir), ec), end; !ec && it != end; it.increment(ec)) {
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

  int QueueSize() const { return FQueueSize.load(std::memory_order_relaxed); }
  std::string LastError() const {
    std::lock_guard lk(FErrorCS);
    return FLastError;
  }

  std::atomic<int> FQueueLimit;
  std::atomic<int> FFlushLimit;

 private:
  [[maybe_unused]] TKwLogger* FOwner;  // the logger it serves
  void SetLastError(std::string AText) {
    std::lock_guard lk(FErrorCS);
    FLastError = std::move(AText);
  }

  void Execute() {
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
        SetLastError(ErrorText(e));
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
  TDateTime ReadClock(bool AFresh) {
    const auto tick = std::chrono::steady_clock::now();
    if (AFresh || tick - FClockTick >= std::chrono::microseconds(250)) {
      FClockNow = Now();
      FClockTick = tick;
    }
    return FClockNow;
  }

  // Moves what producers added into the writer's own part of the queue.
  bool Refill() {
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

  void AbandonDrain() noexcept {
    try {
      FLineEnds.clear();
      FLogOutput->DiscardBuffer();
      FLogOutput->CloseLog();
      FLinesSinceFlush = 0;
    } catch (...) {
    }
  }

  // Removes the first ACount entries, which have been written.
  void Dequeue(size_t ACount) {
    FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(ACount));
    FQueueSize.fetch_sub(static_cast<int>(ACount), std::memory_order_relaxed);
  }

  // Writes the buffered lines; those that reached the file leave the queue.
  bool Commit(size_t& AUnpushed) {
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
  bool Drain() {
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

  TLogOutput* FLogOutput = nullptr;  // not owned
  std::string FDir, FModuleName;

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

  std::mutex FPurgeCS;
  std::atomic<TDateTime> FLastpurge{0};
  mutable std::mutex FErrorCS;
  std::string FLastError;
  std::thread FThread;
};

// ---------------------------------------------------------------------------------
// Logger list

void TLoggerList::Add(TKwLogger* ALogger) {
  std::lock_guard lk(FCS);
  if (std::find(FItems.begin(), FItems.end(), ALogger) == FItems.end()) FItems.push_back(ALogger);
}

void TLoggerList::Remove(TKwLogger* ALogger) {
  std::lock_guard lk(FCS);
  FItems.erase(std::remove(FItems.begin(), FItems.end(), ALogger), FItems.end());
}

bool TLoggerList::Contains(TKwLogger* ALogger) const {
  std::lock_guard lk(FCS);
  return std::find(FItems.begin(), FItems.end(), ALogger) != FItems.end();
}

int TLoggerList::Count() const {
  std::lock_guard lk(FCS);
  return static_cast<int>(FItems.size());
}

TKwLogger* TLoggerList::Last() const {
  std::lock_guard lk(FCS);
  return FItems.empty() ? nullptr : FItems.back();
}

// ---------------------------------------------------------------------------------
// Logger

TKwLogger::TKwLogger(const std::string& AModuleName, bool AIncludeTime)
    : FModuleName(AModuleName),
      FIncludeTime(AIncludeTime),
      FLogThread(std::make_unique<TLogThread>(this)),
      FLogLevel(DefaultLogLevel.load()),
      FLoggingEnabled(DefaultLoggingEnabled.load()),
      FQueueLimit(DefaultQueueLimit),
      FFlushLimit(DefaultFlushLimit) {
  if (AIncludeTime) FStartTime = Now();
  LoggerList.Add(this);
}

TKwLogger::~TKwLogger() {
  if (LoggingStarted()) EndLogging();
  LoggerList.Remove(this);
  if (GlobalLogger == this) GlobalLogger = nullptr;
}

void TKwLogger::DoLog(std::string_view AMsg, const char* AType, std::string_view AArea) noexcept {
  if (!FStarted.load(std::memory_order_acquire)) return;
  try {
    const std::string_view type = AType ? std::string_view(AType) : std::string_view();
    std::string entry;
    entry.reserve(type.size() + 1 + static_cast<size_t>(std::max(AreaWidth, 0)) + AArea.size() / 2 + 2 +
                  AMsg.size());
    entry.append(type);
    entry.push_back('|');
    AppendArea(entry, AArea);
    entry.append("| ");
    entry.append(AMsg);
    FLogThread->Enqueue(std::move(entry));
  } catch (...) {
  }
}

void TKwLogger::DoLogMarker(const char* AText, const char* AType, std::string_view AArea,
                            std::string_view AProcID) noexcept {
  try {
    if (AProcID.empty()) {
      DoLog(AText, AType, AArea);
    } else {
      std::string text;
      text.reserve(AProcID.size() + 3 + std::strlen(AText));
      text.append("[").append(AProcID).append("] ").append(AText);
      DoLog(text, AType, AArea);
    }
  } catch (...) {
  }
}

void TKwLogger::logvalue(int ALevel, std::string_view AValueName, std::string_view AValue, int ADots,
                         const char* AType, std::string_view AArea) noexcept {
  if (ALevel > LogLevel()) return;
  try {
    std::string text(AValueName);
    if (ADots > 0 && text.size() < static_cast<size_t>(ADots)) text.append(static_cast<size_t>(ADots) - text.size(), '.');
    text.append(AValue);
    log(ALevel, text, AType, AArea);
  } catch (...) {
  }
}

void TKwLogger::logvalue(int ALevel, std::string_view AValueName, int64_t AValue, int ADots, const char* AType,
                         std::string_view AArea) noexcept {
  if (ALevel > LogLevel()) return;
  try {
    logvalue(ALevel, AValueName, std::string_view(std::to_string(AValue)), ADots, AType, AArea);
  } catch (...) {
  }
}

void TKwLogger::logvalue(int ALevel, std::string_view AValueName, double AValue, int ADots, const char* AType,
                         std::string_view AArea) noexcept {
  if (ALevel > LogLevel()) return;
  try {
    char buf[512];
    // %f follows the locale's decimal separator, as the system's settings ask.
    const int n = std::snprintf(buf, sizeof buf, "%.6f", AValue);
    if (n < 0) return;
    logvalue(ALevel, AValueName, std::string_view(buf, std::min(static_cast<size_t>(n), sizeof buf - 1)), ADots,
             AType, AArea);
  } catch (...) {
  }
}

void TKwLogger::logvalue(int ALevel, std::string_view AValueName, bool AValue, int ADots, const char* AType,
                         std::string_view AArea) noexcept {
  logvalue(ALevel, AValueName, std::string_view(AValue ? "True" : "False"), ADots, AType, AArea);
}

void TKwLogger::logvalue(int ALevel, std::string_view AValueName, const TStringList* AValue, int ADots,
                         const char* AType, std::string_view AArea) noexcept {
  if (ALevel > LogLevel()) return;
  try {
    if (!AValue) {
      logvalue(ALevel, AValueName, std::string_view("NIL"), ADots, AType, AArea);
    } else if (AValue->Count() == 0) {
      logvalue(ALevel, AValueName, std::string_view("[empty]"), ADots, AType, AArea);
    } else {
      const std::string indent(static_cast<size_t>(std::max(ADots, 0)), ' ');
      for (int i = 0; i < AValue->Count(); ++i)
        log(ALevel, indent + "[" + std::to_string(i) + "] " + AValue->Strings(i), AType, AArea);
    }
  } catch (...) {
  }
}

void TKwLogger::exc(const std::exception& E, std::string_view AMethod, std::string_view AProcID) noexcept {
  if (0 > LogLevel()) return;
  try {
    std::string text;
    if (!AProcID.empty()) text.append("[").append(AProcID).append("] ");
    text.append(ExceptionClassName(E));
    if (!AMethod.empty()) text.append(" in ").append(AMethod).append(": ").append(E.what());
    log(0, text, LOG_ERROR, "");
  } catch (...) {
  }
}

void TKwLogger::SetLogLevel(int Value) noexcept {
  FLogLevel.store(Value, std::memory_order_relaxed);
  if (Value != 0) {
    try {
      log(0, "LogLevel set to " + std::to_string(Value), LOG_INFO, "");
    } catch (...) {
    }
  }
}

void TKwLogger::SetQueueLimit(int Value) {
  FQueueLimit.store(Value, std::memory_order_relaxed);
  FLogThread->FQueueLimit.store(Value, std::memory_order_relaxed);
}

void TKwLogger::SetFlushLimit(int Value) {
  FFlushLimit.store(Value, std::memory_order_relaxed);
  FLogThread->FFlushLimit.store(Value, std::memory_order_relaxed);
}

int TKwLogger::QueueSize() const { return LoggingStarted() ? FLogThread->QueueSize() : 0; }

std::string TKwLogger::OutputPath() const {
  std::lock_guard lk(FStateCS);
  return FLogOutput ? FLogOutput->FileName() : std::string();
}

std::string TKwLogger::LastError() const { return LoggingStarted() ? FLogThread->LastError() : std::string(); }

TLogThread* TKwLogger::Thread() const { return LoggingStarted() ? FLogThread.get() : nullptr; }

// "Windows" names by platform and version; the system's own name elsewhere.
std::string OperatingSystemLine(const platform::OSVersionInfo& v) {
  using platform::OSPlatform;
  std::string name;
  bool known = true;
  int build = v.Build;
  switch (v.Platform) {
    case OSPlatform::NT:
      if (v.Major == 4) name = "Windows NT";
      else if (v.Major == 5 && v.Minor == 0) name = "Windows 2000";
      else if (v.Major == 5 && v.Minor == 1) name = "Windows XP";
      else if (v.Major == 5 && v.Minor == 2) name = "Windows 2003";
      else if (v.Major == 6) name = "Windows 7";
      else if (v.Major == 7) name = "Windows 8";
      else if (v.Major == 10) name = "Windows 10";
      else known = false;
      break;
    case OSPlatform::Win9x: {
      build &= 0xFFFF;
      const std::string sp = Trim(v.ServicePack);
      if (v.Minor < 10) name = (sp == "B" || sp == "C") ? "Windows?" : "Windows 95";
      else if (v.Minor < 90) name = "Windows 98";
      else known = false;
      break;
    }
    case OSPlatform::Other:
      name = v.Name;
      known = !name.empty();
      break;
  }
  char buf[512];
  if (!known)
    std::snprintf(buf, sizeof buf, "%s %d.%d", "Windows?", v.Major, v.Minor);
  else if (!v.ServicePack.empty())
    std::snprintf(buf, sizeof buf, "%s %d.%d (Build %d: %s)", name.c_str(), v.Major, v.Minor, build,
                  v.ServicePack.c_str());
  else
    std::snprintf(buf, sizeof buf, "%s %d.%d (Build %d)", name.c_str(), v.Major, v.Minor, build);
  return buf;
}

namespace {

std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

}  // namespace

void TKwLogger::WriteHeader() noexcept {
  auto line = [this](const std::string& text) { log(0, text, LOG_INFO, ""); };
  try {
    const std::string rule(86, '=');
    line("");
    line(rule);
    line("START OF LOG");
    line(rule);
    line("");
    line("LogLevel = " + std::to_string(LogLevel()));
    line("");
    try {
      const std::string language = platform::DefaultLanguageDisplayName();
      line("Language : " + (language.empty() ? std::string("[could not be determined]") : language));
      line("Locale   : " + platform::LocaleEnglishName());
      line("Computer : " + platform::ComputerName());
      line("Domain   : " + platform::DomainName());
      if (LogMachineInfo) {
        const platform::MachineDescription m = platform::DescribeMachine();
        line("CPU      : " + std::to_string(m.CpuMaker));
        line("     Processor    : " + std::to_string(m.CpuType));
        line("     Family       : " + std::to_string(m.CpuFamily));
        line("     Model        : " + std::to_string(m.CpuModel));
        line("     Step         : " + std::to_string(m.CpuStepping));
        line("     Vendor       : " + m.CpuVendor);
        line("     Manufacturer : " + m.CpuManufacturer);
        line("     Name         : " + m.CpuName);
        line("BIOS     : " + m.BiosName);
        line("     Copyright    : " + m.BiosCopyright);
        line("     Extended     : " + m.BiosExtended);
        line("     Date         : " + FormatDateTime("mm/dd/yyyy hh:nn:ss", m.BiosDate));
        line("Windows  : " + m.ProductName);
        line("     Service pack : " + (m.ServicePackNumber.empty() ? std::string() : "SP" + m.ServicePackNumber));
        line("     Owner        : " + m.RegisteredOwner);
        line("     Registered to: " + m.RegisteredOrganization);
        if (m.MacAddressesRead) {
          line("MAC addresses:");
          for (const auto& mac : m.MacAddresses) line("     " + mac);
        }
        for (const auto& d : m.Drives) {
          const bool fixed = d.Type == "Fixed";
          line(std::string(1, AsciiLower(d.Letter)) + "    :");
          line("     Owner        : " + m.RegisteredOwner);
          line("     Type         :" + d.Type);
          line("     VolumeInfo   :" + d.VolumeName);
          line("     SerialNo     :" + Hex8(d.SerialNo));
          line(std::string("     ReadWrite    :") + (!d.MediumPresent ? "n/a" : d.ReadOnly ? "R/O" : "R/W"));
          line("     DriveSize    :" + std::to_string(fixed ? d.Size : 0));
          line("     DriveFree    :" + std::to_string(fixed ? d.Free : 0));
        }
      }
    } catch (...) {
      line("*** full system information could not be obtained ***");
    }
    line("");
    line(OperatingSystemLine(platform::OSVersion()));
  } catch (...) {
  }
}

void TKwLogger::StartLogging() noexcept {
  {
    std::lock_guard lk(FStateCS);
    if (FStarted.load()) return;
    try {
      if (LogDir == DefaultLogDirText() || LogDir.empty()) {
        if (ExeDir.empty()) InitExeDir();
        LogDir = IncludeBackslash(ExeDir) + DefaultLogDirText();
      }
      const std::string dir = LogDir;
      if (!TraceLogDir.empty()) {
        try {
          if (std::FILE* f = OpenFile(JoinPath({TraceLogDir, "orvexlogger.log"}), "wb")) {
            const std::string text = platform::Utf8ToAnsi("LogDir = \"" + dir + "\"") + "\r\n";
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
          }
        } catch (...) {
        }
      }
      std::error_code ec;
      if (!fs::exists(ToFsPath(dir), ec)) fs::create_directory(ToFsPath(dir), ec);
      FLogOutput = std::make_unique<THandleLogOutput>(FModuleName, FIncludeTime, dir);
      FLogThread->FQueueLimit.store(QueueLimit());
      FLogThread->FFlushLimit.store(FlushLimit());
      FLogThread->Start(FLogOutput.get(), dir, FModuleName);
      FStarted.store(true, std::memory_order_release);
      LoggerList.Add(this);
    } catch (...) {
      return;
    }
  }
  WriteHeader();
}

void TKwLogger::EndLogging() noexcept {
  try {
    std::lock_guard lk(FStateCS);
    FStarted.store(false, std::memory_order_release);
    FLogThread->Stop();  // returns once the writer has finished with the output
    FLogOutput.reset();
  } catch (...) {
  }
  LoggerList.Remove(this);
}

void TKwLogger::PurgeLogFiles() noexcept {
  try {
    std::lock_guard lk(FStateCS);
    if (!FStarted.load()) return;
    try {
      FLogThread->PurgeOldFiles();
    } catch (const std::exception& e) {
      log(0, "Purging old log files failed: " + ErrorText(e), LOG_ERROR, "PurgeLogFiles");
    }
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------------
// Unit routines

void StartGlobalLogging(const std::string& AModuleName, bool AIncludeTime) noexcept {
  try {
    if (!GlobalLogger) GlobalLogger = new TKwLogger(AModuleName, AIncludeTime);
    GlobalLogger->StartLogging();
  } catch (...) {
  }
}

void EndGlobalLogging() noexcept {
  try {
    if (TKwLogger* L = GlobalLogger) {
      L->EndLogging();
      GlobalLogger = nullptr;
      delete L;
    }
  } catch (...) {
  }
}

void SetGlobalLogLevel(int ALevel) noexcept {
  DefaultLogLevel.store(ALevel);
  if (TKwLogger* L = GlobalLogger) L->SetLogLevel(ALevel);
}

int GetGlobalLogLevel() noexcept {
  TKwLogger* L = GlobalLogger;
  return L ? L->LogLevel() : -1;
}

void SetGlobalLoggingEnabled(bool AValue) noexcept {
  DefaultLoggingEnabled.store(AValue);
  if (TKwLogger* L = GlobalLogger) L->SetLoggingEnabled(AValue);
}

void SetProgramArguments(int argc, char** argv) {
  auto& args = ArgStore();
  args.clear();
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
}

const std::vector<std::string>& ProgramArguments() { return ArgStore(); }

std::string GetCmdLineSwitchValue(const std::string& ASwitch, const std::string& ASwitchChars, bool AIgnoreCase) {
  for (const std::string& arg : ProgramArguments()) {
    if (arg.empty()) continue;
    if (!ASwitchChars.empty() && ASwitchChars.find(arg[0]) == std::string::npos) continue;
    const size_t colon = arg.find(':', 1);
    const size_t equals = arg.find('=', 1);
    const size_t sep = std::min(colon, equals);
    if (sep == std::string::npos || sep + 1 == arg.size()) continue;
    const std::string_view name = std::string_view(arg).substr(1, sep - 1);
    if (AIgnoreCase ? SameText(name, ASwitch) : name == ASwitch) return arg.substr(sep + 1);
  }
  return {};
}

void ReadLogSwitches() {
  std::string value = Trim(GetCmdLineSwitchValue("loglevel", "-/", true));
  if (!value.empty()) {
    int level = 0;
    if (!TextToInt(value, level)) level = GetGlobalLogLevel();
    SetGlobalLogLevel(level);
    SetGlobalLoggingEnabled(DefaultLogLevel.load() != 0);
  }
  value = Trim(GetCmdLineSwitchValue("logmachine", "-/", true));
  if (!value.empty()) {
    LogMachineInfo = value[0] == '1' || value[0] == 'T' || value[0] == 'Y';
    SetGlobalLoggingEnabled(DefaultLoggingEnabled.load() || LogMachineInfo);
  }
  value = Trim(GetCmdLineSwitchValue("tracelogdir", "-/", true));
  if (!value.empty()) TraceLogDir = value;
}

void InitLoggingUnit(int argc, char** argv) {
  SetProgramArguments(argc, argv);
  ReadLogSwitches();
}

void FinalizeLoggingUnit() noexcept {
  while (TKwLogger* L = LoggerList.Last()) {
    try {
      if (L->LoggingStarted())
        L->EndLogging();
      LoggerList.Remove(L);
      if (L == GlobalLogger) GlobalLogger = nullptr;
      delete L;
    } catch (...) {
      LoggerList.Remove(L);
    }
  }
  LogDir.clear();
  TraceLogDir.clear();
}

}  // namespace tavrio
