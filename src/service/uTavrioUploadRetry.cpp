/*
 * Keeps a list of failed batch uploads, at most one per client ID, and sends each again once its
 * backoff delay has passed. Schedule adds a run's failure, Resume rebuilds the list from the run
 * history after a start, Tick tries the entries that are due, and EndAll empties the list. Each
 * attempt first checks the file on disk against the recorded size and checksum, then calls the
 * injected send, and appends a history record through the injected recorder whatever the outcome.
 * An entry leaves the list when it is sent, when its file fails the check, when a newer batch of
 * its client replaces it, or when the next run is due.
 */
#include "service/uTavrioUploadRetry.h"

#include <algorithm>
#include <filesystem>

#include "service/uKwNotifySupport.h"
#include "service/uTavrioBatchFile.h"
#include "service/uTavrioRunReport.h"
#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uKwStringList.h"
#include "shared/uTavrioDeployment.h"

namespace tavrio {

namespace {

constexpr const char* Area = "Connector.UploadRetry";

std::string Named(const TRunRecord& ABatch) {
  return "client ID " + ABatch.ClientID + "'s batch " + ABatch.FileName;
}

}  // namespace

// Attempts 1 to 5 give 2 to the power of the attempt (2, 4, 8, 16, 32); zero, negative or 6 and
// above give 60.
int RetryDelayMinutes(int AAttempt) {
  // 2, 4, 8, 16, 32, then hourly
  return AAttempt >= 1 && AAttempt <= 5 ? 1 << AAttempt : 60;
}

TUploadRetry::TUploadRetry(TSend ASend, TRecord ARecord) : FSend(std::move(ASend)), FRecord(std::move(ARecord)) {}

void TUploadRetry::Drop(const std::string& AClientID) {
  // Removes every entry of that client ID, compared with SameText.
  FPending.erase(std::remove_if(FPending.begin(), FPending.end(),
                                [&](const TPendingRetry& p) { return SameText(p.Batch.ClientID, AClientID); }),
                 FPending.end());
}

void TUploadRetry::Schedule(const TRunRecord& AFailed, const std::string& APath, TDateTime ANow) {
  // The drop comes before the check, so even a batch that cannot be retried ends the older batch's
  // pending retry.
  Drop(AFailed.ClientID);  // a newer batch supersedes an older one's retry
  // Without a size or checksum FileProblem has nothing to compare against, and without a path
  // there is nothing to read.
  if (AFailed.FileSize < 0 || AFailed.Checksum.empty() || APath.empty()) {
    LogMsg(0, "The upload of " + Named(AFailed) + " failed and is not retried: the complete batch cannot be checked.",
           LOG_WARNING, Area);
    return;
  }
  TPendingRetry p;
  p.Batch = AFailed;
  p.Path = APath;
  // The first attempt is due RetryDelayMinutes(1) = 2 minutes after ANow, since Due adds 2 / 1440
  // of a day.
  p.LastTry = ANow;
  p.LastReason = AFailed.Reason;
  FPending.push_back(p);
  LogMsg(0,
         "The upload of " + Named(AFailed) + " failed (" + AFailed.Reason + "); it is retried from \"" + APath +
             "\" from " + FormatDateTime("hh:nn:ss", p.Due()) + " until the next run",
         LOG_WARNING, Area);
  // Support is told once, here; later failed attempts are only logged.
  NotifySupport([&](TSupportNotifier& n) {
    n.Alert(Deployment().installationid, 1,
            "The batch file for client ID " + AFailed.ClientID + " was not uploaded: " + AFailed.Reason +
                "; it is retried until the next run.",
            Area);
  });
}

void TUploadRetry::Resume(const std::vector<TRunRecord>& ARecords, const std::vector<std::string>& AClientIDs,
                          const std::string& AArchiveFolder, const std::string& ABatchFolder, TDateTime ANow) {
  for (const TRunRecord& last : LastRecordPerClient(ARecords)) {
    const bool configured = std::any_of(AClientIDs.begin(), AClientIDs.end(),
                                        [&](const std::string& id) { return SameText(id, last.ClientID); });
    // Only the latest record of each configured client counts; a success, a record without size or
    // checksum, or a run with route "none" leaves nothing to retry.
    if (!configured || last.Succeeded || last.FileSize < 0 || last.Checksum.empty() || last.Route == "none") continue;
    TPendingRetry p;
    p.Batch = last;
    // The archived copy is preferred; without an archive name the file is looked for in the batch
    // folder.
    p.Path = last.ArchiveName.empty() ? JoinPath({ABatchFolder, last.FileName})
                                      : JoinPath({AArchiveFolder, last.ArchiveName});
    // The retries made before the stop count: the backoff goes on where it was.
    for (auto it = ARecords.rbegin(); it != ARecords.rend(); ++it) {
      if (!SameText(it->ClientID, last.ClientID)) continue;
      // Walking newest first, only consecutive Retry records of this client count, and other
      // clients' records are skipped: a failed run followed by two failed retries gives Attempts
      // 2, so the next attempt is 3, due 8 minutes after the last.
      if (it->Trigger != TRunTrigger::Retry) break;
      ++p.Attempts;
    }
    // History times are UTC and LastTry is local; taking the minimum with ANow keeps an end time
    // later than now from putting the retry off further.
    p.LastTry = std::min(UTCToLocal(last.End), ANow);
    p.LastReason = last.Reason;
    Drop(last.ClientID);
    FPending.push_back(p);
    LogMsg(0,
           "The failed upload of " + Named(last) + " is retried after the start (attempt " +
               std::to_string(p.Attempts + 1) + " from " + FormatDateTime("mm/dd/yyyy hh:nn:ss", p.Due()) + ")",
           LOG_INFO, Area);
  }
}

void TUploadRetry::EndAll(const std::string& AWhy) {
  for (const auto& p : FPending)
    LogMsg(1, "The retry of " + Named(p.Batch) + " ends: " + AWhy + ".", LOG_INFO, Area);
  FPending.clear();
}

void TUploadRetry::Tick(TDateTime ANow, TDateTime ANextRun, const std::atomic<bool>& AClosing) {
  if (FPending.empty()) return;
  // An ANextRun of zero or less means no next run is set, so only each entry's due time matters.
  if (ANextRun > 0 && ANow >= ANextRun) {
    EndAll("the next run is due");
    return;
  }
  // i is not advanced after an erase, so the entry that moves into slot i is checked next;
  // AClosing is tested before each entry.
  for (size_t i = 0; i < FPending.size() && !AClosing;) {
    if (ANow >= FPending[i].Due() && !Attempt(FPending[i], ANow))
      FPending.erase(FPending.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
}

std::string TUploadRetry::FileProblem(const TRunRecord& ABatch, const std::string& APath) {
  std::error_code ec;
  // With the error_code overload a missing path and a failed lookup both give false and are
  // reported as gone.
  if (!std::filesystem::is_regular_file(APath, ec)) return "the batch file \"" + APath + "\" is gone";
  const auto size = std::filesystem::file_size(APath, ec);
  if (ec) return "the batch file \"" + APath + "\" cannot be read: " + ec.message();
  if (static_cast<int64_t>(size) != ABatch.FileSize)
    return "the batch file \"" + APath + "\" has changed since the run (" + std::to_string(size) + " bytes, " +
           std::to_string(ABatch.FileSize) + " when it was written)";
  // An empty checksum is taken as a read failure.
  const std::string sum = BatchFileChecksum(APath);
  if (sum.empty()) return "the batch file \"" + APath + "\" cannot be read";
  if (sum != ABatch.Checksum) return "the batch file \"" + APath + "\" has changed since the run (its checksum differs)";
  return std::string();
}

bool TUploadRetry::Attempt(TPendingRetry& ARetry, TDateTime ANow) {
  const int attempt = ARetry.Attempts + 1;
  TRunRecord r = ARetry.Batch;
  r.Trigger = TRunTrigger::Retry;
  // RunStart and Start both get the attempt's start in UTC.
  r.RunStart = r.Start = LocalToUTC(ANow);
  // The route is named from the current settings, which may differ from those of the failed run.
  r.Route = HistoryRouteNames(TransmitRoutesFromSettings());
  const std::string problem = FileProblem(ARetry.Batch, ARetry.Path);
  if (!problem.empty()) {
    LogMsg(0, "The retry of " + Named(ARetry.Batch) + " ends, nothing is sent: " + problem + ".", LOG_ERROR, Area);
    r.End = LocalToUTC(Now());
    r.Succeeded = false;
    r.Reason = "not retried: " + problem;
    // With the checksum cleared, Resume skips this record after a restart, since it needs a
    // non-empty checksum.
    r.Checksum.clear();  // nothing left to retry, after a restart either
    FRecord(r);
    return false;
  }
  LogMsg(0,
         "Retrying the upload of " + Named(ARetry.Batch) + ", attempt " + std::to_string(attempt) +
             "; the last failure: " + ARetry.LastReason,
         LOG_INFO, Area);
  // The batch goes under its original file name, not the archive's name.
  const TTransmitResult result = FSend(ARetry.Path, ARetry.Batch.FileName);
  // Attempts goes up before the outcome is known, so a failed attempt counts toward the next
  // delay.
  ARetry.Attempts = attempt;
  r.End = LocalToUTC(Now());
  r.Succeeded = result.Ok;
  if (!result.Ok) r.Reason = "not uploaded on retry " + std::to_string(attempt) + ": " + result.Reason;
  else r.Reason.clear();
  FRecord(r);
  if (result.Ok) {
    LogMsg(0, "The batch file " + ARetry.Batch.FileName + " of client ID " + ARetry.Batch.ClientID +
                  " was uploaded on retry " + std::to_string(attempt),
           LOG_INFO, Area);
    NotifySupport([&](TSupportNotifier& n) {
      n.Info(Deployment().installationid, 1,
             "The batch file for client ID " + ARetry.Batch.ClientID + " was uploaded on retry " +
                 std::to_string(attempt) + ": " + std::to_string(result.Bytes) + " bytes",
             Area);
    });
    // False removes the entry from the list in Tick.
    return false;
  }
  // The next Due is ANow plus RetryDelayMinutes(attempt + 1): after attempt 2 fails, attempt 3
  // comes 8 minutes later.
  ARetry.LastTry = ANow;
  ARetry.LastReason = result.Reason;
  LogMsg(0,
         "Retry " + std::to_string(attempt) + " of " + Named(ARetry.Batch) + " failed: " + result.Reason +
             "; the next attempt from " + FormatDateTime("hh:nn:ss", ARetry.Due()),
         LOG_WARNING, Area);
  return true;
}

}  // namespace tavrio
