// The connector engine: the idle and process timers, the run cycle, the scheduler, the
// inventory scan, the on-hand batch files and their transmission. Everything runs on the
// thread of the io_context given at creation; only FClosing and FAbort may be set from
// another thread (a stop request).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio.hpp>

#include "service/uKwTimer.h"
#include "shared/uKwDateTime.h"
#include "shared/uKwStringList.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioRunHistory.h"
#include "transfer/uKwFTPClient.h"

namespace tavrio {

class TAnsiTextStream;
class TTavrioDataset;

// Set by the first database check that succeeds, cleared only by Disable.
extern bool DatabaseReady;

// What one run did with one client ID (reported by the "once" command).
struct TBatchOutcome {
  std::string ClientID;
  std::string FileName;  // the batch file's name, when one was written
  int Processed = 0, Skipped = 0, Zero = 0;
  int Rejected = 0;           // rows with a UPC that could not be written (bad UPC or quantity)
  bool Written = false;       // the batch file was written completely and replaced the last one
  bool Transmitted = false;   // uploaded, or uploads are off
  bool UploadsOff = false;
  std::string Problem;        // why the batch was not written or not sent
  // For the run history.
  std::string Stores;         // "subsidiary:store[,store]"
  TDateTime Started = 0, Finished = 0;  // local time
  int64_t FileSize = -1;      // bytes written, -1 when no file was written
  bool Recorded = false;      // its history record has been appended
};

// The result of one scheduling, computed from the settings and "now".
struct TScheduleResult {
  uint32_t Interval = 0;     // milliseconds until the next run
  TDateTime NextRun = 0;
  bool ImmediateRun = false;
  bool InvalidType = false;        // scanscheduling was neither 0 nor 1 (scheduled by interval)
  bool IntervalDefaulted = false;  // scaninterval below one minute: the 10-minute default used
  bool AfterSleepPeriod = false;   // the next run was moved to the end of the sleep period
  bool NoTimesConfigured = false;  // configured times, none set: 24 hours
  TDateTime Target = 0;            // configured times: the day count plus time of the slot found
};

inline constexpr int32_t DefaultScanInterval = 600000;

// The scheduling rules without side effects (except consuming AOracleDelay in interval
// mode): immediate run, interval with the sleep period, configured times of the week.
TScheduleResult ComputeSchedule(const TTavrioSettings& S, TDateTime ANow, int32_t& AOracleDelay);

class TdlgConnectorLogic {
 public:
  // FormCreate: versions, InitService (folders, settings, log, first schedule). Raises
  // when InitService fails.
  explicit TdlgConnectorLogic(asio::io_context& AIO);
  virtual ~TdlgConnectorLogic();
  TdlgConnectorLogic(const TdlgConnectorLogic&) = delete;
  TdlgConnectorLogic& operator=(const TdlgConnectorLogic&) = delete;

  // --- fields ---
  int FSbsNo = 0;
  int FStoreNo = 0;
  std::string FBackupPath;
  std::string FBatchPath;
  bool FProcessing = false;
  std::atomic<bool> FClosing{false};
  bool FIdling = false;
  TDateTime FNextRun = 0;
  int FRowsToProcess = 0;
  int FCurrentRow = 0;
  TStringList* FCurrent = nullptr;  // the row being scanned (owned by its dataset)
  std::atomic<bool> FAbort{false};
  std::string FTitle;
  std::unique_ptr<std::recursive_mutex> FTransmitCS;
  std::string FCommand;
  std::string FRProSchemaVersion;
  std::string FRProBuildNumber;
  bool FEnabled = false;

  // --- components ---
  std::string lblVersion;  // "Version: " + AppShortVersion
  std::string lblBuild;    // "Build: " + AppVersion
  TTimer tmProcess;
  TTimer tmIdle;
  TKwFTPClient IdFTP1;

  // --- methods ---
  void Enable();
  void Disable();
  // A stop request from any thread (a signal watcher, the service manager's thread): sets
  // FClosing at once, so every wait and transfer of the engine ends within a second.
  // Enable keeps it set. The host still runs Disable on the engine's thread.
  void RequestStop() noexcept;
  // Sleeps AMilliseconds in short slices; false when FClosing ended the pause early.
  bool PauseUnlessClosing(int64_t AMilliseconds);
  void CloseStream(std::unique_ptr<TAnsiTextStream>& AStream);
  void InitService();
  bool InitDatabase();
  std::string OpenStream(const std::string& AClientID, std::unique_ptr<TAnsiTextStream>& AStream);
  void PruneBackups(const std::string& ABackupPath);
  // AProcessed counts the lines written, ARejected the rows with a UPC whose line was not
  // written (a UPC that is not a text or cannot stand in the file, a quantity that is not
  // a number).
  void ReadInOHQuantities(int ASbsNo, TTavrioDataset& AInvQry, TAnsiTextStream& AStream, int& AProcessed,
                          int& ASkipped, int& AZero, int& ARejected);
  // A batch is written under its temporary name (BatchTempPath) and only a complete one
  // replaces the batch file: CommitBatchfile closes it, puts it in place in one step and
  // reopens AStream on it for reading; DiscardBatchfile drops an incomplete one, leaving
  // the last complete batch where it was.
  void CommitBatchfile(const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream);
  void DiscardBatchfile(const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream);
  void RenameBatchfile(const std::string& APath, const std::string& ABackupPath);
  void ScanInventory();
  void SetTimerInterval();
  void StopEvent() { FAbort = true; }
  void TransmitBatch(const std::string& AClientID, const std::string& AEmail, const std::string& APath,
                     std::unique_ptr<TAnsiTextStream>& AStream);

  // --- event handlers ---
  void tmProcessTimer();
  void tmIdleTimer();
  void optLogsClick();
  // False when the request was not taken (a run in progress or the engine not enabled).
  bool optRunImmediatelyClick();
  void optExitClick();
  void CheckLastSuccessfulRun();

  // --- rules of the batch file (exposed for tests) ---
  // The client ID's characters that may stand in a file name, plus ".csv"; empty when none.
  static std::string BatchFileName(const std::string& AClientID);
  // A quantity text as a number; missing, unreadable or non-finite texts count as 0.
  static double ReadQuantity(const std::string& AText);
  // False for a quantity text that is present but not a finite number (a missing value
  // or a JSON null reads as 0 and is fine).
  static bool IsQuantityText(const std::string& AText);
  // Where the batch for APath is written until it is complete: ".<name>.part" beside it.
  static std::string BatchTempPath(const std::string& APath);
  // upcpadlength when within 0..64, else 12.
  static int32_t UsablePadLength(int32_t AValue);
  // quantity - (so + to), never below 0.
  static double AvailableQuantity(double AQuantity, double ASoOrdered, double AToOutgoing);
  // A whole number, halves rounded away from zero (2.5 gives 3), no separators.
  static std::string FormatQuantity(double AValue);
  // "K12-20240507-201250.csv" for "...K12.csv" at that time.
  static std::string ArchiveFileName(const std::string& AFileName, TDateTime ATime);
  // Items of ClientIDList grouped by client ID: name = client ID, value = "sbs:store[,store]".
  static TStringList GroupClientIDs(const TStringList& AClientIDList);

  // --- host options and results ---
  // Skip the start-up pauses (the uptime settle pause of Enable and the console pause).
  bool SkipSettlePauses = false;
  // How many times Enable waits for a missing settings file; -1 without limit.
  int ConfigWaitLimit = -1;
  // Shows a message to the user (console: standard output).
  std::function<void(const std::string&)> OnMessage;
  // Asked to end the program (console Exit).
  std::function<void()> OnExitRequest;
  // Per client ID outcome of the last scan, in grouping order.
  std::vector<TBatchOutcome> Outcomes;
  // What starts the next run: set by the scheduler (scheduled or immediate); the host's
  // "once" sets Once before it calls the run handler.
  TRunTrigger NextRunTrigger = TRunTrigger::Scheduled;
  // The last run's state: it got as far as the scan with a Prism session.
  bool LastRunScanned = false;
  std::string LastRunProblem;

  asio::io_context& IO() { return FIO; }
  // Dispatch what is pending on the engine's thread ("process messages").
  void ProcessMessages();

 protected:
  // Routes of TransmitBatch; both report success through their result and never raise
  // for a failed transfer. AStep is the routine's step text.
  bool SendFTP(const std::string& APath, TAnsiTextStream& AStream, std::string& AStep);
  bool SendSFTP(const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream, std::string& AStep);
  // The e-mail route (useemailtouploadfiles), beside the FTP or SFTP route: the batch file
  // as an attachment to uploademailaddr. A failure is logged at level 0; never raises
  // for a refused message.
  bool SendEmail(const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream, std::string& AStep);

 private:
  void WaitWhile(const bool& AFlag);
  // Waits 10 seconds and ends the process with status 1 for the service manager to start
  // it again; returns only when a stop request cut the wait short.
  void RestartExit();
  void Notify(const std::function<void(class TSupportNotifier&)>& ACall) noexcept;
  TBatchOutcome* OutcomeFor(const std::string& AClientID);
  // Appends the history record of a finished batch (once per outcome).
  void RecordBatch(TBatchOutcome& AOutcome);
  // At the end of a run: records the batches not recorded yet; a run skipped before its
  // scan records a failure for every configured client ID.
  void RecordRun();
  void WireFTPEvents();

  asio::io_context& FIO;
  int32_t FWarnedInterval = -1;  // scaninterval for which the "below a minute" warning was logged
  int64_t FWarnedPadLength = INT64_MIN;  // upcpadlength for which the "out of range" warning was logged
  bool FLastTransmitOK = false;
  std::unique_ptr<TRunHistoryWriter> FHistory;
  TRunTrigger FRunTrigger = TRunTrigger::Scheduled;  // of the run in progress
  TDateTime FRunStart = 0;
  std::atomic<bool> FStopRequested{false};
  TDateTime FLastStaleAlert = 0;  // when the last stale-upload alert went out
  int64_t FLastTransmitBytes = 0;  // size of the batch file of the last TransmitBatch
};

}  // namespace tavrio
