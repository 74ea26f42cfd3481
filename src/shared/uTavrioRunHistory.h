// The run history: one record per client ID's batch, appended by the service to a file of
// JSON lines in the data folder and read by the configurator's History page and by
// "TavrioPrismService status".
//
// The file starts with a header line naming the format and its version; every further
// line is one record. A record is appended with one write followed by a flush to disk, so
// a crash can cut off only the record being written, never an earlier one; readers ignore
// a last line without its line end (a record still being written). Writers take a lock
// file beside it, and the file is bounded: compaction writes the kept records to a new
// file and renames it over the old one.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/uKwDateTime.h"

namespace tavrio {

inline constexpr const char* RunHistoryFileName = "RunHistory.jsonl";
inline constexpr const char* RunHistoryFormat = "TavrioPrismRunHistory";
inline constexpr int RunHistoryVersion = 1;
inline constexpr int RunHistoryMaxRecords = 10000;
inline constexpr double RunHistoryMaxAgeDays = 90;
// Uploads older than this are stale: the service alerts on it and status reports it.
inline constexpr double StaleUploadDays = 2.0;

// True when a last successful upload at ALast is stale at ANow (both in the same time
// base). A last upload of 0 (never recorded) is never stale, as the service's alert has it.
inline bool UploadIsStale(TDateTime ALast, TDateTime ANow) { return ALast > 0 && ANow - StaleUploadDays > ALast; }

enum class TRunTrigger { Scheduled, Immediate, Once, Retry };
// "scheduled", "immediate", "once", "retry" (a failed upload sent again from its archived batch)
const char* RunTriggerText(TRunTrigger ATrigger);

struct TRunRecord {
  TDateTime RunStart = 0;  // UTC: when the run began (shared by the records of one run)
  TDateTime Start = 0;     // UTC: this client ID's batch
  TDateTime End = 0;
  std::string ClientID;
  std::string Stores;  // "subsidiary:store[,store]"
  int64_t Processed = 0, Skipped = 0, Zero = 0;
  int64_t Rejected = -1;  // rows refused by the batch checks; -1 when not counted
  std::string FileName;
  int64_t FileSize = -1;  // bytes; -1 when no file was written
  std::string Route;      // "ftp", "ftps", "sftp", "email", several joined by "+"; "none" (uploads off)
  // The complete batch as archived (its name in the archive folder) and its checksum
  // ("sha256:" and hex digits); empty when no complete batch was put in place. A failed
  // upload is retried from this file only while it still has FileSize and Checksum.
  std::string ArchiveName;
  std::string Checksum;
  TRunTrigger Trigger = TRunTrigger::Scheduled;
  bool Succeeded = false;
  std::string Reason;  // why it failed
  double Seconds() const { return (End - Start) * 86400.0; }
};

// One record as a line of JSON (no line end). Invalid UTF-8 in texts becomes U+FFFD.
std::string FormatRunRecord(const TRunRecord& ARecord);
// Reads one record line; false (with the reason) when it is not a record.
bool ParseRunRecord(std::string_view ALine, TRunRecord& ARecord, std::string& AError);
std::string RunHistoryHeader();  // the first line, without line end

struct TRunHistory {
  enum TState {
    hsOk,             // header and every complete line read
    hsMissing,        // no file
    hsEmpty,          // a file of no bytes
    hsDamaged,        // a garbled header or lines that are not records
    hsFutureVersion,  // written by a newer program: nothing is read from it
    hsUnreadable,     // the file could not be read
  };
  TState State = hsMissing;
  std::vector<TRunRecord> Records;  // oldest first (by end time)
  int BadLines = 0;                 // complete lines that are not records
  bool IncompleteTail = false;      // the last line has no line end (being written, or cut off)
  int Version = 0;                  // the header's version; 0 without a header
  std::string Problem;              // what could not be read, in words; empty when all was read
  // Why the service's last attempt to write a record failed ("" when the latest attempt
  // succeeded), with its time: read from the mark the writer leaves beside the file.
  std::string WriteError;
  bool Usable() const { return State == hsOk || State == hsDamaged; }
};

// Reads a history from its bytes / from its file. Never raises.
TRunHistory ParseRunHistory(std::string_view ABytes);
TRunHistory LoadRunHistory(const std::string& APath);

// The data folder's history file.
std::string RunHistoryFilePath();
// The mark beside a history file that says its last record could not be written: one
// line, the UTC time and the reason. Removed when a later record is written.
std::string RunHistoryWriteErrorPath(const std::string& AHistoryPath);

// The latest record of every client ID (by end time), in order of first appearance.
std::vector<TRunRecord> LastRecordPerClient(const std::vector<TRunRecord>& ARecords);
// End time of the latest successful record that uploaded (route other than "none"); 0 if none.
TDateTime LastSuccessfulUpload(const std::vector<TRunRecord>& ARecords);

// UTC date-times as "yyyy-mm-ddThh:nn:ss.zzzZ" and back (nullopt when it does not parse).
std::string UTCStampText(TDateTime AUTC);
std::optional<TDateTime> ParseUTCStamp(std::string_view AText);

// The service's side: appends records and keeps the file sound and bounded. Failures are
// logged (the run itself never fails because of its history) and reported by the result.
class TRunHistoryWriter {
 public:
  explicit TRunHistoryWriter(std::string APath);

  // Makes the file ready at start: creates a missing or empty one; sets a damaged,
  // unreadable, unwritable or newer-version file aside under a new name and starts a new
  // one with the records that could be read; compacts when over the bounds.
  bool Prepare();
  // Appends one record (one write, flushed to disk), compacting when over the bounds.
  bool Append(const TRunRecord& ARecord);

  const std::string& Path() const { return FPath; }
  // "<path>.set-aside-yyyymmdd-hhnnss" (a counter added when taken): where Prepare puts a
  // damaged file. Exposed for tests.
  std::string SetAsideName() const;

 private:
  bool PrepareLocked();
  bool WriteWhole(const std::vector<TRunRecord>& ARecords);
  bool CompactIfNeeded(bool AForce);
  // Leaves (or, with an empty text, removes) the mark of a record that was not written.
  void MarkWriteError(const std::string& AText);
  std::string FPath;
  int FCount = -1;       // records in the file as last read or written; -1 unknown
  TDateTime FOldest = 0;  // end time (UTC) of its oldest record
};

}  // namespace tavrio
