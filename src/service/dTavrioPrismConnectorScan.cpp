// The engine's scan: ScanInventory and the batch and transmission methods it calls, each
// running the unit that does the job (uTavrioInventoryScan, uTavrioBatchFile,
// uTavrioTransmission) and keeping the engine's fields, steps and outcomes.
#include <algorithm>

#include "prism/uTavrioPrismAPI.h"
#include "service/dTavrioPrismConnectorLogic.h"
#include "service/uKwNotifySupport.h"
#include "service/uTavrioBatchFile.h"
#include "service/uTavrioInventoryScan.h"
#include "shared/uKwAbort.h"
#include "shared/uKwExceptions.h"
#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uKwStreams.h"
#include "shared/uKwTextStream.h"
#include "shared/uTavrioBatchNames.h"
#include "shared/uTavrioBatchRules.h"
#include "shared/uTavrioDeployment.h"
#include "shared/uTavrioPrismFolders.h"
#include "transfer/uTavrioFTP.h"

namespace tavrio {

namespace {

// Formats a count for the log and notice texts; for example 1234 becomes "1234".
std::string IntText(int64_t v) { return std::to_string(v); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Inventory scan

void TdlgConnectorLogic::ScanInventory() {
  // Runs one scan over every configured client ID in grouping order. Each outcome in Outcomes is
  // filled as its client ID is handled, and a failure either ends the run or, with
  // isolateclientids, only that client ID. A stop leaves the method quietly, and any other failure
  // that ends the scan is rethrown to the run.
  const char* area = "ScanInventory";
  std::string step;
  LogEnter(5, area);
  auto& S = Settings();
  // Cleared before the early returns so that a run with no client IDs does not report the previous
  // run's outcomes.
  Outcomes.clear();
  if (S.ClientIDList.Count() == 0) {
    LogMsg(0, "No client IDs were found.  The system hasn't been properly configured.", LOG_WARNING, area);
    LogExit(9, area);
    return;
  }
  // Stamped at the start of the scan. WriteAndSendBatch saves it together with
  // lastsuccessfulupload after each transmission.
  S.lastquery = Now();
  // A StopEvent from an earlier run must not cut this one short, so the flag is reset here.
  FAbort = false;
  const TStringList groups = GroupClientIDs(S.ClientIDList);
  if (groups.Count() == 0) {
    LogMsg(0, "No configured stores were found.  The system hasn't been properly configured.", LOG_WARNING, area);
    LogExit(9, area);
    return;
  }
  // One pending outcome per client ID. FindOutcome looks them up later, so this must come before
  // RefuseCollidingClientIDs and ScanClientID.
  Outcomes = PendingOutcomes(groups);
  // Before anything is written: client IDs that would write one file are left out.
  const std::vector<bool> refused = RefuseCollidingClientIDs(groups);

  // Points at the outcome of the client ID in progress and is null between client IDs. The catch
  // blocks use it to know whose batch a failure belongs to.
  TBatchOutcome* current = nullptr;
  try {
    // Store lookup: "sbs:store" -> "sbs_sid:store_sid".
    step = "building store lookup";
    LogMsg(9, "Querying subsidiary+store list from RPS", LOG_INFO, "GetStoreSIDs");
    if (!PrismAPI) throw Exception("There is no Prism session");
    // Built once for the whole run. Without a session the throw reaches the outer catch while
    // current is still null, so no client ID's outcome is touched.
    const TStringList lookup = BuildStoreLookup(*PrismAPI->QueryStores());
    // Read once: a settings reload during the run does not change how it treats failures.
    const bool isolate = S.isolateclientids;
    // FAbort (StopEvent) ends the loop between client IDs; the outcomes not reached keep their
    // pending state.
    for (int gi = 0; gi < groups.Count() && !FAbort; ++gi) {
      if (refused[gi]) continue;
      // Without isolation, any client ID's failure goes straight to the outer catch and ends the
      // whole scan.
      if (!isolate) {
        ScanClientID(groups, gi, lookup, current, step);
        continue;
      }
      try {
        ScanClientID(groups, gi, lookup, current, step);
      } catch (const std::exception& e) {
        // A stop, or a Prism that no longer answers the store query, ends the run. The outer catch
        // then fails the same outcome, because current is still set.
        if (FClosing || !PrismStillAnswers()) throw;
        FailClientID(e, current, step);
        LogMsg(0, "Client ID " + groups.Names(gi) + " failed: " + e.what() + "; the other client IDs go on.",
               LOG_ERROR, area);
        // ScanClientID records its outcome only on the paths that do not raise, so a caught
        // failure is recorded here.
        if (current) RecordBatch(*current);
        current = nullptr;
      }
    }
    LogMsg(9, "Processing completed.", LOG_INFO, area);
  } catch (const std::exception& e) {
    // With FClosing set, the failure is taken as the stop's doing. It is logged at level 1, the
    // outcome in progress is marked stopped, and nothing is rethrown.
    if (FClosing) {
      // A stop cut the scan short: what was not finished is not sent, and nobody needs
      // to be told about it.
      LogMsg(1, "Stopping scan in progress in order to close app (" + std::string(area) + " while " + step + ": " +
                    e.what() + ")",
             LOG_INFO, area);
      if (current) current->Problem = "stopped";
      LogExit(9, area);
      return;
    }
    // Any other failure is logged and notified against the outcome in progress, then rethrown to
    // the run (RunCycle), which ends it.
    FailClientID(e, current, step);
    LogExit(9, area);
    throw;
  }
  LogExit(9, area);
}

// The result is indexed like AGroups. If two client IDs would produce one batch file name, both
// indexes are true and both are skipped by the scan loop.
std::vector<bool> TdlgConnectorLogic::RefuseCollidingClientIDs(const TStringList& AGroups) {
  const char* area = "ScanInventory";
  std::vector<std::string> ids;
  for (int i = 0; i < AGroups.Count(); ++i) ids.push_back(AGroups.Names(i));
  std::vector<bool> refused(ids.size(), false);
  // One log line and one alert per collision, whatever the number of client IDs it joins.
  for (const TBatchNameCollision& c : BatchNameCollisions(ids)) {
    // Either batch would overwrite the other, locally and on the server: neither is sent.
    const std::string text = "Client IDs " + DescribeCollision(c) + "; none of them is processed in this run.";
    LogMsg(0, text, LOG_ERROR, area);
    Notify([&](TSupportNotifier& n) { n.Alert(Deployment().installationid, 1, text, area); });
    for (size_t i = 0; i < ids.size(); ++i) {
      // Only the client IDs named in this collision are refused.
      if (std::find(c.ClientIDs.begin(), c.ClientIDs.end(), ids[i]) == c.ClientIDs.end()) continue;
      refused[i] = true;
      // Relies on Outcomes already holding an entry for every client ID (PendingOutcomes in
      // ScanInventory).
      TBatchOutcome* o = FindOutcome(Outcomes, ids[i]);
      o->Problem = "its batch file name is not unique: " + DescribeCollision(c);
      o->Started = Now();
      o->Stores = AGroups.ValueFromIndex(static_cast<int>(i));
      // Recorded at once, because the scan loop skips refused indexes and never reaches them.
      RecordBatch(*o);
    }
  }
  return refused;
}

// Fills the outcome with the error text when there is one, then logs and notifies with AStep
// naming where it happened.
void TdlgConnectorLogic::FailClientID(const std::exception& AError, TBatchOutcome* ACurrent, const std::string& AStep) {
  const std::string where = "ScanInventory while " + AStep;
  if (ACurrent) {
    ACurrent->Problem = AError.what();
    // A failure during the transmission step clears Written, even if the batch was already
    // committed. A failure in any earlier step leaves Written as it was.
    ACurrent->Written = ACurrent->Written && AStep != "calling TransmitBatch";
  }
  LogExc(AError, where);
  Notify([&](TSupportNotifier& n) { n.Exc(Deployment().installationid, AError, where); });
}

bool TdlgConnectorLogic::PrismStillAnswers() {
  const char* area = "ScanInventory";
  try {
    if (!PrismAPI) throw Exception("There is no Prism session");
    // The store list is the smallest request that needs the session and the server.
    PrismAPI->QueryStores();
    return true;
  } catch (const std::exception& e) {
    // A stop during the query is the stop's to report, not Prism's.
    if (!FClosing)
      LogMsg(0, std::string("Prism does not answer the store query any more (") + e.what() + "); the run ends.",
             LOG_ERROR, area);
    return false;
  }
}

void TdlgConnectorLogic::ScanClientID(const TStringList& AGroups, int AIndex, const TStringList& ALookup,
                                      TBatchOutcome*& ACurrent, std::string& AStep) {
  const char* area = "ScanInventory";
  // AStep is updated before each stage, so a failure names the stage it happened in (FailClientID,
  // the catch blocks in ScanInventory).
  AStep = "pulling client ID";
  const std::string clientID = AGroups.Names(AIndex);
  // ACurrent is the caller's pointer, so ScanInventory's catch sees this client ID's outcome if
  // anything below raises.
  ACurrent = FindOutcome(Outcomes, clientID);
  // An earlier problem text is cleared so that a batch that succeeds ends with no problem.
  ACurrent->Problem.clear();
  ACurrent->Started = Now();
  ACurrent->Stores = AGroups.ValueFromIndex(AIndex);
  LogMsg(5, "Starting processing on " + clientID, LOG_INFO, area);

  AStep = "pulling sbsno";
  const std::string value = AGroups.ValueFromIndex(AIndex);
  LogMsg(9, "     parsing [" + value + "]", LOG_INFO, area);
  AStep = "parsing sbsno";
  // The grouping value holds the subsidiary and its stores, separated here into the two parts.
  const TClientStores stores = ParseClientStores(value);
  LogMsg(5, "     Subsidiary..[" + stores.Subsidiary + "]", LOG_INFO, area);
  LogMsg(5, "     Stores......[" + stores.Stores + "]", LOG_INFO, area);
  FTitle = "Processing Client " + clientID + ", Subsidiary " + stores.Subsidiary + ", Stores " + stores.Stores;

  AStep = "calling OpenQueryOnInventory";
  // The SID lookup runs under the step name of the inventory query, so a failure here is reported
  // as that step.
  const TStoreSIDs sids = LookupStoreSIDs(ALookup, stores);
  LogMsg(5, "     Sbs SID.....[" + sids.SbsSID + "]", LOG_INFO, area);
  LogMsg(5, "     Store SID...[" + sids.StoreSID + "]", LOG_INFO, area);
  // A non-empty SkipReason is handled here without raising. The isolateclientids setting therefore
  // does not apply, and the scan always goes on to the next client ID.
  if (!sids.SkipReason.empty()) {
    // This client ID's own mapping is wrong: it is skipped and the others go on.
    const Exception e("Sbs SID or store SID were blank after lookup based on sbs no and store no -- aborting process");
    const std::string where = std::string(area) + " while " + AStep;
    LogExc(e, where);
    LogMsg(0, "Client ID " + clientID + " skipped: " + sids.SkipReason + "; the other client IDs go on.", LOG_ERROR,
           area);
    Notify([&](TSupportNotifier& n) { n.Exc(Deployment().installationid, e, where); });
    ACurrent->Problem = "skipped: " + sids.SkipReason;
    RecordBatch(*ACurrent);
    // Cleared because the outcome is already recorded, so the caller will not record or fail it a
    // second time.
    ACurrent = nullptr;
    return;
  }

  LogMsg(1, FTitle, LOG_INFO, area);
  LogMsg(9, "     Opening query on inventory table...", LOG_INFO, area);
  std::unique_ptr<TTavrioDataset> inv = PrismAPI->QueryInventory(sids.SbsSID, sids.StoreSID, 0, "");
  // Checked after the inventory query, which can be long, so a stop or abort that arrived
  // meanwhile writes no batch.
  if (FAbort) {
    LogMsg(1, "Aborting scan in progress", LOG_INFO, area);
    ACurrent->Problem = "the scan was aborted";
  } else if (FClosing) {
    LogMsg(1, "Stopping scan in progress in order to close app", LOG_INFO, area);
    ACurrent->Problem = "stopped";
  } else if (inv->PageRowCount() == 0) {
    LogMsg(5, "     No inventory found for that subsidiary and store.", LOG_INFO, area);
    ACurrent->Problem = "no inventory found for that subsidiary and store";
  } else {
    WriteAndSendBatch(clientID, stores.Subsidiary, *inv, *ACurrent, AStep);
  }
  // Every path that does not raise ends here. ScheduleRetry itself keeps only outcomes that were
  // written but not transmitted.
  RecordBatch(*ACurrent);
  ScheduleRetry(*ACurrent);
  ACurrent = nullptr;
}

void TdlgConnectorLogic::WriteAndSendBatch(const std::string& AClientID, const std::string& ASubsidiary,
                                           TTavrioDataset& AInventory, TBatchOutcome& AOutcome, std::string& AStep) {
  const char* area = "ScanInventory";
  const auto& S = Settings();
  AStep = "opening stream";
  std::unique_ptr<TAnsiTextStream> stream;
  const std::string path = OpenStream(AClientID, stream);
  // An empty path means the client ID gives no usable file name. OpenStream returns it before any
  // stream is made.
  if (path.empty()) {
    LogMsg(0, "After attempting to open stream, the path to the file was empty", LOG_WARNING, area);
    AOutcome.Problem = "the client ID has no character usable in a file name";
    return;
  }
  // Dropped unless committed; archived after its transmission when committed.
  TBatchFileScope batch(path, stream, FBackupPath.empty() ? BatchArchiveFolder() : FBackupPath,
                        &AOutcome.ArchivePath);
  if (!stream || !stream->Stream()) {
    LogMsg(0, stream ? "Wrapped stream was NIL after call to OpenStream" : "Stream was NIL after call to OpenStream",
           LOG_WARNING, area);
    AOutcome.Problem = "the batch file could not be opened";
    return;
  }
  AOutcome.FileName = ExtractFileName(path);
  AStep = "calling ReadInOHQuantities";
  LogMsg(1, "Starting read of on-hand quantities for " + IntText(AInventory.PageRowCount()) + " inventory items...",
         LOG_INFO, area);
  const int sbsNo = SubsidiaryNumber(ASubsidiary);
  TBatchCounts c;
  ReadInOHQuantities(sbsNo, AInventory, *stream, c.Processed, c.Skipped, c.Zero, c.Rejected);
  // This is the size of the temporary stream. After Commit it is replaced by the size of the file
  // on disk.
  AOutcome.FileSize = stream->Size();
  AOutcome.Processed = c.Processed;
  AOutcome.Skipped = c.Skipped;
  AOutcome.Zero = c.Zero;
  AOutcome.Rejected = c.Rejected;
  LogMsg(9, "Returning from read of on-hand quantities", LOG_INFO, area);
  LogMsg(1, "     Processed..." + IntText(c.Processed), LOG_INFO, area);
  LogMsg(1, "     Skipped....." + IntText(c.Skipped), LOG_INFO, area);
  LogMsg(1, "     Zero qty...." + IntText(c.Zero), LOG_INFO, area);
  LogMsg(1, "     Rejected...." + IntText(c.Rejected), LOG_INFO, area);
  // Checked after the read, so a batch cut short by abort or stop is never committed and is
  // dropped by the scope.
  if (FAbort) {
    LogMsg(1, "Aborting write of data to batch file", LOG_INFO, area);
    AOutcome.Problem = "the scan was aborted";
    return;
  }
  if (FClosing) {
    LogMsg(1, "Stopping write of data to batch file in order to close app", LOG_INFO, area);
    AOutcome.Problem = "stopped";
    return;
  }
  AStep = "calling TransmitBatch";
  LogMsg(5, "Starting transmission of batch file.", LOG_INFO, area);
  // The count is of lines written; a restart leaves the last complete batch in place.
  if (c.Processed < 100) {
    Notify([&](TSupportNotifier& n) {
      n.Info(Deployment().installationid, 1, "The number of processed records for Tavrio was " + IntText(c.Processed),
             "ScanInventory");
    });
    if (S.restartonmissingdata) {
      LogMsg(0, "Database issues detected; restarting service in 10 seconds...", LOG_ERROR, area);
      RestartExit();
      // Back here only when a stop request ended the wait: nothing is sent.
      throw EOperationAborted("The restart wait was ended by a stop request");
    }
  }
  // With 0 lines and 0 rejections the batch still goes on and is sent. Only rows that were all
  // rejected stop it here.
  if (c.Processed == 0 && c.Rejected > 0) {
    // Not one usable row: an empty file would tell the listing service that the store has
    // nothing. This client ID fails; the others go on.
    LogMsg(0, "Every row with a UPC for " + AClientID + " was rejected (" + IntText(c.Rejected) +
                  "); the batch file is not replaced and nothing is sent.",
           LOG_ERROR, area);
    AOutcome.Problem = "every row with a UPC was rejected";
    return;
  }
  AStep = "replacing the batch file";
  // Committed before the transmission so that what is sent, checksummed and measured is the
  // complete file under its final name.
  batch.Commit();
  AOutcome.Written = true;
  AOutcome.FileSize = BatchFileSize(path, nullptr);
  AOutcome.Checksum = BatchFileChecksum(path);
  AStep = "calling TransmitBatch";
  TransmitBatch(AClientID, "", path, stream);
  AOutcome.Route = HistoryRouteNames(TransmitRoutesFromSettings());
  // With no route in use, Transmitted still comes from FLastTransmit.Ok, but UploadsOff keeps the
  // outcome out of retries and success notices.
  AOutcome.UploadsOff = !TransmitRoutesFromSettings().Any();
  AOutcome.Transmitted = FLastTransmit.Ok;
  if (FLastTransmit.Ok && !AOutcome.UploadsOff && S.notifyonsuccessfulupload)
    Notify([&](TSupportNotifier& n) {
      n.Info(Deployment().installationid, 1,
             "The batch file for client ID " + AClientID + " was uploaded: " + IntText(c.Processed) + " rows, " +
                 std::to_string(FLastTransmit.Bytes) + " bytes",
             "Connector.TransmitBatch");
    });
  // A failed route leaves Written true. That makes the outcome a candidate for ScheduleRetry.
  if (!FLastTransmit.Ok) AOutcome.Problem = "the batch file was not uploaded (see the log)";
  // The config is saved on both success and failure. lastsuccessfulupload only changes when
  // SendBatch set it.
  AStep = "calling SavingConfig";
  LogMsg(5, "Updating configuration with last transmission timestamp.", LOG_INFO, area);
  // Only what the run changed: a setting saved by someone else meanwhile stays.
  SaveConfigKeys({"lastquery", "lastsuccessfulupload"});
}

// ---------------------------------------------------------------------------------------
// Batch file

std::string TdlgConnectorLogic::OpenStream(const std::string& AClientID, std::unique_ptr<TAnsiTextStream>& AStream) {
  // Reset first, so an empty-path return leaves no stream from an earlier call.
  AStream.reset();
  const std::string path = BatchFilePath(FBatchPath.empty() ? BatchFolder() : FBatchPath, AClientID);
  if (path.empty()) return std::string();
  // Written under a temporary name: the batch file itself keeps the last complete batch
  // until CommitBatchfile replaces it.
  LogMsg(1, "Creating output stream on \"" + BatchTempPath(path) + "\"...", LOG_INFO, "Connector.OpenStream");
  // The stream writes to the temporary name, and CommitBatchfile later puts it in place at path.
  AStream = CreateBatchStream(path);
  return path;
}

void TdlgConnectorLogic::CommitBatchfile(const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream) {
  CommitBatchFile(APath, AStream);
}

void TdlgConnectorLogic::DiscardBatchfile(const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream) {
  DiscardBatchFile(APath, AStream);
}

void TdlgConnectorLogic::CloseStream(std::unique_ptr<TAnsiTextStream>& AStream) { CloseBatchStream(AStream); }

void TdlgConnectorLogic::ReadInOHQuantities(int /*ASbsNo*/, TTavrioDataset& AInvQry, TAnsiTextStream& AStream,
                                            int& AProcessed, int& ASkipped, int& AZero, int& ARejected) {
  const auto& S = Settings();
  // A length out of range would pad every line to that size (megabytes per row).
  const int32_t padLength = UsablePadLength(S.upcpadlength);
  // Logged once per out-of-range value. A value of 100 warns once, and changing it to 200 warns
  // again.
  if (padLength != S.upcpadlength && FWarnedPadLength != S.upcpadlength) {
    FWarnedPadLength = S.upcpadlength;
    LogMsg(0, "upcpadlength " + IntText(S.upcpadlength) + " is outside 0..64; UPCs are padded to 12 characters",
           LOG_WARNING, "Connector.ReadInOHQuantities");
  }
  // Holds references to the engine's stop flags and progress fields. The writer sees a stop at
  // once and keeps the progress up to date.
  TScanContext context{FAbort, FClosing, FRowsToProcess, FCurrentRow, FCurrent};
  TBatchCounts counts;
  // The counts so far reach the caller also when the read raises.
  struct TCopyOut {
    TBatchCounts& C;
    int &P, &S, &Z, &R;
    ~TCopyOut() {
      P = C.Processed;
      S = C.Skipped;
      Z = C.Zero;
      R = C.Rejected;
    }
  } copyOut{counts, AProcessed, ASkipped, AZero, ARejected};
  // Debug output is on when either the debug setting or DebugSwitch is set.
  WriteInventoryLines(AInvQry, AStream, counts, context, padLength, S.debug || DebugSwitch);
}

void TdlgConnectorLogic::RenameBatchfile(const std::string& APath, const std::string& ABackupPath) {
  // Archives the batch under the current time.
  ArchiveBatchFile(APath, ABackupPath, Now());
}

void TdlgConnectorLogic::PruneBackups(const std::string& ABackupPath) { PruneArchive(ABackupPath); }

// ---------------------------------------------------------------------------------------
// Transmission

void TdlgConnectorLogic::TransmitBatch(const std::string& /*AClientID*/, const std::string& /*AEmail*/,
                                       const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream) {
  const char* area = "Connector.TransmitBatch";
  std::string step;
  LogEnter(9, area);
  // Reset before the send, so if SendBatch raises, WriteAndSendBatch never sees an earlier batch's
  // success.
  FLastTransmit = TTransmitResult{};
  try {
    // Sent under its own name (empty remote name), with message dispatch allowed during the send.
    FLastTransmit = SendBatch(APath, AStream, std::string(), true, step);
  } catch (const std::exception& e) {
    const std::string where = std::string(area) + " while " + step;
    LogExc(e, where);
    Notify([&](TSupportNotifier& n) { n.Exc(Deployment().installationid, e, where); });
    LogExit(9, area);
    throw;
  }
  LogExit(9, area);
}

TTransmitResult TdlgConnectorLogic::SendBatch(const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream,
                                              const std::string& ARemoteName, bool ADispatch, std::string& AStep) {
  const TTransmitRoutes routes = TransmitRoutesFromSettings();
  // An upload route without SFTP needs the open stream, so a missing stream is raised here before
  // any route is tried.
  if (routes.Upload && !routes.SFTP && !AStream) throw Exception("the batch file is not open");
  // With ADispatch, the transmission calls ProcessMessages while it sends; otherwise it gets an
  // empty callback.
  TBatchTransmission transmission(IdFTP1, ADispatch ? std::function<void()>([this] { ProcessMessages(); })
                                                    : std::function<void()>());
  TTransmitResult result = transmission.Transmit(routes, APath, AStream, AStep, ARemoteName);
  // Recorded here alone, and only when every route in use took the batch: one route's
  // success must not silence the stale-upload alert while another keeps failing.
  if (result.Ok && routes.Any()) Settings().lastsuccessfulupload = Now();
  return result;
}

// ---------------------------------------------------------------------------------------
// Retry of failed uploads

TTransmitResult TdlgConnectorLogic::RetransmitBatch(const std::string& APath, const std::string& ARemoteName) {
  // Opens the batch file again for reading and sends it without dispatch. Every exception is
  // caught and turned into the result.
  const char* area = "Connector.RetransmitBatch";
  std::string step = "opening the batch file";
  TTransmitResult result;
  try {
    std::unique_ptr<TAnsiTextStream> stream =
        std::make_unique<TAnsiTextStream>(new TFileStream(APath, TFileMode::fmOpenRead));
    result = SendBatch(APath, stream, ARemoteName, false, step);
    if (result.Ok) {
      step = "saving lastsuccessfulupload";
      // Saved only after a successful send, because SendBatch changes lastsuccessfulupload only
      // then.
      SaveConfigKeys({"lastsuccessfulupload"});
    }
  } catch (const std::exception& e) {
    LogExc(e, std::string(area) + " while " + step);
    // If saving the config fails after a send that succeeded, Ok stays true and the Reason is left
    // unchanged.
    if (!result.Ok) result.Reason = std::string(e.what()) + " (while " + step + ")";
  }
  return result;
}

void TdlgConnectorLogic::ScheduleRetry(const TBatchOutcome& AOutcome) {
  // Only a complete batch that the run would send and that a route refused; "once" has no
  // idle tick to retry on (a later start picks it up from the history).
  if (!FRetry || !FReport || !Settings().uploadretry || NextRunTrigger == TRunTrigger::Once) return;
  // A batch that was never written, was already transmitted, had no route in use, or ended by a
  // stop is not retried.
  if (!AOutcome.Written || AOutcome.Transmitted || AOutcome.UploadsOff || FClosing) return;
  // The archive copy is preferred when the batch was archived after transmission. Otherwise the
  // file is taken from the batch folder under its file name.
  const std::string path = !AOutcome.ArchivePath.empty()
                               ? AOutcome.ArchivePath
                               : JoinPath({FBatchPath.empty() ? BatchFolder() : FBatchPath, AOutcome.FileName});
  FRetry->Schedule(FReport->BatchRecord(AOutcome), path, Now());
}

void TdlgConnectorLogic::RetryUploads() {
  // Nothing is done while no upload is pending.
  if (!FRetry || FRetry->Pending().empty()) return;
  if (!Settings().uploadretry) {
    // Turning the setting off ends every pending retry with this reason rather than leaving them
    // waiting.
    FRetry->EndAll("uploadretry is off");
  } else if (!TransmitRoutesFromSettings().Any()) {
    FRetry->EndAll("uploads are off");
  } else {
    // Held for the whole Tick. Tick gets FNextRun and FClosing together with the current time.
    TAbortScope abortOnStop(FClosing);
    FRetry->Tick(Now(), FNextRun, FClosing);
  }
}

}  // namespace tavrio
