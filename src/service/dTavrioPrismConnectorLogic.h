// The connector engine: its lifecycle (start, enable, stop), the idle and process timers
// and the run cycle that calls the units of one job each: the scheduling rules
// (uTavrioScheduleRules), the batch rules (shared/uTavrioBatchRules), the batch file
// (uTavrioBatchFile), the inventory scan (uTavrioInventoryScan), the transmission
// (uTavrioTransmission) and the run report (uTavrioRunReport). Everything runs on the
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
#include "service/uTavrioRunReport.h"
#include "service/uTavrioScheduleRules.h"
#include "service/uTavrioTransmission.h"
#include "service/uTavrioUploadRetry.h"
#include "shared/uKwDateTime.h"
#include "shared/uKwStringList.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioRunHistory.h"
#include "transfer/uKwFTPClient.h"

namespace tavrio {

class TAnsiTextStream;
class TTavrioDataset;
class TSupportNotifier;

// Set by the first database check that succeeds, cleared only by Disable.
extern bool DatabaseReady;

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
  // Kept for the name; not taken around a transfer: the engine is single-threaded, and
  // a lock held for a network transfer would only hold up whoever else took it.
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
  // Sends the batch over every route in use (uTavrioTransmission) and records
  // lastsuccessfulupload when every one took it. Raises what is not a route's failure.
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

  // The failed uploads waiting for their retry (from Enable on; null before).
  const TUploadRetry* UploadRetry() const { return FRetry.get(); }

  asio::io_context& IO() { return FIO; }
  // Dispatch what is pending on the engine's thread ("process messages").
  void ProcessMessages();

 private:
  void WaitWhile(const bool& AFlag);
  // Waits 10 seconds and ends the process with status 1 for the service manager to start
  // it again; returns only when a stop request cut the wait short.
  void RestartExit();
  void Notify(const std::function<void(TSupportNotifier&)>& ACall) noexcept { NotifySupport(ACall); }
  void RecordBatch(TBatchOutcome& AOutcome) {
    if (FReport) FReport->RecordBatch(AOutcome);
  }
  // The body of a run (tmProcessTimer): the database check, the session, the scan. Sets
  // LastRunProblem to what ends it.
  void RunCycle(std::string& AStep);
  // The scan with the Prism session open; the session is released however it ends.
  void ScanInSession(std::string& AStep);
  // A client ID's batch, from the SID lookup to the transmission; ACurrent is its outcome
  // while it is in progress. Raises what ends the scan.
  void ScanClientID(const TStringList& AGroups, int AIndex, const TStringList& ALookup, TBatchOutcome*& ACurrent,
                    std::string& AStep);
  // Client IDs of the grouping whose batch files would have one name: each is logged,
  // notified and recorded as failed; true at their index (they are not scanned).
  std::vector<bool> RefuseCollidingClientIDs(const TStringList& AGroups);
  // A client ID's batch ended by AError during AStep: its outcome, log line and notice.
  void FailClientID(const std::exception& AError, TBatchOutcome* ACurrent, const std::string& AStep);
  // After one client ID failed: false (logged) when Prism as a whole no longer serves the
  // session, which ends the run.
  bool PrismStillAnswers();
  // The batch of one store's inventory: written, put in place, transmitted, archived.
  void WriteAndSendBatch(const std::string& AClientID, const std::string& ASubsidiary, TTavrioDataset& AInventory,
                         TBatchOutcome& AOutcome, std::string& AStep);
  void WireFTPEvents();
  // The one send of a batch, for the run and for a retry: every route in use, and
  // lastsuccessfulupload when every one took it. ADispatch: pending messages may be
  // dispatched while it sends (never from the idle tick, where a run must not start).
  TTransmitResult SendBatch(const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream,
                            const std::string& ARemoteName, bool ADispatch, std::string& AStep);
  // A retry's send: the complete batch at APath under ARemoteName. Never raises.
  TTransmitResult RetransmitBatch(const std::string& APath, const std::string& ARemoteName);
  // A run's batch that was written but not uploaded waits for its retry.
  void ScheduleRetry(const TBatchOutcome& AOutcome);
  // The idle tick's part: retries end when turned off, else the due ones are sent.
  void RetryUploads();

  asio::io_context& FIO;
  int32_t FWarnedInterval = -1;  // scaninterval for which the "below a minute" warning was logged
  int64_t FWarnedPadLength = INT64_MIN;  // upcpadlength for which the "out of range" warning was logged
  std::unique_ptr<TRunReport> FReport;  // the run history, from Enable on
  std::atomic<bool> FStopRequested{false};
  TStaleUploadAlert FStaleAlert;
  TTransmitResult FLastTransmit;  // of the last TransmitBatch
  std::unique_ptr<TUploadRetry> FRetry;
};

}  // namespace tavrio
