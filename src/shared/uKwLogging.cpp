// The logger, the list of live loggers and the unit routines over the global logger.
// The writer thread is in uKwLogThread, the file output in uKwLogOutput, the header in
// uKwLogHeader and the switches in uKwLogSwitches.
#include "uKwLogging.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "uKwExceptions.h"
#include "uKwLogOutput.h"
#include "uKwLogThread.h"
#include "uKwNonVisualUtils.h"
#include "uKwStringList.h"

namespace tavrio {

namespace fs = std::filesystem;

namespace {

// Built once on first call; StartLogging compares LogDir with it to tell the unchanged default
// from a folder the program set.
const std::string& DefaultLogDirText() {
  static const std::string text = std::string("logs") + platform::PathDelim;
  return text;
}

// The area column: the first AreaWidth characters (UTF-8 sequences counted as one),
// padded with blanks to exactly AreaWidth.
void AppendArea(std::string& out, std::string_view area) {
  // Bytes of the form 10xxxxxx are UTF-8 continuation bytes, so only lead bytes count as
  // characters. The loop stops at the lead byte of character width+1, which keeps each multibyte
  // character whole. Example with width 50: "Main" gives cut 4 and chars 4, then 46 blanks; 60
  // ASCII characters stop at cut 50 with no padding.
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

// Owns the global logger and the global loggers already ended (see TGlobalLoggerHandle).
// The lock guards the pointers only: starting and ending happen outside it.
struct TGlobalLoggers {
  std::mutex CS;
  std::unique_ptr<TKwLogger> Current;
  // Global loggers already ended, kept alive until FinalizeLoggingUnit frees them.
  std::vector<std::unique_ptr<TKwLogger>> Ended;
};

// Function-local static, so it is constructed on first use rather than in global initialisation
// order.
TGlobalLoggers& GlobalLoggers() {
  static TGlobalLoggers owner;
  return owner;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Unit settings

std::string LogDir = DefaultLogDirText();
std::string TraceLogDir;
bool LogMachineInfo = false;
std::atomic<int> DefaultLogLevel{1};
std::atomic<bool> DefaultLoggingEnabled{true};
// Also sizes DoLog's reserve and sets the width of the area column in every entry.
int AreaWidth = 50;
int DefaultQueueLimit = 100000;
int DefaultFlushLimit = 100;
int LogFilesToKeep = 30;
TGlobalLoggerHandle GlobalLogger;
TLoggerList LoggerList;

// ---------------------------------------------------------------------------------
// Logger list

void TLoggerList::Add(TKwLogger* ALogger) {
  // Duplicates are ignored, because both the constructor and StartLogging add the logger.
  std::lock_guard lk(FCS);
  if (std::find(FItems.begin(), FItems.end(), ALogger) == FItems.end()) FItems.push_back(ALogger);
}

void TLoggerList::Remove(TKwLogger* ALogger) {
  std::lock_guard lk(FCS);
  // Erase-remove drops every occurrence; removing a pointer that is not listed does nothing.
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

// FinalizeLoggingUnit drains the list from the end through this.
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
  // Without AIncludeTime, FStartTime stays 0.
  if (AIncludeTime) FStartTime = Now();
  LoggerList.Add(this);
}

TKwLogger::~TKwLogger() {
  // GlobalLogger.Clear only resets the handle when it still points at this logger.
  if (LoggingStarted()) EndLogging();
  LoggerList.Remove(this);
  GlobalLogger.Clear(this);
}

void TKwLogger::DoLog(std::string_view AMsg, const char* AType, std::string_view AArea) noexcept {
  // Lines logged before StartLogging or after EndLogging cleared the flag are dropped here. The
  // acquire load pairs with the release stores in those methods.
  if (!FStarted.load(std::memory_order_acquire)) return;
  try {
    const std::string_view type = AType ? std::string_view(AType) : std::string_view();
    std::string entry;
    // An estimate: the type, '|', the padded area, half the area's size again as room for
    // multibyte bytes, and "| ". Example entry: " INFO    |Main" plus 46 blanks, then "| text".
    entry.reserve(type.size() + 1 + static_cast<size_t>(std::max(AreaWidth, 0)) + AArea.size() / 2 + 2 +
                  AMsg.size());
    entry.append(type);
    entry.push_back('|');
    AppendArea(entry, AArea);
    entry.append("| ");
    entry.append(AMsg);
    // The result is ignored, so a line refused because the writer is stopping is lost silently.
    // Enqueue may block while the queue is full.
    FLogThread->Enqueue(std::move(entry));
  } catch (...) {
  }
}

void TKwLogger::DoLogMarker(const char* AText, const char* AType, std::string_view AArea,
                            std::string_view AProcID) noexcept {
  try {
    // Without a procedure id the marker is just "BEGIN" or "END"; with one it becomes "[id]
    // BEGIN".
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
  // Checked before any text is built, so filtered calls allocate nothing; log() checks the level
  // again.
  if (ALevel > LogLevel()) return;
  try {
    std::string text(AValueName);
    // Pads the name with dots to ADots characters. For example, "Count" with ADots 10 becomes
    // "Count....." followed by the value.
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
    // The temporary string from to_string lives until the end of the full expression, so the view
    // stays valid through the call.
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
    // snprintf returns a negative value on an encoding error. Otherwise it returns the length it
    // would have written, which can exceed the buffer, hence the clamp to 511 below.
    if (n < 0) return;
    logvalue(ALevel, AValueName, std::string_view(buf, std::min(static_cast<size_t>(n), sizeof buf - 1)), ADots,
             AType, AArea);
  } catch (...) {
  }
}

void TKwLogger::logvalue(int ALevel, std::string_view AValueName, bool AValue, int ADots, const char* AType,
                         std::string_view AArea) noexcept {
  // No level test is needed here, because the text overload makes it.
  logvalue(ALevel, AValueName, std::string_view(AValue ? "True" : "False"), ADots, AType, AArea);
}

void TKwLogger::logvalue(int ALevel, std::string_view AValueName, const TStringList* AValue, int ADots,
                         const char* AType, std::string_view AArea) noexcept {
  if (ALevel > LogLevel()) return;
  try {
    // A null list logs "NIL" and an empty one "[empty]". Otherwise each item gets its own "[i]
    // item" line, indented by ADots blanks, and AValueName is not printed.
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
  // Exceptions are logged at level 0, so only a negative log level filters them out.
  if (0 > LogLevel()) return;
  try {
    std::string text;
    if (!AProcID.empty()) text.append("[").append(AProcID).append("] ");
    text.append(ExceptionClassName(E));
    // E.what() is added only together with a method name; without one the line holds just the
    // class name.
    if (!AMethod.empty()) text.append(" in ").append(AMethod).append(": ").append(E.what());
    log(0, text, LOG_ERROR, "");
  } catch (...) {
  }
}

void TKwLogger::SetLogLevel(int Value) noexcept {
  FLogLevel.store(Value, std::memory_order_relaxed);
  // The announcement goes out at level 0, so it passes the new filter for any positive level,
  // while a negative level filters it out.
  if (Value != 0) {
    try {
      log(0, "LogLevel set to " + std::to_string(Value), LOG_INFO, "");
    } catch (...) {
    }
  }
}

// The logger's copy is applied at the next StartLogging; the writer's copy takes effect on a
// running writer at once.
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
  // EndLogging may reset the output concurrently; the lock keeps the pointer valid while FileName
  // is read.
  std::lock_guard lk(FStateCS);
  return FLogOutput ? FLogOutput->FileName() : std::string();
}

std::string TKwLogger::LastError() const { return LoggingStarted() ? FLogThread->LastError() : std::string(); }

TLogThread* TKwLogger::Thread() const { return LoggingStarted() ? FLogThread.get() : nullptr; }

void TKwLogger::StartLogging() noexcept {
  {
    // FLifeCS serialises this with EndLogging; a second start while running returns at once.
    std::lock_guard life(FLifeCS);
    if (FStarted.load()) return;
    try {
      // Rewrites the global LogDir to an absolute folder beside the executable, so later loggers
      // see that path.
      if (LogDir == DefaultLogDirText() || LogDir.empty()) {
        if (ExeDir.empty()) InitExeDir();
        LogDir = IncludeBackslash(ExeDir) + DefaultLogDirText();
      }
      // A local copy pins this logger to the folder it started with, even if LogDir changes later.
      const std::string dir = LogDir;
      if (!TraceLogDir.empty()) {
        try {
          // "wb" overwrites the trace file on each start. Any failure to record the folder is
          // ignored.
          if (std::FILE* f = OpenLogFile(JoinPath({TraceLogDir, "orvexlogger.log"}), "wb")) {
            const std::string text = platform::Utf8ToAnsi("LogDir = \"" + dir + "\"") + "\r\n";
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
          }
        } catch (...) {
        }
      }
      std::error_code ec;
      // Errors are kept in ec rather than thrown. Only the last folder level is created, and a
      // failure then surfaces when the writer cannot open its file.
      if (!fs::exists(LogFsPath(dir), ec)) fs::create_directory(LogFsPath(dir), ec);
      auto output = std::make_unique<THandleLogOutput>(FModuleName, FIncludeTime, dir);
      // The raw pointer goes to the writer before ownership moves into FLogOutput; the writer
      // never owns it.
      TLogOutput* writerOutput = output.get();
      {
        std::lock_guard lk(FStateCS);
        FLogOutput = std::move(output);
      }
      // The limits are copied before Start, because Start leaves FQueueLimit and FFlushLimit as
      // they are.
      FLogThread->FQueueLimit.store(QueueLimit());
      FLogThread->FFlushLimit.store(FlushLimit());
      FLogThread->Start(writerOutput, dir, FModuleName);
      // Set only after the writer thread exists, so DoLog cannot enqueue into a stopped queue that
      // Start would clear.
      FStarted.store(true, std::memory_order_release);
      // Added again because EndLogging removes the logger from the list.
      LoggerList.Add(this);
    } catch (...) {
      return;
    }
  }
  // Runs after FLifeCS is released and FStarted is set, so the header lines pass DoLog's started
  // test.
  WriteHeader();
}

void TKwLogger::EndLogging() noexcept {
  try {
    std::lock_guard life(FLifeCS);
    // Cleared first, so new log calls return before Stop; lines already inside Enqueue are refused
    // through FAccepting.
    FStarted.store(false, std::memory_order_release);
    FLogThread->Stop();  // returns once the writer has finished with the output
    std::unique_ptr<TLogOutput> output;
    {
      std::lock_guard lk(FStateCS);
      // Moved out under FStateCS so OutputPath sees null from here on.
      output = std::move(FLogOutput);
    }
    output.reset();  // closes the file, outside the state lock
  } catch (...) {
  }
  LoggerList.Remove(this);
}

void TKwLogger::PurgeLogFiles() noexcept {
  try {
    if (!FStarted.load()) return;
    try {
      // PurgeOldFiles only try-locks, so it returns at once while the writer itself is purging.
      FLogThread->PurgeOldFiles();
    } catch (const std::exception& e) {
      log(0, "Purging old log files failed: " + LogErrorText(e), LOG_ERROR, "PurgeLogFiles");
    }
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------------
// Unit routines

void StartGlobalLogging(const std::string& AModuleName, bool AIncludeTime) noexcept {
  try {
    TGlobalLoggers& owner = GlobalLoggers();
    TKwLogger* logger = nullptr;
    {
      std::lock_guard lk(owner.CS);
      // Only the first call creates the logger; later calls reuse it and ignore their module name
      // and time flag.
      if (!owner.Current) {
        owner.Current = std::make_unique<TKwLogger>(AModuleName, AIncludeTime);
        GlobalLogger.Set(owner.Current.get());
      }
      logger = owner.Current.get();
    }
    // StartLogging runs outside owner.CS; on an already started logger it returns at once.
    logger->StartLogging();
  } catch (...) {
  }
}

void EndGlobalLogging() noexcept {
  TGlobalLoggers& owner = GlobalLoggers();
  std::unique_ptr<TKwLogger> ended;
  {
    std::lock_guard lk(owner.CS);
    ended = std::move(owner.Current);
    // Cleared under owner.CS, so no new caller can obtain the logger from here on, while callers
    // already holding it keep a live object.
    GlobalLogger.Clear(ended.get());
  }
  if (!ended) return;
  // EndLogging joins the writer thread, so it runs outside owner.CS.
  ended->EndLogging();
  // Kept, not freed: another thread may have read the handle a moment ago.
  try {
    std::lock_guard lk(owner.CS);
    owner.Ended.push_back(std::move(ended));
  } catch (...) {
    (void)ended.release();  // no room to keep it: better lost than freed under a caller
  }
}

void SetGlobalLogLevel(int ALevel) noexcept {
  // The default is updated too, so loggers created later start at this level.
  DefaultLogLevel.store(ALevel);
  if (TKwLogger* L = GlobalLogger) L->SetLogLevel(ALevel);
}

int GetGlobalLogLevel() noexcept {
  TKwLogger* L = GlobalLogger;
  // -1 means there is no global logger.
  return L ? L->LogLevel() : -1;
}

void SetGlobalLoggingEnabled(bool AValue) noexcept {
  DefaultLoggingEnabled.store(AValue);
  if (TKwLogger* L = GlobalLogger) L->SetLoggingEnabled(AValue);
}

void FinalizeLoggingUnit() noexcept {
  // Order matters: end the global logger, free the kept ones, then end and free whatever the list
  // still holds.
  EndGlobalLogging();
  {
    TGlobalLoggers& owner = GlobalLoggers();
    std::vector<std::unique_ptr<TKwLogger>> ended;
    {
      std::lock_guard lk(owner.CS);
      ended.swap(owner.Ended);
    }
    ended.clear();  // every thread that logs has ended by now
  }
  // Each pass removes L, even when ending it throws, so the loop cannot spin on the same logger
  // and stops when the list is empty.
  while (TKwLogger* L = LoggerList.Last()) {
    try {
      if (L->LoggingStarted())
        L->EndLogging();
      LoggerList.Remove(L);
      delete L;
    } catch (...) {
      LoggerList.Remove(L);
    }
  }
  // With LogDir empty, a later StartLogging falls back to the executable's folder.
  LogDir.clear();
  TraceLogDir.clear();
}

}  // namespace tavrio
