// Logging to one file per module and day. Callers format and enqueue; one writer
// thread per logger stamps, writes, rolls over at midnight and purges old files.
// A log call never raises.
#pragma once
#include <atomic>
#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "uKwDateTime.h"

namespace tavrio {
namespace platform {
struct OSVersionInfo;
}

class TStringList;
class TKwLogger;

// Type tags, nine characters each.
inline constexpr const char* LOG_INFO = " INFO    ";
inline constexpr const char* LOG_WARNING = " WARNING ";
inline constexpr const char* LOG_ERROR = " ERROR   ";
inline constexpr const char* LOG_DEBUG = " DEBUG   ";
inline constexpr const char* LOG_ENTER = " >> ENTER";
inline constexpr const char* LOG_EXIT = " << EXIT ";

// Unit settings (program-wide). Set them before loggers start; a started logger keeps
// the folder it was started with.
extern std::string LogDir;            // initially "logs" + separator
extern std::string TraceLogDir;
extern bool LogMachineInfo;
extern std::atomic<int> DefaultLogLevel;  // 1
extern std::atomic<bool> DefaultLoggingEnabled;  // true
extern int AreaWidth;                 // 50
extern int DefaultQueueLimit;         // 100000
extern int DefaultFlushLimit;         // 100
extern int LogFilesToKeep;            // 30

// The program-wide logger as callers reach it: an atomic handle, read without a lock.
// The unit owns the logger behind it; an ended global logger stays alive until
// FinalizeLoggingUnit, so a thread that read the handle just before EndGlobalLogging
// still calls a live object (which drops the line).
class TGlobalLoggerHandle {
 public:
  TKwLogger* get() const noexcept { return FLogger.load(std::memory_order_acquire); }
  operator TKwLogger*() const noexcept { return get(); }
  TKwLogger* operator->() const noexcept { return get(); }
  // The unit's own: set by StartGlobalLogging, cleared by EndGlobalLogging.
  void Set(TKwLogger* ALogger) noexcept { FLogger.store(ALogger, std::memory_order_release); }
  // Clears the handle when it is ALogger.
  void Clear(TKwLogger* ALogger) noexcept { FLogger.compare_exchange_strong(ALogger, nullptr); }

 private:
  std::atomic<TKwLogger*> FLogger{nullptr};
};
extern TGlobalLoggerHandle GlobalLogger;

// The writer (uKwLogThread.h) and the file output (uKwLogOutput.h).
class TLogThread;
class TLogOutput;

class TKwLogger {
 public:
  TKwLogger(const std::string& AModuleName, bool AIncludeTime);
  virtual ~TKwLogger();
  TKwLogger(const TKwLogger&) = delete;
  TKwLogger& operator=(const TKwLogger&) = delete;

  // The level test is inline so a filtered call costs one comparison.
  void log(int ALevel, std::string_view AMsg, const char* AType, std::string_view AArea) noexcept {
    if (ALevel > FLogLevel.load(std::memory_order_relaxed)) return;
    DoLog(AMsg, AType, AArea);
  }
  void logenter(int ALevel, std::string_view AArea, std::string_view AProcID = {}) noexcept {
    if (ALevel > FLogLevel.load(std::memory_order_relaxed)) return;
    DoLogMarker("BEGIN", LOG_ENTER, AArea, AProcID);
  }
  void logexit(int ALevel, std::string_view AArea, std::string_view AProcID = {}) noexcept {
    if (ALevel > FLogLevel.load(std::memory_order_relaxed)) return;
    DoLogMarker("END", LOG_EXIT, AArea, AProcID);
  }

  // The five value kinds: text, 64-bit integer, double, boolean, string list. The
  // const char* and other-integer forms only route literals and ints to the right one.
  void logvalue(int ALevel, std::string_view AValueName, std::string_view AValue, int ADots,
                const char* AType, std::string_view AArea) noexcept;
  void logvalue(int ALevel, std::string_view AValueName, const std::string& AValue, int ADots,
                const char* AType, std::string_view AArea) noexcept {
    logvalue(ALevel, AValueName, std::string_view(AValue), ADots, AType, AArea);
  }
  void logvalue(int ALevel, std::string_view AValueName, const char* AValue, int ADots, const char* AType,
                std::string_view AArea) noexcept {
    logvalue(ALevel, AValueName, std::string_view(AValue ? AValue : ""), ADots, AType, AArea);
  }
  void logvalue(int ALevel, std::string_view AValueName, int64_t AValue, int ADots, const char* AType,
                std::string_view AArea) noexcept;
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, int64_t> && !std::same_as<T, char>)
  void logvalue(int ALevel, std::string_view AValueName, T AValue, int ADots, const char* AType,
                std::string_view AArea) noexcept {
    logvalue(ALevel, AValueName, static_cast<int64_t>(AValue), ADots, AType, AArea);
  }
  void logvalue(int ALevel, std::string_view AValueName, double AValue, int ADots, const char* AType,
                std::string_view AArea) noexcept;
  void logvalue(int ALevel, std::string_view AValueName, bool AValue, int ADots, const char* AType,
                std::string_view AArea) noexcept;
  void logvalue(int ALevel, std::string_view AValueName, const TStringList* AValue, int ADots,
                const char* AType, std::string_view AArea) noexcept;

  void info(int ALevel, std::string_view AMsg, std::string_view AArea) noexcept {
    log(ALevel, AMsg, LOG_INFO, AArea);
  }
  void warn(int ALevel, std::string_view AMsg, std::string_view AArea) noexcept {
    log(ALevel, AMsg, LOG_WARNING, AArea);
  }
  void err(std::string_view AMsg, std::string_view AMethod) noexcept { log(0, AMsg, LOG_ERROR, AMethod); }
  void dbg(std::string_view AMsg, std::string_view AMethod) noexcept {
    if (FLoggingEnabled.load(std::memory_order_relaxed)) log(9, AMsg, LOG_DEBUG, AMethod);
  }
  void exc(const std::exception& E, std::string_view AMethod, std::string_view AProcID = {}) noexcept;

  void StartLogging() noexcept;
  void EndLogging() noexcept;
  void PurgeLogFiles() noexcept;

  const std::string& ModuleName() const { return FModuleName; }
  bool IncludeTime() const { return FIncludeTime; }
  TDateTime StartTime() const { return FStartTime; }
  int LogLevel() const { return FLogLevel.load(std::memory_order_relaxed); }
  // Stores the level; any level but 0 is announced by a level-0 "LogLevel set to" line.
  void SetLogLevel(int Value) noexcept;
  bool LoggingEnabled() const { return FLoggingEnabled.load(std::memory_order_relaxed); }
  void SetLoggingEnabled(bool Value) { FLoggingEnabled.store(Value, std::memory_order_relaxed); }
  bool LoggingStarted() const { return FStarted.load(std::memory_order_acquire); }
  int QueueLimit() const { return FQueueLimit.load(std::memory_order_relaxed); }
  void SetQueueLimit(int Value);
  int FlushLimit() const { return FFlushLimit.load(std::memory_order_relaxed); }
  void SetFlushLimit(int Value);
  int QueueSize() const;
  std::string OutputPath() const;
  std::string LastError() const;
  // The writer while the logger is started, else none.
  TLogThread* Thread() const;

 private:
  void DoLog(std::string_view AMsg, const char* AType, std::string_view AArea) noexcept;
  void DoLogMarker(const char* AText, const char* AType, std::string_view AArea,
                   std::string_view AProcID) noexcept;
  void WriteHeader() noexcept;

  std::string FModuleName;
  bool FIncludeTime;
  // The writer object lives as long as the logger (its thread runs only while started),
  // so a log call racing with EndLogging never touches a freed queue.
  std::unique_ptr<TLogThread> FLogThread;
  std::unique_ptr<TLogOutput> FLogOutput;  // guarded by FStateCS
  // Start and end, one at a time. Held while the writer is joined; nothing else takes it.
  std::mutex FLifeCS;
  // The output pointer only: never held across a join or file I/O.
  mutable std::mutex FStateCS;
  std::atomic<int> FLogLevel;
  std::atomic<bool> FLoggingEnabled;
  TDateTime FStartTime = 0;
  std::atomic<int> FQueueLimit;
  std::atomic<int> FFlushLimit;
  std::atomic<bool> FStarted{false};
};

// Registry of live loggers; a logger adds itself when created or started and removes
// itself when ended or destroyed.
class TLoggerList {
 public:
  TLoggerList() = default;
  void Add(TKwLogger* ALogger);
  void Remove(TKwLogger* ALogger);
  bool Contains(TKwLogger* ALogger) const;
  int Count() const;
  TKwLogger* Last() const;  // none when empty

 private:
  mutable std::mutex FCS;
  std::vector<TKwLogger*> FItems;
};
extern TLoggerList LoggerList;

// Unit routines: each does nothing when GlobalLogger does not exist.
inline void LogMsg(int ALevel, std::string_view AMsg, const char* AType, std::string_view AArea) noexcept {
  if (TKwLogger* L = GlobalLogger) L->log(ALevel, AMsg, AType, AArea);
}
inline void LogEnter(int ALevel, std::string_view AArea, std::string_view AProcID = {}) noexcept {
  if (TKwLogger* L = GlobalLogger) L->logenter(ALevel, AArea, AProcID);
}
inline void LogExit(int ALevel, std::string_view AArea, std::string_view AProcID = {}) noexcept {
  if (TKwLogger* L = GlobalLogger) L->logexit(ALevel, AArea, AProcID);
}
inline void LogInfo(int ALevel, std::string_view AMsg, std::string_view AArea) noexcept {
  if (TKwLogger* L = GlobalLogger) L->log(ALevel, AMsg, LOG_INFO, AArea);
}
inline void LogErr(std::string_view AMsg, std::string_view AMethod) noexcept {
  if (TKwLogger* L = GlobalLogger) L->err(AMsg, AMethod);
}
inline void LogDbg(std::string_view AMsg, std::string_view AMethod) noexcept {
  if (TKwLogger* L = GlobalLogger) L->dbg(AMsg, AMethod);
}
inline void LogExc(const std::exception& E, std::string_view AMethod, std::string_view AProcID = {}) noexcept {
  if (TKwLogger* L = GlobalLogger) L->exc(E, AMethod, AProcID);
}
void StartGlobalLogging(const std::string& AModuleName, bool AIncludeTime) noexcept;
void EndGlobalLogging() noexcept;
void SetGlobalLogLevel(int ALevel) noexcept;
int GetGlobalLogLevel() noexcept;
void SetGlobalLoggingEnabled(bool AValue) noexcept;

// Value of "<switch char><name><= or :><value>" among the program arguments, or empty.
std::string GetCmdLineSwitchValue(const std::string& ASwitch, const std::string& ASwitchChars, bool AIgnoreCase);

// Program arguments (without the program path) as the unit reads them; set by main()
// through InitLoggingUnit before anything logs.
void SetProgramArguments(int argc, char** argv);
const std::vector<std::string>& ProgramArguments();

// The header's operating-system line: "<name> major.minor (Build n[: service pack])",
// or "Windows? major.minor" for a Windows version the table does not know.
std::string OperatingSystemLine(const platform::OSVersionInfo& v);

// Reads the "loglevel", "logmachine" and "tracelogdir" switches.
void ReadLogSwitches();

// Unit start-up (read the three switches) and shutdown (end and free every live
// logger, clear the folders). Both programs call them from main(); the shutdown after
// every thread that logs has ended.
void InitLoggingUnit(int argc, char** argv);
void FinalizeLoggingUnit() noexcept;

}  // namespace tavrio
