/*
 * Builds the run history's record of each client ID's batch outcome and appends it, and gates
 * support notices and the stale-upload alert. A run calls StartRun first, so that BatchRecord can
 * stamp every record with the run's trigger and start. RecordBatch then appends each outcome once
 * and marks it Recorded. At the end, RecordRun appends whatever is still unrecorded.
 * PendingOutcomes seeds "not processed" outcomes, and RecordRun later extends those with the run's
 * problem. TStaleUploadAlert keeps the time of its last alert so that repeats can be spaced.
 */
#include "service/uTavrioRunReport.h"

#include "service/uKwNotifySupport.h"
#include "service/uTavrioTransmission.h"
#include "transfer/uTavrioFTP.h"
#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioBatchRules.h"

namespace tavrio {

namespace {
// The idle tick repeats a stale-upload alert no more often than this (days).
constexpr double StaleAlertSpacing = 1.0 / 24;
constexpr const char* ProductID = "TAVRIOPRISM";
}  // namespace

std::vector<TBatchOutcome> PendingOutcomes(const TStringList& AGroups) {
  std::vector<TBatchOutcome> outcomes;
  for (int i = 0; i < AGroups.Count(); ++i) {
    TBatchOutcome o;
    o.ClientID = AGroups.Names(i);
    // RecordRun matches this exact text to append the run's problem, so the two must stay
    // identical.
    o.Problem = "not processed";
    outcomes.push_back(o);
  }
  return outcomes;
}

TBatchOutcome* FindOutcome(std::vector<TBatchOutcome>& AOutcomes, const std::string& AClientID) {
  for (auto& o : AOutcomes)
    if (SameText(o.ClientID, AClientID)) return &o;
  return nullptr;
}

// A fresh notifier is built for each call, and any exception from building it or from ACall is
// swallowed, as noexcept requires.
void NotifySupport(const std::function<void(TSupportNotifier&)>& ACall) noexcept {
  try {
    TSupportNotifier notifier(ProductID, AppVersion);
    ACall(notifier);
  } catch (...) {
    // a notification never disturbs the engine
  }
}

// Prepare runs here, so the writer is ready before any StartRun or Append.
TRunReport::TRunReport(const std::string& APath) : FHistory(std::make_unique<TRunHistoryWriter>(APath)) {
  FHistory->Prepare();
}

TRunReport::~TRunReport() = default;

void TRunReport::StartRun(TRunTrigger ATrigger, TDateTime AStart) {
  FTrigger = ATrigger;
  FRunStart = AStart;
}

void TRunReport::RecordBatch(TBatchOutcome& AOutcome) {
  // This guard makes repeated calls harmless: a batch recorded during the run is skipped again by
  // RecordRun.
  if (AOutcome.Recorded) return;
  AOutcome.Recorded = true;
  // A Finished of 0 means it was never set, so it takes the local time now; BatchRecord converts
  // it to UTC.
  if (AOutcome.Finished == 0) AOutcome.Finished = Now();
  FHistory->Append(BatchRecord(AOutcome));
}

TRunRecord TRunReport::BatchRecord(const TBatchOutcome& AOutcome) const {
  TRunRecord r;
  r.RunStart = LocalToUTC(FRunStart);
  r.Start = LocalToUTC(AOutcome.Started > 0 ? AOutcome.Started : FRunStart);
  r.End = LocalToUTC(AOutcome.Finished);
  r.ClientID = AOutcome.ClientID;
  r.Stores = AOutcome.Stores;
  r.Processed = AOutcome.Processed;
  r.Skipped = AOutcome.Skipped;
  r.Zero = AOutcome.Zero;
  r.Rejected = AOutcome.Rejected;
  r.FileName = AOutcome.FileName;
  r.FileSize = AOutcome.FileSize;
  // An empty Route stands for the routes the current settings enable.
  r.Route = AOutcome.Route.empty() ? HistoryRouteNames(TransmitRoutesFromSettings()) : AOutcome.Route;
  if (AOutcome.Written) {
    r.ArchiveName = ExtractFileName(AOutcome.ArchivePath);
    r.Checksum = AOutcome.Checksum;
  }
  r.Trigger = FTrigger;
  r.Succeeded = AOutcome.Written && AOutcome.Transmitted;
  // For example, Written with Transmitted false and an empty Problem gives the Reason "not sent".
  if (!r.Succeeded) r.Reason = AOutcome.Problem.empty() ? "not sent" : AOutcome.Problem;
  return r;
}

void TRunReport::RecordRun(std::vector<TBatchOutcome>& AOutcomes, bool AScanned, const std::string& AProblem,
                           const TStringList& AClientIDList) {
  // A run that ended before its scan has no outcomes, so one failure record per client ID group is
  // built here, carrying its stores and the run's problem.
  if (AOutcomes.empty() && !AScanned && !AProblem.empty()) {
    const TStringList groups = GroupClientIDs(AClientIDList);
    for (int i = 0; i < groups.Count(); ++i) {
      TBatchOutcome o;
      o.ClientID = groups.Names(i);
      o.Stores = groups.ValueFromIndex(i);
      o.Problem = AProblem;
      RecordBatch(o);
    }
  }
  for (auto& o : AOutcomes) {
    if (o.Recorded) continue;
    // For example, "not processed" becomes "not processed: " followed by AProblem.
    if (o.Problem == "not processed" && !AProblem.empty()) o.Problem += ": " + AProblem;
    RecordBatch(o);
  }
}

bool TStaleUploadAlert::Due(TDateTime ALastUpload, TDateTime ANow) {
  // FLastAlert moves only when the uploads are stale, so the spacing counts from the last call
  // that returned true.
  if (!UploadIsStale(ALastUpload, ANow)) return false;
  FLastAlert = ANow;
  return true;
}

// FLastAlert starts at 0, so the first check with any real time passes.
bool TStaleUploadAlert::SpacingElapsed(TDateTime ANow) const { return ANow - FLastAlert >= StaleAlertSpacing; }

}  // namespace tavrio
