/*
 * Keeps a history of upload runs as a JSON Lines file: a header line holding the format and
 * version, then one record per line. FormatRunRecord and ParseRecordInto are the writing and
 * reading sides of one record. ParseRunHistory reads a whole file into records sorted by end time,
 * with a state and a problem text, and LoadRunHistory adds the text of the write-error mark file
 * beside it. TRunHistoryWriter appends under an exclusive lock file and tracks the record count
 * and oldest end time in FCount and FOldest. When the file is unsound, or has grown past its
 * bounds by the slack, the writer rewrites it whole.
 */
#include "shared/uTavrioRunHistory.h"

#include <simdjson.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/detail/utf8.h"
#include "platform/files.h"
#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uKwStringList.h"
#include "shared/uTavrioPrismFolders.h"

namespace tavrio {

namespace sj = simdjson::ondemand;

namespace {

constexpr const char* Area = "RunHistory";
// Milliseconds to wait for the lock file before a prepare or an append gives up and logs the
// failure.
constexpr int LockWaitMs = 10000;
// Compaction waits until the file is this far over its bounds, so it runs now and then
// rather than after every record.
constexpr int CompactSlackRecords = 500;
constexpr double CompactSlackDays = 1;
// Append cuts a longer reason to this many bytes and adds "...".
constexpr size_t MaxReasonBytes = 1000;

// Appends AText as a JSON string. Invalid UTF-8 becomes U+FFFD so that every line stays
// readable by any JSON reader.
void AppendJsonString(std::string& out, std::string_view s) {
  static const char* Hex = "0123456789abcdef";
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += Hex[c >> 4];
            out += Hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A lead byte of 0x80 or above starts a multi-byte sequence; a length of 0 means the sequence
    // is invalid or cut off at the end of the text.
    const size_t len = platform::detail::Utf8SequenceLength(p + i, n - i);
    const bool ok = len > 0;
    if (ok) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      // Only the one bad byte is replaced, so reading resumes at the next byte; a lone 0xC3 at the
      // end of the text becomes one U+FFFD.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  out += '"';
}

// Each field begins with a comma, so a record must already be open with a first member;
// FormatRunRecord writes "run" first for this reason.
void AppendField(std::string& out, const char* AName, std::string_view AValue) {
  out += ",\"";
  out += AName;
  out += "\":";
  AppendJsonString(out, AValue);
}

void AppendField(std::string& out, const char* AName, int64_t AValue) {
  out += ",\"";
  out += AName;
  out += "\":";
  out += std::to_string(AValue);
}

// One parser per thread: the configurator and the service read on their own threads.
sj::parser& Parser() {
  thread_local sj::parser parser;
  return parser;
}

// simdjson reads a little past the end of its input: the line is copied into a buffer
// with that room.
simdjson::padded_string_view Padded(std::string& ABuffer, std::string_view ALine) {
  // The buffer is reused line after line, so it only reallocates when a longer line arrives;
  // passing the capacity tells simdjson that the padding is there.
  ABuffer.reserve(ALine.size() + simdjson::SIMDJSON_PADDING);
  ABuffer.assign(ALine.data(), ALine.size());
  return simdjson::padded_string_view(ABuffer.data(), ABuffer.size(), ABuffer.capacity());
}

bool ReadTrigger(std::string_view AText, TRunTrigger& ATrigger) {
  // Matching is exact and case-sensitive; an unknown trigger text makes the record unreadable (see
  // the trigger branch below).
  for (TRunTrigger t : {TRunTrigger::Scheduled, TRunTrigger::Immediate, TRunTrigger::Once, TRunTrigger::Retry})
    if (AText == RunTriggerText(t)) {
      ATrigger = t;
      return true;
    }
  return false;
}

// The header's version when ALine is a header of this format, else 0.
int HeaderVersion(std::string& ABuffer, std::string_view ALine) {
  sj::document doc;
  // Any parse failure means "not a header", so the caller can still try the line as a record.
  if (Parser().iterate(Padded(ABuffer, ALine)).get(doc)) return 0;
  sj::object obj;
  if (doc.get_object().get(obj)) return 0;
  std::string_view format;
  int64_t version = 0;
  for (auto field : obj) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return 0;
    if (key == "format") {
      if (field.value().get_string().get(format)) return 0;
    } else if (key == "version") {
      if (field.value().get_int64().get(version)) return 0;
    }
  }
  // A missing version stays 0 and is rejected, as is any format text other than RunHistoryFormat
  // exactly; members other than these two are ignored.
  if (format != RunHistoryFormat || version < 1 || version > 1000000) return 0;
  return static_cast<int>(version);
}

bool ParseRecordInto(std::string& ABuffer, std::string_view ALine, TRunRecord& R, std::string& AError) {
  // Reset first, so members absent from the line keep the TRunRecord defaults rather than values
  // from an earlier line.
  R = TRunRecord();
  sj::document doc;
  if (auto e = Parser().iterate(Padded(ABuffer, ALine)).get(doc)) {
    AError = simdjson::error_message(e);
    return false;
  }
  sj::object obj;
  if (auto e = doc.get_object().get(obj)) {
    AError = simdjson::error_message(e);
    return false;
  }
  // Only start, end, clientid and ok are required; the other members are optional.
  bool haveStart = false, haveEnd = false, haveClient = false, haveOk = false;
  auto stamp = [&](sj::value v, TDateTime& t) -> bool {
    std::string_view text;
    if (v.get_string().get(text)) return false;
    const auto parsed = ParseUTCStamp(text);
    if (!parsed) return false;
    t = *parsed;
    return true;
  };
  auto text = [&](sj::value v, std::string& out) -> bool {
    std::string_view s;
    if (v.get_string().get(s)) return false;
    // The string view points into the parser's buffer, which the next iterate reuses, so the text
    // is copied.
    out.assign(s);
    return true;
  };
  for (auto field : obj) {
    std::string_view key;
    sj::value v;
    if (field.unescaped_key().get(key) || field.value().get(v)) {
      AError = "unreadable field";
      return false;
    }
    bool ok = true;
    // In the branches below, "ok = haveX = ..." records both that the member parsed and that it
    // was seen; if a key appears twice, the later value wins.
    if (key == "run") ok = stamp(v, R.RunStart);
    else if (key == "start") ok = haveStart = stamp(v, R.Start);
    else if (key == "end") ok = haveEnd = stamp(v, R.End);
    else if (key == "clientid") ok = haveClient = text(v, R.ClientID);
    else if (key == "stores") ok = text(v, R.Stores);
    else if (key == "processed") ok = !v.get_int64().get(R.Processed);
    else if (key == "skipped") ok = !v.get_int64().get(R.Skipped);
    else if (key == "zero") ok = !v.get_int64().get(R.Zero);
    else if (key == "rejected") ok = !v.get_int64().get(R.Rejected);
    else if (key == "file") ok = text(v, R.FileName);
    else if (key == "size") ok = !v.get_int64().get(R.FileSize);
    else if (key == "route") ok = text(v, R.Route);
    else if (key == "archive") ok = text(v, R.ArchiveName);
    else if (key == "checksum") ok = text(v, R.Checksum);
    else if (key == "trigger") {
      std::string_view t;
      // The trigger must be a string and one of the four known texts.
      ok = !v.get_string().get(t) && ReadTrigger(t, R.Trigger);
    } else if (key == "ok") ok = haveOk = !v.get_bool().get(R.Succeeded);
    else if (key == "reason") ok = text(v, R.Reason);
    // other members belong to later minor additions and are skipped
    if (!ok) {
      AError = "the member \"" + std::string(key) + "\" is not readable";
      return false;
    }
  }
  if (!haveStart || !haveEnd || !haveClient || !haveOk) {
    AError = "a required member is missing";
    return false;
  }
  // A RunStart of 0 means "run" was absent, and the record's own start is used; a record with
  // start 10:00 and no run gets a RunStart of 10:00.
  if (R.RunStart == 0) R.RunStart = R.Start;
  return true;
}

TDateTime NowUTC() { return LocalToUTC(Now()); }

}  // namespace

const char* RunTriggerText(TRunTrigger ATrigger) {
  switch (ATrigger) {
    case TRunTrigger::Immediate: return "immediate";
    case TRunTrigger::Once: return "once";
    case TRunTrigger::Retry: return "retry";
    default: return "scheduled";
  }
}

std::string UTCStampText(TDateTime AUTC) { return FormatDateTime("yyyy-mm-dd'T'hh:nn:ss.zzz'Z'", AUTC); }

std::optional<TDateTime> ParseUTCStamp(std::string_view AText) {
  // "yyyy-mm-ddThh:nn:ss.zzzZ"
  if (AText.size() < 20 || AText[10] != 'T' || AText.back() != 'Z') return std::nullopt;
  // The trailing Z is dropped and the T becomes a space, so ParseIsoDateTime receives the form
  // "yyyy-mm-dd hh:nn:ss.zzz".
  std::string s(AText.substr(0, AText.size() - 1));
  s[10] = ' ';
  return ParseIsoDateTime(s);
}

std::string RunHistoryHeader() {
  return std::string("{\"format\":\"") + RunHistoryFormat + "\",\"version\":" + std::to_string(RunHistoryVersion) + "}";
}

std::string FormatRunRecord(const TRunRecord& R) {
  std::string out;
  // 320 bytes is a size estimate for the fixed members; the reason is the only field that can be
  // long.
  out.reserve(320 + R.Reason.size());
  out += "{\"run\":\"" + UTCStampText(R.RunStart) + "\"";
  out += ",\"start\":\"" + UTCStampText(R.Start) + "\"";
  out += ",\"end\":\"" + UTCStampText(R.End) + "\"";
  AppendField(out, "clientid", R.ClientID);
  AppendField(out, "stores", R.Stores);
  AppendField(out, "processed", R.Processed);
  AppendField(out, "skipped", R.Skipped);
  AppendField(out, "zero", R.Zero);
  // A negative Rejected count is left out of the line.
  if (R.Rejected >= 0) AppendField(out, "rejected", R.Rejected);
  AppendField(out, "file", R.FileName);
  AppendField(out, "size", R.FileSize);
  AppendField(out, "route", R.Route);
  // Archive and checksum are written only when set, and read back as empty when absent.
  if (!R.ArchiveName.empty()) AppendField(out, "archive", R.ArchiveName);
  if (!R.Checksum.empty()) AppendField(out, "checksum", R.Checksum);
  AppendField(out, "trigger", RunTriggerText(R.Trigger));
  out += std::string(",\"ok\":") + (R.Succeeded ? "true" : "false");
  AppendField(out, "reason", R.Reason);
  out += '}';
  return out;
}

bool ParseRunRecord(std::string_view ALine, TRunRecord& ARecord, std::string& AError) {
  // Each call uses a fresh buffer; ParseRunHistory reuses one buffer across all its lines.
  std::string buffer;
  return ParseRecordInto(buffer, ALine, ARecord, AError);
}

TRunHistory ParseRunHistory(std::string_view ABytes) {
  TRunHistory h;
  // An empty file is reported separately from a missing one; PrepareLocked starts an empty file
  // again without setting it aside.
  if (ABytes.empty()) {
    h.State = TRunHistory::hsEmpty;
    h.Problem = "the history file is empty";
    return h;
  }
  std::string buffer;
  bool badHeader = false;
  size_t pos = 0;
  bool first = true;
  std::string error;
  while (pos < ABytes.size()) {
    const size_t nl = ABytes.find('\n', pos);
    // A last line without '\n' is never parsed; if it is also the first line, the file counts as
    // having no valid header.
    if (nl == std::string_view::npos) {
      // No line end yet: a record being written, or one cut off. Not read either way.
      h.IncompleteTail = true;
      if (first) badHeader = true;
      break;
    }
    std::string_view line = ABytes.substr(pos, nl - pos);
    pos = nl + 1;
    // CRLF line ends are accepted.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      h.Version = HeaderVersion(buffer, line);
      // A newer format stops reading with no records. The writer then sets the file aside instead
      // of appending to, or rewriting, a file it cannot read.
      if (h.Version > RunHistoryVersion) {
        h.State = TRunHistory::hsFutureVersion;
        h.Problem = "the history file was written by a newer version of the connector (format version " +
                    std::to_string(h.Version) + "); nothing was read from it";
        return h;
      }
      // Without a valid header the file is damaged, but this first line is still parsed as a
      // record, so records in a headerless file are kept.
      if (h.Version > 0) continue;
      badHeader = true;  // no header: the line may still be a record
    }
    // Blank lines are skipped and are not counted as bad.
    if (line.empty()) continue;
    TRunRecord r;
    if (ParseRecordInto(buffer, line, r, error))
      h.Records.push_back(std::move(r));
    else
      ++h.BadLines;
  }
  // Stable, so records with equal End keep their file order; the writer relies on front() being
  // the oldest record.
  std::stable_sort(h.Records.begin(), h.Records.end(),
                   [](const TRunRecord& a, const TRunRecord& b) { return a.End < b.End; });
  // An incomplete tail alone does not make the state damaged; callers check IncompleteTail
  // separately.
  h.State = badHeader || h.BadLines > 0 ? TRunHistory::hsDamaged : TRunHistory::hsOk;
  std::vector<std::string> problems;
  if (badHeader) problems.push_back("the history file has no valid header line");
  // The problem text joins every problem found, separated by "; ".
  if (h.BadLines > 0)
    problems.push_back(h.BadLines == 1 ? std::string("1 line is not a readable record")
                                       : std::to_string(h.BadLines) + " lines are not readable records");
  if (h.IncompleteTail) problems.push_back("the last record is incomplete (being written, or cut off)");
  for (size_t i = 0; i < problems.size(); ++i) h.Problem += (i ? "; " : "") + problems[i];
  return h;
}

namespace {

TRunHistory LoadRunHistoryFile(const std::string& APath) {
  std::string bytes, error;
  // A missing file and an unreadable one are reported as their own states; only the bytes of a
  // read file are parsed.
  switch (platform::ReadFileShared(APath, bytes, error)) {
    case platform::FileReadResult::Missing: {
      TRunHistory h;
      h.State = TRunHistory::hsMissing;
      h.Problem = "there is no history file yet (" + APath + ")";
      return h;
    }
    case platform::FileReadResult::Failed: {
      TRunHistory h;
      h.State = TRunHistory::hsUnreadable;
      h.Problem = "the history file " + APath + " cannot be read: " + error;
      return h;
    }
    default:
      return ParseRunHistory(bytes);
  }
}

}  // namespace

// The write-error mark is read separately from the history file, so a reader learns of a lost
// record even when the history file itself is sound.
TRunHistory LoadRunHistory(const std::string& APath) {
  TRunHistory h = LoadRunHistoryFile(APath);
  std::string mark, error;
  const std::string markPath = RunHistoryWriteErrorPath(APath);
  switch (platform::ReadFileShared(markPath, mark, error)) {
    case platform::FileReadResult::Missing:
      break;
    case platform::FileReadResult::Failed:
      h.WriteError = "a record may not have been written: its mark " + markPath + " cannot be read: " + error;
      break;
    default:
      while (!mark.empty() && (mark.back() == '\n' || mark.back() == '\r')) mark.pop_back();
      h.WriteError = mark.empty() ? "a record was not written (" + markPath + ")" : mark;
  }
  return h;
}

std::string RunHistoryWriteErrorPath(const std::string& AHistoryPath) { return AHistoryPath + ".last-error"; }

std::string RunHistoryFilePath() { return JoinPath({DataFolder(), RunHistoryFileName}); }

// Client IDs are compared case-insensitively, and the output keeps the order in which each client
// first appears; with equal End, the later record in the input wins because of >=.
std::vector<TRunRecord> LastRecordPerClient(const std::vector<TRunRecord>& ARecords) {
  std::vector<TRunRecord> out;
  std::map<std::string, size_t> index;
  for (const auto& r : ARecords) {
    const std::string key = UpperCase(r.ClientID);
    const auto it = index.find(key);
    if (it == index.end()) {
      index.emplace(key, out.size());
      out.push_back(r);
    } else if (r.End >= out[it->second].End) {
      out[it->second] = r;
    }
  }
  return out;
}

// Runs with an empty route or the route "none" are not uploads; the result is 0 when no successful
// upload is found.
TDateTime LastSuccessfulUpload(const std::vector<TRunRecord>& ARecords) {
  TDateTime last = 0;
  for (const auto& r : ARecords)
    if (r.Succeeded && r.Route != "none" && !r.Route.empty() && r.End > last) last = r.End;
  return last;
}

// ---------------------------------------------------------------------------------------
// Writer

TRunHistoryWriter::TRunHistoryWriter(std::string APath) : FPath(std::move(APath)) {}

// Uses local time to the second; when that name exists, -2, -3 and so on are tried until a free
// name is found.
std::string TRunHistoryWriter::SetAsideName() const {
  const std::string base = FPath + ".set-aside-" + FormatDateTime("yyyymmdd-hhnnss", Now());
  std::string name = base;
  std::error_code ec;
  for (int i = 2; std::filesystem::exists(name, ec); ++i) name = base + "-" + std::to_string(i);
  return name;
}

// PrepareLocked assumes this lock is held; CompactIfNeeded also calls it from Append, under
// Append's lock.
bool TRunHistoryWriter::Prepare() {
  platform::ExclusiveFileLock lock;
  if (const std::string err = lock.Acquire(FPath + ".lock", LockWaitMs); !err.empty()) {
    LogMsg(0, "Run history " + FPath + " not checked: " + err, LOG_ERROR, Area);
    return false;
  }
  return PrepareLocked();
}

bool TRunHistoryWriter::PrepareLocked() {
  TRunHistory h = LoadRunHistory(FPath);
  if (h.State == TRunHistory::hsMissing) {
    LogMsg(1, "Run history: starting " + FPath, LOG_INFO, Area);
    return WriteWhole({});
  }
  if (h.State == TRunHistory::hsEmpty) {
    LogMsg(1, "Run history: " + FPath + " was empty; starting it again", LOG_WARNING, Area);
    return WriteWhole({});
  }
  // Appending an empty string checks that this account can write the file without changing its
  // contents.
  if (h.State == TRunHistory::hsOk && !h.IncompleteTail) {
    // A sound file this account cannot append to (left by another account) is replaced
    // by a copy it owns.
    if (const std::string err = platform::AppendDurably(FPath, std::string()); !err.empty()) {
      h.Problem = "the history file cannot be written (" + err + ")";
    } else {
      // Records are sorted by End, so front() gives the oldest.
      FCount = static_cast<int>(h.Records.size());
      FOldest = h.Records.empty() ? 0 : h.Records.front().End;
      return CompactIfNeeded(false);
    }
  }
  // Damaged, cut off, unreadable or from a newer version: the file is kept under another
  // name and a new one starts with what could be read (under the lock no writer is busy,
  // so a last line without its end was cut off).
  const std::string aside = SetAsideName();
  // Moves the current file to the set-aside name; if the move fails, nothing is rewritten and the
  // old file stays in place.
  const std::string err = platform::ReplaceFileAtomically(FPath, aside);
  if (!err.empty()) {
    LogMsg(0, "Run history: " + h.Problem + "; the file could not be set aside as " + aside + ": " + err, LOG_ERROR,
           Area);
    return false;
  }
  LogMsg(0,
         "Run history: " + h.Problem + "; the file was set aside as " + aside + " and a new one started" +
             (h.Records.empty() ? std::string() : " with the " + std::to_string(h.Records.size()) + " records read"),
         LOG_WARNING, Area);
  // The records that could be read carry over into the new file.
  return WriteWhole(h.Records);
}

bool TRunHistoryWriter::WriteWhole(const std::vector<TRunRecord>& ARecords) {
  // The new content goes to a ".new" file and then replaces FPath in one step, so a reader sees
  // either the old file or the new one.
  std::string bytes = RunHistoryHeader() + "\n";
  for (const auto& r : ARecords) bytes += FormatRunRecord(r) + "\n";
  const std::string tmp = FPath + ".new";
  std::string err = platform::WriteDurably(tmp, bytes);
  if (err.empty()) err = platform::ReplaceFileAtomically(tmp, FPath);
  if (!err.empty()) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    LogMsg(0, "Run history: " + FPath + " could not be written: " + err, LOG_ERROR, Area);
    // A count of -1 forces the next CompactIfNeeded to reload the file from disk.
    FCount = -1;
    return false;
  }
  FCount = static_cast<int>(ARecords.size());
  FOldest = ARecords.empty() ? 0 : ARecords.front().End;
  return true;
}

bool TRunHistoryWriter::CompactIfNeeded(bool AForce) {
  // Compaction runs when forced, when the count is unknown, when there are more than
  // RunHistoryMaxRecords plus 500 records, or when the oldest record is more than a day past the
  // age limit.
  const TDateTime limit = NowUTC() - RunHistoryMaxAgeDays;
  const bool need = AForce || FCount < 0 || FCount > RunHistoryMaxRecords + CompactSlackRecords ||
                    (FOldest > 0 && FOldest < limit - CompactSlackDays);
  if (!need) return true;
  const TRunHistory h = LoadRunHistory(FPath);
  // The file is reloaded under the lock; if it is not sound, it goes through PrepareLocked, which
  // sets it aside.
  if (h.State != TRunHistory::hsOk || h.IncompleteTail) return PrepareLocked();
  // Starts at the first record that is not too old, then caps the count: 1200 recent records with
  // a cap of 1000 move the start 200 records forward.
  auto first = std::find_if(h.Records.begin(), h.Records.end(), [&](const TRunRecord& r) { return r.End >= limit; });
  if (h.Records.end() - first > RunHistoryMaxRecords) first = h.Records.end() - RunHistoryMaxRecords;
  // Nothing needs dropping, so only the counters are refreshed from what was read.
  if (first == h.Records.begin()) {
    FCount = static_cast<int>(h.Records.size());
    FOldest = h.Records.empty() ? 0 : h.Records.front().End;
    return true;
  }
  const std::vector<TRunRecord> kept(first, h.Records.end());
  LogMsg(1,
         "Run history: keeping the last " + std::to_string(kept.size()) + " of " + std::to_string(h.Records.size()) +
             " records",
         LOG_INFO, Area);
  return WriteWhole(kept);
}

void TRunHistoryWriter::MarkWriteError(const std::string& AText) {
  const std::string mark = RunHistoryWriteErrorPath(FPath);
  std::error_code ec;
  if (AText.empty()) {
    // remove returns false with no error when there is no mark, and that case is not logged.
    if (!std::filesystem::remove(mark, ec) && ec)
      LogMsg(0, "Run history: the mark of an earlier unwritten record, " + mark + ", could not be removed: " + ec.message(),
             LOG_ERROR, Area);
    return;
  }
  // Written whole and renamed into place: a reader sees the old mark or the new one.
  const std::string tmp = mark + ".new";
  // The mark is stamped with the UTC time at which the failure was recorded.
  std::string err = platform::WriteDurably(tmp, UTCStampText(NowUTC()) + " " + AText + "\n");
  if (err.empty()) err = platform::ReplaceFileAtomically(tmp, mark);
  if (!err.empty()) {
    std::filesystem::remove(tmp, ec);
    LogMsg(0, "Run history: the mark " + mark + " could not be written either: " + err, LOG_ERROR, Area);
  }
}

bool TRunHistoryWriter::Append(const TRunRecord& ARecord) {
  platform::ExclusiveFileLock lock;
  if (const std::string err = lock.Acquire(FPath + ".lock", LockWaitMs); !err.empty()) {
    LogMsg(0, "Run history: the record of " + ARecord.ClientID + " was not written: " + err, LOG_ERROR, Area);
    MarkWriteError("the record of " + ARecord.ClientID + " was not written to " + FPath + ": " + err);
    return false;
  }
  // A file removed meanwhile starts again with its header; a last line cut off by a writer
  // that died is ended first, so the new record stands on a line of its own.
  std::string bytes;
  std::error_code ec;
  // A missing or empty file starts again with a header, and the counters restart at zero.
  const auto size = std::filesystem::file_size(FPath, ec);
  if (ec || size == 0) {
    bytes = RunHistoryHeader() + "\n";
    FCount = 0;
    FOldest = 0;
  } else {
    std::ifstream f(FPath, std::ios::binary);
    char last = '\n';
    // If the last byte is not '\n', a newline goes in front of the new record.
    if (f.seekg(-1, std::ios::end) && f.get(last) && last != '\n') bytes = "\n";
  }
  // A failure's reason can be a long server answer: records stay small.
  if (ARecord.Reason.size() > MaxReasonBytes) {
    // The cut can split a UTF-8 sequence; AppendJsonString then turns the broken bytes into
    // U+FFFD.
    TRunRecord shorter = ARecord;
    shorter.Reason = ARecord.Reason.substr(0, MaxReasonBytes) + "...";
    bytes += FormatRunRecord(shorter);
  } else {
    bytes += FormatRunRecord(ARecord);
  }
  bytes += '\n';
  const std::string err = platform::AppendDurably(FPath, bytes);
  if (!err.empty()) {
    LogMsg(0, "Run history: the record of " + ARecord.ClientID + " was not written to " + FPath + ": " + err,
           LOG_ERROR, Area);
    MarkWriteError("the record of " + ARecord.ClientID + " was not written to " + FPath + ": " + err);
    return false;
  }
  // A successful append clears any mark left by an earlier failure.
  MarkWriteError({});
  // An unknown count (-1) stays unknown, so the compaction check below reloads the file.
  if (FCount >= 0) ++FCount;
  // After a restart from empty, this record becomes the oldest one.
  if (FOldest == 0) FOldest = ARecord.End;
  return CompactIfNeeded(false);
}

}  // namespace tavrio
