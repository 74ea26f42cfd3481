// Failed uploads sent again before the next run: a client ID's complete batch whose upload
// failed is retried from the file the run archived (not a new Prism read) after 2, 4, 8, 16
// and 32 minutes, then hourly, until it goes through, a newer batch of that client ID is
// written, or the next run is due. The engine's idle tick drives it; nothing waits here.
// A file that vanished or changed since the run (size or checksum) is never sent.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "service/uTavrioTransmission.h"
#include "shared/uKwDateTime.h"
#include "shared/uTavrioRunHistory.h"

namespace tavrio {

// Minutes from the failure (or the previous attempt) to attempt AAttempt (1-based).
int RetryDelayMinutes(int AAttempt);

struct TPendingRetry {
  TRunRecord Batch;        // the failed upload's record: client ID, counts, file, size, checksum
  std::string Path;        // the complete batch on disk
  int Attempts = 0;        // retries made so far
  TDateTime LastTry = 0;   // local: the failure or the last attempt
  std::string LastReason;  // why the last upload failed
  TDateTime Due() const { return LastTry + RetryDelayMinutes(Attempts + 1) / 1440.0; }
};

class TUploadRetry {
 public:
  // ASend: the engine's one send (same routes and checks as the run): APath under
  // ARemoteName. ARecord: appends a history record.
  using TSend = std::function<TTransmitResult(const std::string& APath, const std::string& ARemoteName)>;
  using TRecord = std::function<void(const TRunRecord&)>;
  TUploadRetry(TSend ASend, TRecord ARecord);

  // A run's complete batch was not uploaded: it is retried from APath. Support hears of it
  // once. A record without size or checksum cannot be checked and is not retried.
  void Schedule(const TRunRecord& AFailed, const std::string& APath, TDateTime ANow);
  // After a start: every client ID of AClientIDs whose latest record is a failed upload of
  // a complete batch is pending again, from its archived file (else the batch folder's).
  void Resume(const std::vector<TRunRecord>& ARecords, const std::vector<std::string>& AClientIDs,
              const std::string& AArchiveFolder, const std::string& ABatchFolder, TDateTime ANow);
  // Every pending retry ends (a run starts, or retries were turned off); AWhy is logged.
  void EndAll(const std::string& AWhy);
  // The idle tick: the next run being due (ANow >= ANextRun) ends every retry; otherwise
  // each due retry gets one attempt. AClosing stops between attempts.
  void Tick(TDateTime ANow, TDateTime ANextRun, const std::atomic<bool>& AClosing);

  const std::vector<TPendingRetry>& Pending() const { return FPending; }

 private:
  // One attempt; false when the retry is over (sent, or its file cannot be sent).
  bool Attempt(TPendingRetry& ARetry, TDateTime ANow);
  // Why APath cannot be sent as ABatch's file; empty when it can.
  static std::string FileProblem(const TRunRecord& ABatch, const std::string& APath);
  void Drop(const std::string& AClientID);

  TSend FSend;
  TRecord FRecord;
  std::vector<TPendingRetry> FPending;
};

}  // namespace tavrio
