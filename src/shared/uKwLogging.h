// Logging to one file per module and day. Callers format and enqueue; one writer
// thread per logger stamps, writes, rolls over at midnight and purges old files.
// A log call never raises.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uKwDateTime.h"

namespace tavrio {

class TStringList;
class TKwLogger;

// Type tags, nine characters each.
inline constexpr const char* LOG_INFO = " INFO    ";
inline constexpr const char* LOG_WARNING = " WARNING ";
inline constexpr const char* LOG_ERROR = " ERROR   ";
inline constexpr const char* LOG_DEBUG = " DEBUG   ";
inline constexpr const char* LOG_ENTER = " >> ENTER";
inline constexpr const char* LOG_EXIT = " << EXIT ";

// Unit settings (program-wide).
extern std::string LogDir;            // initially "logs" + separator
extern std::string TraceLogDir;
extern bool LogMachineInfo;
extern std::atomic<int> DefaultLogLevel;  // 1
extern std::atomic<bool> DefaultLoggingEnabled;  // true
extern int AreaWidth;                 // 50
extern int DefaultQueueLimit;         // 100000
extern int DefaultFlushLimit;         // 100
extern int LogFilesToKeep;            // 30
extern TKwLogger* GlobalLogger;

// The public surface other units use; the writer, queue and output live in the .cpp
// (see TLogThread and THandleLogOutput there).
class TLogThread;
class TLogOutput;

class TKwLogger {
 public:
  TKwLogger(const std::string& AModuleName, bool AIncludeTime);
  virtual ~TKwLogger();
  TKwLogger(const TKwLogger&) = delete;
  TKwLogger& operator=(const TKwLogger&) = delete;

  void log(int ALevel, const std::string& AMsg, const char* AType, const std::string& AArea) noexcept;
  void logenter(int ALevel, const std::string& AArea, const std::string& AProcID = "") noexcept;
  void logexit(int ALevel, const std::string& AArea, const std::string& AProcID = "") noexcept;
  void logvalue(int ALevel, const std::string& AValueName, const std::string& AValue, int ADots,
                const char* AType, const std::string& AArea) noexcept;
  void logvalue(int ALevel, const std::string& AValueName, int64_t AValue, int ADots, const char* AType,
                const std::string& AArea) noexcept;
  void logvalue(int ALevel, const std::string& AValueName, double AValue, int ADots, const char* AType,
                const std::string& AArea) noexcept;
  void logvalue(int ALevel, const std::string& AValueName, bool AValue, int ADots, const char* AType,
                const std::string& AArea) noexcept;
  void logvalue(int ALevel, const std::string& AValueName, const TStringList* AValue, int ADots,
                const char* AType, const std::string& AArea) noexcept;
  void info(int ALevel, const std::string& AMsg, const std::string& AArea) noexcept;
  void warn(int ALevel, const std::string& AMsg, const std::string& AArea) noexcept;
  void err(const std::string& AMsg, const std::string& AMethod) noexcept;
  void dbg(const std::string& AMsg, const std::string& AMethod) noexcept;
  void exc(const std::exception& E, const std::string& AMethod, const std::string& AProcID = "") noexcept;

  void StartLogging() noexcept;
  void EndLogging() noexcept;
  void PurgeLogFiles() noexcept;

  const std::string& ModuleName() const { return FModuleName; }
  bool IncludeTime() const { return FIncludeTime; }
  TDateTime StartTime() const { return FStartTime; }
  int LogLevel() const { return FLogLevel.load(std::memory_order_relaxed); }
  void SetLogLevel(int Value) noexcept;
  bool LoggingEnabled() const { return FLoggingEnabled.load(std::memory_order_relaxed); }
  void SetLoggingEnabled(bool Value) { FLoggingEnabled.store(Value, std::memory_order_relaxed); }
  bool LoggingStarted() const;
  int QueueLimit() const { return FQueueLimit; }
  void SetQueueLimit(int Value);
  int FlushLimit() const { return FFlushLimit; }
  void SetFlushLimit(int Value);
  int QueueSize() const;
  std::string OutputPath() const;
  std::string LastError() const;
  TLogThread* Thread() const { return FLogThread.get(); }

 private:
  std::string FModuleName;
  bool FIncludeTime;
  std::unique_ptr<TLogThread> FLogThread;
  std::unique_ptr<TLogOutput> FLogOutput;
  std::atomic<int> FLogLevel;
  std::atomic<bool> FLoggingEnabled;
  TDateTime FStartTime = 0;
  int FQueueLimit;
  int FFlushLimit;
  std::atomic<bool> FStarted{false};
};

// Unit routines: each does nothing when GlobalLogger does not exist.
void LogMsg(int ALevel, const std::string& AMsg, const char* AType, const std::string& AArea) noexcept;
void LogEnter(int ALevel, const std::string& AArea, const std::string& AProcID = "") noexcept;
void LogExit(int ALevel, const std::string& AArea, const std::string& AProcID = "") noexcept;
void LogInfo(int ALevel, const std::string& AMsg, const std::string& AArea) noexcept;
void LogErr(const std::string& AMsg, const std::string& AMethod) noexcept;
void LogDbg(const std::string& AMsg, const std::string& AMethod) noexcept;
void LogExc(const std::exception& E, const std::string& AMethod, const std::string& AProcID = "") noexcept;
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

// Unit start-up (create the registry of loggers, read the three switches) and shutdown
// (end every live logger, clear the folders). Both programs call them from main().
void InitLoggingUnit(int argc, char** argv);
void FinalizeLoggingUnit() noexcept;

}  // namespace tavrio
