// What a run reports, apart from running it: each client ID's outcome, the run history's
// records of them, the support notices of the engine, and the spacing of the stale-upload
// alert.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/uKwDateTime.h"
#include "shared/uKwStringList.h"
#include "shared/uTavrioRunHistory.h"

namespace tavrio {

class TSupportNotifier;

// What one run did with one client ID (reported by the "once" command).
struct TBatchOutcome {
  std::string ClientID;
  std::string FileName;  // the batch file's name, when one was written
  int Processed = 0, Skipped = 0, Zero = 0;
  int Rejected = 0;           // rows with a UPC that could not be written (bad UPC or quantity)
  bool Written = false;       // the batch file was written completely and replaced the last one
  bool Transmitted = false;   // uploaded over every route in use, or uploads are off
  bool UploadsOff = false;
  std::string Problem;        // why the batch was not written or not sent
  // For the run history.
  std::string Stores;         // "subsidiary:store[,store]"
  TDateTime Started = 0, Finished = 0;  // local time
  int64_t FileSize = -1;      // bytes written, -1 when no file was written
  std::string Route;          // the routes in use when it was sent ("ftp+email"); empty: the settings'
  std::string Checksum;       // of the complete batch put in place (BatchFileChecksum)
  std::string ArchivePath;    // where the complete batch was archived; empty when it stayed
  bool Recorded = false;      // its history record has been appended
};

// One "not processed" outcome per client ID of the grouping, in its order.
std::vector<TBatchOutcome> PendingOutcomes(const TStringList& AGroups);
// The outcome of AClientID (compared without regard to case), or null.
TBatchOutcome* FindOutcome(std::vector<TBatchOutcome>& AOutcomes, const std::string& AClientID);

// Sends one support notification; a notifier that fails never disturbs the caller.
void NotifySupport(const std::function<void(TSupportNotifier&)>& ACall) noexcept;

// The run history of one engine: the records of one run's batches.
class TRunReport {
 public:
  // Opens (and prepares) the history file at APath.
  explicit TRunReport(const std::string& APath);
  ~TRunReport();

  // A new run starts (its trigger and start time, local).
  void StartRun(TRunTrigger ATrigger, TDateTime AStart);
  // Appends the history record of a finished batch (once per outcome).
  void RecordBatch(TBatchOutcome& AOutcome);
  // The history record of an outcome, as RecordBatch appends it.
  TRunRecord BatchRecord(const TBatchOutcome& AOutcome) const;
  // Appends a record made elsewhere (a retry's).
  void Record(const TRunRecord& ARecord) { FHistory->Append(ARecord); }
  const std::string& Path() const { return FHistory->Path(); }
  // At the end of a run: records the batches not recorded yet; a run ended before its scan
  // (not AScanned, with AProblem) records a failure for every client ID of AClientIDList.
  void RecordRun(std::vector<TBatchOutcome>& AOutcomes, bool AScanned, const std::string& AProblem,
                 const TStringList& AClientIDList);

 private:
  std::unique_ptr<TRunHistoryWriter> FHistory;
  TRunTrigger FTrigger = TRunTrigger::Scheduled;
  TDateTime FRunStart = 0;
};

// The stale-upload alert goes out at most once an hour, from a run or from the idle tick.
class TStaleUploadAlert {
 public:
  // True when uploads are stale (no success for two days since ALastUpload); the alert
  // then counts as sent at ANow.
  bool Due(TDateTime ALastUpload, TDateTime ANow);
  // True when the idle tick should look again (the last alert is an hour old).
  bool SpacingElapsed(TDateTime ANow) const;

 private:
  TDateTime FLastAlert = 0;
};

}  // namespace tavrio
