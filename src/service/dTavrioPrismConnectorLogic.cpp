/*
 * Runs the connector service: a process timer starts each run, and an idle timer reloads the
 * configuration, reschedules on a change or a Run Immediately request, and repeats stale-upload
 * alerts. A run probes RPS, opens the one session and maps subsidiary and store numbers to SIDs
 * through the stores query. For each client ID group it writes a CSV batch of UPC and available
 * quantity under a temporary name, replaces the batch file with it, uploads it by FTP, SFTP or
 * e-mail, archives it and records the outcome in the run history. The FProcessing and FIdling
 * flags keep the two timer handlers from overlapping, with each handler switching timers off on
 * entry and back on at the end, and FClosing ends every wait and transfer once a stop is
 * requested. Enable must run before the timers tick: it pauses after system start, checks the
 * database, waits for a configuration and creates the history writer.
 */
#include "service/dTavrioPrismConnectorLogic.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/shell.h"
#include "prism/uTavrioPrismAPI.h"
#include "service/uKwNotifySupport.h"
#include "service/uKwSleep.h"
#include "shared/uKwAbort.h"
#include "shared/uKwExceptions.h"
#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uKwStreams.h"
#include "shared/uKwTextStream.h"
#include "shared/uTavrioBatchNames.h"
#include "shared/uTavrioDeployment.h"
#include "shared/uTavrioPrismFolders.h"
#include "shared/uTavrioServiceDefs.h"
#include "shared/uTavrioServicePidFile.h"
#include "transfer/uTavrioFTP.h"
#include "transfer/uTavrioEmail.h"
#include "transfer/uTavrioUpload.h"

namespace tavrio {

// Set true by InitDatabase when a connection succeeds and cleared by Disable. Enable pauses and
// connects only while it is false, and tmProcessTimer skips a run while it is false after its own
// probe.
bool DatabaseReady = false;

namespace {

// Product name handed to every TSupportNotifier that Notify builds.
constexpr const char* ProductID = "TAVRIOPRISM";
// TDateTime counts days, so day fractions are multiplied by this to get milliseconds.
constexpr double MSecsPerDay = 86400000.0;
// The idle tick repeats a stale-upload alert no more often than this (days).
constexpr double StaleAlertSpacing = 1.0 / 24;
// The line of 54 '=' signs that frames the configuration block in the log.
const std::string Rule(54, '=');

std::string IntText(int64_t v) { return std::to_string(v); }

// The text after the last '/' or '\'; a path without a separator comes back whole, and one ending
// in a separator gives an empty name. "C:\batch\123.csv" gives "123.csv".
std::string FileNameOf(const std::string& APath) {
  const size_t p = APath.find_last_of("/\\");
  return p == std::string::npos ? APath : APath.substr(p + 1);
}

// Whole seconds of a time of day, read to the millisecond first so that 10:00 stored as
// 0.41666.. is 36000 and not 35999.
int64_t WholeSeconds(TDateTime ATime) {
  // 10:00 is 0.41666.. days, which times 86400000 is 35999999.99..; rounding gives 36000000 ms,
  // and the floor of that over 1000 is 36000.
  const double ms = std::round(ATime * MSecsPerDay);
  return static_cast<int64_t>(std::floor(ms / 1000.0));
}

// Clamped to 1..4294967295 so a timer interval is never zero and never wraps; a target at or
// before AFrom gives 1 ms.
uint32_t MillisecondsBetween(TDateTime AFrom, TDateTime ATo) {
  const double ms = std::round((ATo - AFrom) * MSecsPerDay);
  if (ms < 1) return 1;
  if (ms > 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(ms);
}

// A batch file stream that collects lines in memory and writes them in large blocks; a
// failed write raises at once (EWriteError), and Flush makes sure all bytes are on disk
// before the file is read back for the upload.
class TBatchFileStream : public TFileStream {
 public:
  // fmCreate creates the file or empties an existing one; the buffer's capacity is reserved once
  // so appends do not reallocate.
  explicit TBatchFileStream(const std::string& AFileName) : TFileStream(AFileName, TFileMode::fmCreate) {
    FBuffer.reserve(BufferSize);
  }
  // A destructor must not raise, so a failed final write is only logged here. CloseStream flushes
  // explicitly first so that such a failure raises where the caller can see it.
  ~TBatchFileStream() override {
    try {
      Flush();
    } catch (const std::exception& e) {
      LogExc(e, "Connector.CloseStream");
    }
  }
  // Bytes keep their order: when the new block would overflow the buffer, the buffer is written
  // first. A block of BufferSize or more then goes straight to the file. Example: with 200 KiB
  // held, a 100 KiB write flushes the 200 KiB and buffers the 100 KiB.
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (Count <= 0) return 0;
    const char* p = static_cast<const char*>(Buffer);
    if (FBuffer.size() + static_cast<size_t>(Count) > BufferSize) Flush();
    if (static_cast<size_t>(Count) >= BufferSize) {
      WriteThrough(p, Count);
      return Count;
    }
    FBuffer.append(p, static_cast<size_t>(Count));
    return Count;
  }
  // Read, Seek and Size flush first, so the file position and length include every byte written so
  // far.
  int32_t Read(void* Buffer, int32_t Count) override {
    Flush();
    return TFileStream::Read(Buffer, Count);
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    Flush();
    return TFileStream::Seek(Offset, Origin);
  }
  int64_t Size() override {
    Flush();
    return TFileStream::Size();
  }
  // The buffer is swapped out before the write, so a write that raises leaves nothing pending for
  // a later Flush, such as the destructor's, to write a second time.
  void Flush() {
    if (FBuffer.empty()) return;
    std::string pending;
    pending.swap(FBuffer);
    FBuffer.reserve(BufferSize);
    WriteThrough(pending.data(), static_cast<int32_t>(pending.size()));
  }

 private:
  // Loops because the underlying write may take fewer bytes than asked; a result of zero or less
  // raises EWriteError with the system error text.
  void WriteThrough(const char* p, int32_t Count) {
    while (Count > 0) {
      const int32_t n = TFileStream::Write(p, Count);
      if (n <= 0)
        throw EWriteError("Cannot write to the batch file \"" + FileName() + "\". " + LastSystemErrorText());
      p += n;
      Count -= n;
    }
  }
  // 256 KiB: batch lines are short, so most writes are only appends to the buffer.
  static constexpr size_t BufferSize = 256 * 1024;
  std::string FBuffer;
};

// The batch file's size: the open stream's (which flushes it), else the file's; 0 when
// neither can be read.
int64_t BatchFileSize(const std::string& APath, const std::unique_ptr<TAnsiTextStream>& AStream) {
  // An error from the open stream is ignored and the size on disk used instead; the size is 0 when
  // the file cannot be read either.
  try {
    if (AStream && AStream->Stream()) return AStream->Stream()->Size();
  } catch (const std::exception&) {
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(APath, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

// Failures of the file itself, which ReadInOHQuantities lets end the batch instead of counting a
// rejected row.
bool IsStreamFailure(const std::exception& e) {
  return dynamic_cast<const EStreamError*>(&e) != nullptr || dynamic_cast<const EInOutError*>(&e) != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Scheduling rules

TScheduleResult ComputeSchedule(const TTavrioSettings& S, TDateTime ANow, int32_t& AOracleDelay) {
  // Three modes: runimmediate gives a 1 s interval at once; scanscheduling 0 schedules by
  // interval; 1 uses the weekly configured times; any other value falls back to the interval with
  // InvalidType set. The caller's start-up delay is consumed only on the interval path.
  const char* area = "Connector.SetTimerInterval";
  TScheduleResult r;
  LogMsg(2, "Calculating next start time", LOG_INFO, area);
  // Checked first: a Run Immediately request overrides both scheduling modes.
  if (S.runimmediate) {
    LogMsg(1, "Run Immediate detected; setting run time to Now", LOG_INFO, area);
    r.ImmediateRun = true;
    r.NextRun = ANow;
    r.Interval = 1000;
    return r;
  }
  bool byInterval = true;
  if (S.scanscheduling == 1) {
    byInterval = false;
    LogMsg(1, "Scheduling by configured times", LOG_INFO, area);
  } else if (S.scanscheduling != 0) {
    r.InvalidType = true;
    LogMsg(1, "Schedule type is invalid!  Switching to schedule by interval...", LOG_INFO, area);
  }

  if (byInterval) {
    LogMsg(1, "Scheduling by interval", LOG_INFO, area);
    // A value below MinScanInterval, including zero or a negative one, is replaced by
    // DefaultScanInterval and flagged, so SetTimerInterval can warn about it.
    int32_t scan = S.scaninterval;
    if (scan < MinScanInterval) {
      scan = DefaultScanInterval;
      r.IntervalDefaulted = true;
    }
    r.Interval = static_cast<uint32_t>(scan);
    if (AOracleDelay > 0)
      LogMsg(1, "Factoring in Oracle delay of " + IntText(AOracleDelay / 1000) + " seconds", LOG_INFO, area);
    // The start-up delay is read here as milliseconds and consumed by the first scheduling.
    int64_t d = AOracleDelay;
    AOracleDelay = 0;
    // NextRun lies the larger of the delay and the scan interval ahead; with no delay and a scan
    // of 600000 ms, that is ten minutes from now. r.Interval stays the scan interval.
    if (d < scan) d = scan;
    r.NextRun = ANow + static_cast<double>(d) / MSecsPerDay;
    // Only the time of day is compared, with strict bounds. With a sleep period of 01:00 to 05:00,
    // a next run at 02:30 moves to 05:00 of that date, and the interval is recomputed from now.
    const TDateTime f = TimeOfDay(r.NextRun);
    // A period that would cross midnight (begin not before end) never applies.
    if (f > S.sleepbegin && f < S.sleepend) {
      r.NextRun = DateOf(r.NextRun) + S.sleepend;
      r.Interval = MillisecondsBetween(ANow, r.NextRun);
      r.AfterSleepPeriod = true;
      LogMsg(1,
             "Next run will be after the configured sleep period, starting at " +
                 FormatDateTime("mm/dd/yyyy hh:nn:ss", r.NextRun),
             LOG_INFO, area);
    }
    return r;
  }

  // Configured times: the first slot (in slot order) later than "from" on the day
  // examined, from today through the same weekday of next week.
  const int today = DayOfWeek(ANow);
  const TDateTime thistime = TimeOfDay(ANow);
  int day = today;
  int dayNumber = today;
  TDateTime from = thistime;
  TDateTime target = 0;
  // Looks at the six slots of weekday "day" (row day - 1) in slot order, ignores negative slots as
  // unused and takes the first whose whole seconds exceed "from". Target is dayNumber plus the
  // slot's fraction, so target minus today is how many days ahead it lies.
  auto search = [&]() -> bool {
    const int64_t fromSecs = WholeSeconds(from);
    for (int slot = 0; slot < 6; ++slot) {
      const double t = S.ScheduleTimes[day - 1][slot];
      if (t < 0) continue;
      if (WholeSeconds(t) > fromSecs) {
        target = dayNumber + t;
        return true;
      }
    }
    return false;
  };
  // Today first, and only slots later than the current time of day.
  bool found = search();
  // Then the rest of the week from midnight: "from" becomes 0 and day and dayNumber rise together
  // up to day 7.
  if (!found) {
    ++day;
    ++dayNumber;
    from = 0;
    while (day <= 7 && !found) {
      found = search();
      if (!found) {
        ++day;
        ++dayNumber;
      }
    }
  }
  // Wrapping round, day restarts at 1 while dayNumber keeps rising, so a slot found here falls in
  // the next week. With today 6 and nothing on days 6 and 7, a 09:00 slot on day 1 gives dayNumber
  // 8 and target 8.375.
  if (!found) {
    day = 1;
    while (day <= today + 1 && day <= 7 && !found) {
      found = search();
      if (!found) {
        ++day;
        ++dayNumber;
      }
    }
  }
  // No slot matched anywhere: the timer is set to run a day from now, and NoTimesConfigured tells
  // the caller why.
  if (!found) {
    LogMsg(9, "No times configured, setting next batch in 24 hours", LOG_INFO, area);
    r.NoTimesConfigured = true;
    r.Interval = 86400000u;
    r.NextRun = ANow + 1.0;
    return r;
  }
  r.Target = target;
  char buf[160];
  std::snprintf(buf, sizeof buf, "Calculating next interval: target=[%5.4f] thisday=[%d] thistime=[%5.4f]", target,
                today, thistime);
  LogMsg(9, buf, LOG_INFO, area);
  // To the nearest millisecond: truncating day fractions would lose one now and then.
  const double ms = std::round((target - today - thistime) * MSecsPerDay);
  // Clamped like MillisecondsBetween, so the interval is never zero and never wraps.
  r.Interval = ms < 1 ? 1u : (ms > 4294967295.0 ? 4294967295u : static_cast<uint32_t>(ms));
  // Today's date plus the days ahead, including the slot's time of day carried in the fraction of
  // target.
  r.NextRun = DateOf(ANow) + (target - today);
  return r;
}

// ---------------------------------------------------------------------------------------
// Batch file rules

// The rule is shared with the configurator's Push Last (uTavrioBatchNames).
std::string TdlgConnectorLogic::BatchFileName(const std::string& AClientID) { return BatchFileNameFor(AClientID); }

namespace {
// A quantity text as a number: true with the value for a finite number, true with 0 for a
// missing value or a JSON null, false with 0 for anything else.
bool ParseQuantity(const std::string& AText, double& AValue) {
  // Zeroed first, so every false result also leaves 0.
  AValue = 0;
  size_t b = 0, e = AText.size();
  while (b < e && (AText[b] == ' ' || AText[b] == '\t')) ++b;
  while (e > b && (AText[e - 1] == ' ' || AText[e - 1] == '\t')) --e;
  // The text is compared after trimming spaces and tabs, so "  null " and "" both count as a
  // missing value.
  if (b == e || AText.compare(b, e - b, "null") == 0) return true;
  const char* first = AText.data() + b;
  if (*first == '+') ++first;  // from_chars does not take a leading plus
  double v = 0;
  // chars_format::general takes both fixed and scientific forms. The whole trimmed text must be
  // consumed, so "12abc" is false. An out-of-range value like "1e400" sets ec, and "inf" or "nan"
  // fail the finite check.
  const auto r = std::from_chars(first, AText.data() + e, v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != AText.data() + e || !std::isfinite(v)) return false;
  AValue = v;
  return true;
}

// A value from Prism as it may stand in a log line: cut short, control characters shown.
std::string ShownValue(const std::string& AText) {
  // Takes at most the first 64 bytes, turns control characters and DEL into '?', and marks a
  // longer value with "...".
  std::string out;
  for (unsigned char c : AText.substr(0, 64)) out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  return AText.size() > 64 ? out + "..." : out;
}
}  // namespace

// Any text that is not a number also reads as 0; IsQuantityText tells the two apart.
double TdlgConnectorLogic::ReadQuantity(const std::string& AText) {
  double v;
  ParseQuantity(AText, v);
  return v;
}

// True for a finite number and for a missing or null value, false for anything else.
bool TdlgConnectorLogic::IsQuantityText(const std::string& AText) {
  double v;
  return ParseQuantity(AText, v);
}

// The temporary file lies in the batch file's own folder, hidden by a leading dot:
// "C:\batch\123.csv" gives "C:\batch\.123.csv.part". The replace in CommitBatchfile therefore
// stays within one folder.
std::string TdlgConnectorLogic::BatchTempPath(const std::string& APath) {
  const size_t p = APath.find_last_of("/\\");
  const std::string folder = p == std::string::npos ? std::string() : APath.substr(0, p + 1);
  return folder + "." + FileNameOf(APath) + ".part";
}

// A pad length of 0..64 is kept as it is; any other value becomes 12.
int32_t TdlgConnectorLogic::UsablePadLength(int32_t AValue) { return AValue >= 0 && AValue <= 64 ? AValue : 12; }

// Quantity 10 with 3 on sales orders and 2 outgoing gives 5. Quantity 4 with 6 committed gives 0,
// never a negative number.
double TdlgConnectorLogic::AvailableQuantity(double AQuantity, double ASoOrdered, double AToOutgoing) {
  const double avail = AQuantity - (ASoOrdered + AToOutgoing);
  return avail > 0 ? avail : 0.0;  // also turns -0 into 0
}

// Example: 2.5 rounds to "3", and -0.4 rounds to -0, which is written as "0". Values of 9e18 or
// more use "%.0f" because they do not fit an int64_t.
std::string TdlgConnectorLogic::FormatQuantity(double AValue) {
  double v = std::round(AValue);  // halves away from zero
  if (v == 0) v = 0;              // no "-0"
  char buf[64];
  // Whole numbers in the 64-bit range (all real quantities) as integers: the same digits
  // as "%.0f" without the floating-point formatter.
  if (std::fabs(v) < 9.0e18) {
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
    return std::string(buf, r.ptr);
  }
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

// The stamp goes before the last dot: "123.csv" becomes "123-" plus year, month, day, a dash, and
// hour, minute, second, plus ".csv". A name without a dot gets the stamp at its end.
std::string TdlgConnectorLogic::ArchiveFileName(const std::string& AFileName, TDateTime ATime) {
  const size_t dot = AFileName.rfind('.');
  const std::string stem = dot == std::string::npos ? AFileName : AFileName.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : AFileName.substr(dot);
  return stem + "-" + FormatDateTime("yyyymmdd-hhnnss", ATime) + ext;
}

// Entries are "sbs.store=clientID"; the result has one "clientID=sbs:store1,store2" line per
// client ID in first-seen order. Entries without '=' or with an empty client ID are dropped. A
// later entry adds only its store: "1.5=A", "1.7=A", "2.3=B" give "A=1:5,7" and "B=2:3".
TStringList TdlgConnectorLogic::GroupClientIDs(const TStringList& AClientIDList) {
  TStringList groups;
  for (int i = 0; i < AClientIDList.Count(); ++i) {
    const std::string& item = AClientIDList[i];
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    const std::string clientID = item.substr(eq + 1);
    if (clientID.empty()) continue;
    const std::string name = item.substr(0, eq);
    const size_t dot = name.find('.');
    const std::string sbs = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string store = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    const int idx = groups.IndexOfName(clientID);
    if (idx < 0)
      groups.Add(clientID + "=" + sbs + ":" + store);
    else
      groups.SetStrings(idx, groups[idx] + "," + store);
  }
  return groups;
}

// ---------------------------------------------------------------------------------------
// Creation and start

TdlgConnectorLogic::TdlgConnectorLogic(asio::io_context& AIO)
    : tmProcess(AIO, 60000), tmIdle(AIO, 5000), FIO(AIO) {
  // FormCreate
  const std::string program = platform::ProgramPath();
  // The full file version goes into the build label and into every notification, through Notify.
  AppVersion = GetFileVersionText(program);
  std::string shortVersion = GetProductVersionText(program);
  // A product version longer than six characters with a third part is cut to its first two parts:
  // "12.3.45.6789" gives "12.3". One ending in a dot after its second part is kept whole.
  if (shortVersion.size() > 6) {
    const size_t p1 = shortVersion.find('.');
    const size_t p2 = p1 == std::string::npos ? p1 : shortVersion.find('.', p1 + 1);
    if (p2 != std::string::npos && p2 + 1 < shortVersion.size()) shortVersion = shortVersion.substr(0, p2);
  }
  AppShortVersion = shortVersion;
  lblVersion = "Version: " + AppShortVersion;
  lblBuild = "Build: " + AppVersion;

  // A handler's escaping error has been logged by the handler; the loop goes on.
  tmProcess.OnTimer = [this] {
    try {
      tmProcessTimer();
    } catch (const std::exception& e) {
      LogMsg(1, std::string("The run ended with an error: ") + e.what(), LOG_WARNING, "Connector.tmProcessTimer");
    }
  };
  tmIdle.OnTimer = [this] {
    try {
      tmIdleTimer();
    } catch (const std::exception& e) {
      LogExc(e, "tmIdleTimer");
    }
  };
  WireFTPEvents();

  // The timers stay off until Enable turns them on. InitService raises after logging, so a failed
  // start ends construction.
  FEnabled = false;
  InitService();
  LogMsg(1, "Service started.", LOG_INFO, "Connector.FormCreate");
}

// Both timers are stopped first so that no later tick calls back into this object.
TdlgConnectorLogic::~TdlgConnectorLogic() {
  tmProcess.SetEnabled(false);
  tmIdle.SetEnabled(false);
}

// The FTP client's events only write progress lines to the log.
void TdlgConnectorLogic::WireFTPEvents() {
  IdFTP1.OnAfterClientLogin = [] { LogMsg(1, "     ...logged in.", LOG_INFO, "IdFTP1AfterClientLogin"); };
  IdFTP1.OnAfterPut = [] { LogMsg(1, "     ...put completed.", LOG_INFO, "IdFTP1AfterPut"); };
  IdFTP1.OnConnected = [] { LogMsg(1, "Connected to Tavrio site.", LOG_INFO, "IdFTP1Connected"); };
  IdFTP1.OnDisconnected = [] { LogMsg(1, "Disconnected from Tavrio site.", LOG_INFO, "IdFTP1Disconnected"); };
  IdFTP1.OnStatus = [](const std::string& s) { LogMsg(1, "     ...status: " + s, LOG_INFO, "IdFTP1Status"); };
  IdFTP1.OnWorkBegin = [](int64_t) { LogMsg(1, "     ...work begin", LOG_INFO, "IdFTP1WorkBegin"); };
  IdFTP1.OnWorkEnd = [] { LogMsg(1, "     ...work end", LOG_INFO, "IdFTP1WorkEnd"); };
}

// "step" names the stage reached so that the logged error says where start-up failed. The error is
// raised again after logging.
void TdlgConnectorLogic::InitService() {
  const char* area = "Connector.InitService";
  std::string step;
  try {
    if (!ConsoleMode) {
      step = "reading registry";
      // Only the installed service reads the install folder from the registry; in console mode
      // ExeDir stays as it was.
      if (auto dir = ReadInstallServiceDirectory(); dir && !dir->empty()) {
        ExeDir = IncludeBackslash(*dir);
        LogDir = ExeDir + "logs" + std::string(1, platform::PathDelim);
      }
    }
    step = "creating folders";
    CreateDirectories();
    // LogDir is set again from LogFolder once the folders exist, replacing the registry-based
    // value.
    LogDir = IncludeBackslash(LogFolder());
    step = "reading config";
    bool changed = false;
    // The result is not checked here: Enable keeps retrying until a configuration loads.
    LoadConfig(changed);
    step = "starting logging";
    StartGlobalLogging("TavrioPrismService", false);
    // The configuration goes into the log with its passwords masked.
    LogMsg(1, Rule, LOG_INFO, area);
    LogMsg(1, "Configuration:", LOG_INFO, area);
    LogMsg(1, Rule, LOG_INFO, area);
    LogMsg(1, MaskedConfigLog(), LOG_INFO, area);
    LogMsg(1, Rule, LOG_INFO, area);
    step = "setting timer interval";
    SetTimerInterval();
  } catch (const std::exception& e) {
    LogExc(e, std::string(area) + " while " + step);
    throw;
  }
}

// Each call builds a fresh notifier. Every exception, from building it or from the call, is
// swallowed, so a failed alert never ends a run or a start-up.
void TdlgConnectorLogic::Notify(const std::function<void(TSupportNotifier&)>& ACall) noexcept {
  try {
    TSupportNotifier notifier(ProductID, AppVersion);
    ACall(notifier);
  } catch (...) {
    // a notification never disturbs the engine
  }
}

// poll runs the handlers that are ready without blocking, so long waits still dispatch timer
// events and stop requests.
void TdlgConnectorLogic::ProcessMessages() {
  try {
    FIO.poll();
  } catch (const std::exception& e) {
    LogExc(e, "Connector.ProcessMessages");
  }
}

// The flag is read through its reference on every pass, so clearing it ends the wait within about
// 125 ms; a stop request ends it too.
void TdlgConnectorLogic::WaitWhile(const bool& AFlag) {
  while (AFlag && !FClosing) {
    SleepMs(0);
    SleepMs(125);
  }
}

// Sleeps in slices of at most 250 ms and ends at the first slice after a stop request. 1000 ms is
// four slices. Zero or a negative time does not sleep and only reports whether the service is
// still running.
bool TdlgConnectorLogic::PauseUnlessClosing(int64_t AMilliseconds) {
  constexpr int64_t Slice = 250;
  for (int64_t left = AMilliseconds; left > 0 && !FClosing; left -= Slice) SleepMs(std::min(left, Slice));
  return !FClosing;
}

// FStopRequested outlives Enable's reset of FClosing, so a stop that arrives before Enable still
// ends it.
void TdlgConnectorLogic::RequestStop() noexcept {
  FStopRequested = true;
  FClosing = true;
}

// In order: pause after system start, check the database, wait for the configuration, send
// start-up alerts, prepare the run history and turn on both timers. A stop request at any of these
// points returns without enabling.
void TdlgConnectorLogic::Enable() {
  const char* area = "Connector.Enable";
  std::string step;
  LogEnter(9, area);
  // Transfers made while enabling (the database check, notifications) end on a stop.
  TAbortScope abortOnStop(FClosing);
  try {
    FCommand.clear();
    // Created once and kept, since TransmitBatch locks it on every upload.
    if (!FTransmitCS) FTransmitCS = std::make_unique<std::recursive_mutex>();
    // A stop already requested stays requested.
    FClosing = FStopRequested.load();
    FProcessing = false;

    if (!DatabaseReady) {
      step = "starting database connection";
      if (!SkipSettlePauses) {
        // The pause tops the system's uptime up to 180 s: 60 s of uptime gives a 120 s pause, and
        // 180 s or more gives none. An unknown uptime, read as negative, skips the pause.
        const double up = platform::UptimeSeconds();
        if (up >= 0) {
          const int64_t uptimeMs = static_cast<int64_t>(up * 1000.0);
          int64_t pause = uptimeMs < 180000 ? (180000 - uptimeMs) / 1000 : 0;
          if (pause > 180) pause = 0;
          if (pause > 0) {
            LogMsg(1, "Pausing " + IntText(pause) + " seconds past system start time to allow Oracle to settle...",
                   LOG_INFO, area);
            if (PauseUnlessClosing(pause * 1000)) LogMsg(1, "Oracle pause completed, continuing.", LOG_INFO, area);
          }
        }
      }
      if (FClosing) {
        LogMsg(0, "Service is closing... aborting database connection...", LOG_WARNING, area);
      } else {
        // A failed check does not stop enabling: the timers still start, and each run probes the
        // database again.
        DatabaseReady = InitDatabase();
        if (DatabaseReady)
          LogMsg(1, "Database connection established", LOG_INFO, area);
        else
          LogMsg(1, "Database is not ready; pausing...", LOG_WARNING, area);
      }
    }

    bool configLoaded = false;
    if (!FClosing) {
      FBatchPath = BatchFolder();
      FBackupPath = JoinPath({FBatchPath, "Archive"});
      step = "loading config";
      LogMsg(1, step, LOG_INFO, area);
      // Each failed load is followed by a pause of about two seconds, eight slices of 250 ms with
      // dispatching between them. A negative ConfigWaitLimit waits for ever; a limit of N gives up
      // after N + 1 failed loads.
      int waits = 0;
      bool changed = false;
      while (!FClosing && !(configLoaded = LoadConfig(changed))) {
        LogMsg(0, "Configuration not found.  Pausing...", LOG_ERROR, area);
        if (ConfigWaitLimit >= 0 && waits >= ConfigWaitLimit) break;
        ++waits;
        // Wait in slices and dispatch in between, so a stop request ends the wait.
        for (int i = 0; i < 8 && PauseUnlessClosing(250); ++i) ProcessMessages();
      }
    }

    if (FClosing) {
      LogMsg(0, "Service is closing... aborting startup...", LOG_WARNING, area);
      LogExit(9, area);
      return;
    }
    // Reached only when the wait limit ran out; the timers stay off and FEnabled stays false.
    if (!configLoaded) {
      LogMsg(0, "Configuration not found; the connector logic was not enabled.", LOG_ERROR, area);
      LogExit(9, area);
      return;
    }
    step = "instantiating notifier";
    // The alert is sent only once a configuration exists, since Deployment's installation ID is
    // part of it.
    if (!DatabaseReady)
      Notify([&](TSupportNotifier& n) {
        n.Alert(Deployment().installationid, 1, "The database was not ready.", "Connector.Enable");
      });
    if (Settings().notifyonstartup) {
      step = "sending start-up notification";
      Notify([&](TSupportNotifier& n) {
        n.Alert(Deployment().installationid, 1, "The Tavrio service has restarted.", "Connector.Enable");
      });
    }
    step = "freeing notifier";

    if (FClosing) {
      LogMsg(0, "Service is closing... aborting startup...", LOG_WARNING, area);
    } else {
      // The history is started by the program that runs, not by install or uninstall
      // (which may run under another account).
      step = "checking run history";
      // Created on the first enabling only; a later Enable reuses the same writer.
      if (!FHistory) {
        FHistory = std::make_unique<TRunHistoryWriter>(RunHistoryFilePath());
        FHistory->Prepare();
      }
      step = "turning on timers";
      // Both timers start with the interval that SetTimerInterval computed during InitService.
      tmProcess.SetEnabled(true);
      tmIdle.SetEnabled(true);
      FEnabled = true;
      LogMsg(1,
             "Connector logic enabled, awaiting trigger.  Process timer interval currently set to " +
                 IntText(tmProcess.Interval() / 1000) + " seconds",
             LOG_INFO, area);
    }
  } catch (const std::exception& e) {
    LogExc(e, std::string(area) + " while " + step);
    LogExit(9, area);
    throw;
  }
  LogExit(9, area);
}

// A probe only: it logs in, seats the workstation and frees the session again. ConnectToPrism logs
// its own failures and returns false. DatabaseReady is set here on success but left as it was on
// failure.
bool TdlgConnectorLogic::InitDatabase() {
  const char* area = "Connector.TTavrioPrismConnector.InitDatabase";
  LogEnter(1, area);
  bool result = false;
  try {
    const auto& S = Settings();
    if (ConnectToPrism(S.prismhostname, S.prismportnum, S.prismusername, S.prismpassword, S.workstationname)) {
      DatabaseReady = true;
      result = true;
      // A failed release raises and is logged by the catch below, and the probe still counts as a
      // success.
      DisconnectFromPrism();
    }
  } catch (const std::exception& e) {
    LogExc(e, area);
  }
  LogExit(1, area);
  return result;
}

// The timers are not stopped here. FClosing ends every wait, makes the idle timer stay off after
// its tick, and makes each abort scope end its transfers.
void TdlgConnectorLogic::Disable() {
  DatabaseReady = false;
  FClosing = true;
  FEnabled = false;
}

// ---------------------------------------------------------------------------------------
// Timers

void TdlgConnectorLogic::tmIdleTimer() {
  // The idle timer is off while its handler runs, and ReArm turns it back on at every exit unless
  // the service is stopping.
  tmIdle.SetEnabled(false);
  struct ReArm {
    TdlgConnectorLogic* self;
    ~ReArm() {
      if (!self->FClosing) self->tmIdle.SetEnabled(true);
    }
  } rearm{this};
  // A run in progress is waited for. FIdling, set next, makes a starting run wait for this tick in
  // turn, and ClearIdling resets it on every exit.
  WaitWhile(FProcessing);
  if (FClosing) return;
  FIdling = true;
  struct ClearIdling {
    bool& flag;
    ~ClearIdling() { flag = false; }
  } clear{FIdling};

  const auto& S = Settings();
  if (S.debug) LogMsg(1, "Loading configuration", LOG_INFO, "tmIdleTimer");
  bool changed = false;
  try {
    // A configuration that fails to load counts as unchanged, so the schedule stays as it is.
    LoadConfig(changed);
  } catch (...) {
    changed = false;
  }
  // The process timer is off during a run and before Enable, so only an idle service is
  // rescheduled here.
  if ((changed || Settings().runimmediate) && tmProcess.Enabled()) {
    if (Settings().runimmediate)
      LogMsg(1, "Run Immediate detected; calling SetTimerInterval", LOG_INFO, "tmIdleTimer");
    tmProcess.SetEnabled(false);
    try {
      SetTimerInterval();
    } catch (const std::exception&) {
      // Logged and notified by SetTimerInterval. The process timer goes back on with
      // the interval it had, so a failed reschedule never stops the runs for good.
    }
    // A zero interval would stop the timer, so the default takes its place.
    if (tmProcess.Interval() == 0) tmProcess.SetInterval(DefaultScanInterval);
    tmProcess.SetEnabled(true);
  }
  // Uploads can go stale without any run starting (runs that never come, or a run that
  // never ends): the idle tick looks too, at most once an hour.
  if (Now() - FLastStaleAlert >= StaleAlertSpacing) {
    TAbortScope abortOnStop(FClosing);
    CheckLastSuccessfulRun();
  }
}

// FLastStaleAlert moves only when an alert goes out, so the idle tick keeps checking until one
// does.
void TdlgConnectorLogic::CheckLastSuccessfulRun() {
  const TDateTime last = Settings().lastsuccessfulupload;
  if (UploadIsStale(last, Now())) {
    FLastStaleAlert = Now();
    Notify([&](TSupportNotifier& n) {
      n.Alert(Deployment().installationid, 1,
              "No successful uploads since " + FormatDateTime("mm-dd-yyyy hh:nn:ss", last),
              "CheckLastSuccessfulRun");
    });
  }
}

// Both timers go off, and the run waits for any idle tick. It probes and connects to RPS and scans
// inventory, and the finally step then records the history, reschedules and re-arms the timers on
// success and failure alike.
void TdlgConnectorLogic::tmProcessTimer() {
  const char* area = "Connector.tmProcessTimer";
  std::string step;
  LogEnter(9, area);
  // Every transfer of the run ends within a second of a stop request.
  TAbortScope abortOnStop(FClosing);
  step = "disabling timer";
  tmProcess.SetEnabled(false);
  tmIdle.SetEnabled(false);
  WaitWhile(FIdling);
  if (FClosing) {
    LogExit(9, area);
    return;
  }
  FProcessing = true;
  LastRunScanned = false;
  LastRunProblem.clear();
  Outcomes.clear();
  // The run is recorded with the trigger that SetTimerInterval chose when it scheduled this run,
  // immediate or scheduled.
  FRunTrigger = NextRunTrigger;
  FRunStart = Now();

  // Shared by both exits. Reschedule errors are swallowed, because SetTimerInterval has logged and
  // notified them already. The timers go back on even after an error, so one failed run never
  // stops the schedule.
  auto finally = [&] {
    RecordRun();
    try {
      SetTimerInterval();
    } catch (...) {
    }
    try {
      if (tmProcess.Interval() == 0) tmProcess.SetInterval(DefaultScanInterval);
      tmProcess.SetEnabled(true);
    } catch (...) {
    }
    if (!tmIdle.Enabled()) tmIdle.SetEnabled(true);
    FProcessing = false;
  };

  try {
    LogMsg(1, "======Starting run========", LOG_INFO, area);
    LogMsg(1, "Version:  " + lblVersion, LOG_INFO, area);
    LogMsg(1, "Build:    " + lblBuild, LOG_INFO, area);
    LogMsg(1, "Loglevel: " + IntText(GetGlobalLogLevel()), LOG_INFO, area);

    // Each run checks for stale uploads before it starts, whatever the outcome of the run.
    CheckLastSuccessfulRun();
    // The probe decides DatabaseReady before the real session is opened.
    InitDatabase();
    if (!DatabaseReady) {
      LogMsg(0, "Database could not be properly accessed; skipping this run...", LOG_WARNING, area);
      LastRunProblem = "Prism could not be reached; the run was skipped";
    } else {
      step = "getting session";
      const auto& S = Settings();
      if (!ConnectToPrism(S.prismhostname, S.prismportnum, S.prismusername, S.prismpassword, S.workstationname)) {
        // Never scan without a session: the next run is scheduled as usual.
        LogMsg(0, "Unable to open a Prism session on " + S.prismhostname + ":" + IntText(S.prismportnum) +
                      "; skipping this run...",
               LOG_ERROR, area);
        LastRunProblem = "no Prism session could be opened; the run was skipped";
        Notify([&](TSupportNotifier& n) {
          n.Alert(Deployment().installationid, 1, "Unable to open a Prism session; the run was skipped.", area);
        });
      } else {
        // A failed scan still releases the session, and only then does its error travel on; a
        // failed release is just logged, so it cannot hide the scan's error.
        try {
          step = "scanning inventory";
          LastRunScanned = true;
          ScanInventory();
          step = "releasing session";
        } catch (...) {
          try {
            DisconnectFromPrism();
          } catch (const std::exception& e) {
            LogExc(e, std::string(area) + " while releasing session");
          }
          throw;
        }
        // A release that fails on a normal run raises, making the run fail.
        try {
          DisconnectFromPrism();
        } catch (const std::exception& e) {
          if (!FClosing) throw;
          // A stop abandons the release as well; the session times out on the server.
          LogMsg(1, std::string("Prism session not released, the service is stopping: ") + e.what(), LOG_INFO, area);
        }
      }
    }
    LogMsg(1, "======Run completed=======", LOG_INFO, area);
    step = "setting timer interval";
  } catch (const std::exception& e) {
    // The first problem set during the run is kept; the exception text is used only when none was
    // recorded.
    if (LastRunProblem.empty()) LastRunProblem = e.what();
    finally();
    LogExc(e, std::string(area) + " while " + step);
    LogExit(9, area);
    throw;
  }
  finally();
  LogExit(9, area);
}

// ---------------------------------------------------------------------------------------
// Scheduler

void TdlgConnectorLogic::SetTimerInterval() {
  // Applies ComputeSchedule's result to the process timer and consumes the start-up delay
  // (OracleDelay). A cleared Run Immediately flag is saved so the next idle tick does not start
  // the run again. Errors are logged, notified and raised again.
  const char* area = "Connector.SetTimerInterval";
  LogEnter(9, area);
  try {
    auto& S = Settings();
    const TScheduleResult r = ComputeSchedule(S, Now(), OracleDelay);
    // FWarnedInterval holds the value last warned about, so each distinct too-small interval is
    // logged once, not on every rescheduling.
    if (r.IntervalDefaulted) {
      if (FWarnedInterval != S.scaninterval)
        LogMsg(1,
               "Scan interval of " + IntText(S.scaninterval) +
                   " ms is below one minute; using the default of 10 minutes",
               LOG_WARNING, area);
      FWarnedInterval = S.scaninterval;
    } else {
      FWarnedInterval = -1;
    }
    FNextRun = r.NextRun;
    // tmProcessTimer copies this when the next run starts, and the run history records it.
    NextRunTrigger = r.ImmediateRun ? TRunTrigger::Immediate : TRunTrigger::Scheduled;
    tmProcess.SetInterval(r.Interval);
    if (r.ImmediateRun) {
      S.runimmediate = false;
      SaveConfigKeys({"runimmediate"});
    }
    FTitle = "Idle.  Next run will start at " + FormatDateTime("mm/dd/yyyy hh:nn:ss", FNextRun) + ", timer set to " +
             IntText(r.Interval / 1000) + " seconds";
    LogMsg(1, FTitle, LOG_INFO, area);
  } catch (const std::exception& e) {
    LogExc(e, area);
    Notify([&](TSupportNotifier& n) { n.Exc(Deployment().installationid, e, area); });
    LogExit(9, area);
    throw;
  }
  LogExit(9, area);
}

// ---------------------------------------------------------------------------------------
// Inventory scan

TBatchOutcome* TdlgConnectorLogic::OutcomeFor(const std::string& AClientID) {
  // Matches client IDs ignoring case and returns nullptr when none matches. ScanInventory builds
  // Outcomes from the same groups it walks, so its lookups find an entry.
  for (auto& o : Outcomes)
    if (SameText(o.ClientID, AClientID)) return &o;
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Run history

void TdlgConnectorLogic::RecordBatch(TBatchOutcome& AOutcome) {
  // Writes at most one record per outcome, and nothing when there is no history writer. A missing
  // end time becomes now.
  if (AOutcome.Recorded || !FHistory) return;
  AOutcome.Recorded = true;
  if (AOutcome.Finished == 0) AOutcome.Finished = Now();
  const auto& S = Settings();
  TRunRecord r;
  // The history stores UTC times. A batch that never started uses the run's start as its own.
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
  // "none" when uploads are off, else the route the settings select; the e-mail route is not
  // named.
  r.Route = !S.useftptouploadfiles ? "none" : (S.usesftp ? "sftp" : "ftp");
  r.Trigger = FRunTrigger;
  // Success needs both a replaced batch file and a completed upload; a failure without a stated
  // problem is recorded as "not sent".
  r.Succeeded = AOutcome.Written && AOutcome.Transmitted;
  if (!r.Succeeded) r.Reason = AOutcome.Problem.empty() ? "not sent" : AOutcome.Problem;
  FHistory->Append(r);
}

// A run that ended before any scan with a problem, such as no database or no session, gets one
// record per configured group carrying that problem. Every outcome not yet recorded is then
// written. "not processed" gets the run's problem appended, as in "not processed: Prism could not
// be reached; the run was skipped".
void TdlgConnectorLogic::RecordRun() {
  if (!FHistory) return;
  if (Outcomes.empty() && !LastRunScanned && !LastRunProblem.empty()) {
    const TStringList groups = GroupClientIDs(Settings().ClientIDList);
    for (int i = 0; i < groups.Count(); ++i) {
      TBatchOutcome o;
      o.ClientID = groups.Names(i);
      o.Stores = groups.ValueFromIndex(i);
      o.Problem = LastRunProblem;
      RecordBatch(o);
    }
  }
  for (auto& o : Outcomes) {
    if (o.Recorded) continue;
    if (o.Problem == "not processed" && !LastRunProblem.empty()) o.Problem += ": " + LastRunProblem;
    RecordBatch(o);
  }
}

void TdlgConnectorLogic::ScanInventory() {
  const char* area = "ScanInventory";
  std::string step;
  LogEnter(5, area);
  auto& S = Settings();
  Outcomes.clear();
  if (S.ClientIDList.Count() == 0) {
    LogMsg(0, "No client IDs were found.  The system hasn't been properly configured.", LOG_WARNING, area);
    LogExit(9, area);
    return;
  }
  // Stamped now but saved only with a replaced batch file, through SaveConfigKeys below.
  S.lastquery = Now();
  FAbort = false;
  const TStringList groups = GroupClientIDs(S.ClientIDList);
  if (groups.Count() == 0) {
    LogMsg(0, "No configured stores were found.  The system hasn't been properly configured.", LOG_WARNING, area);
    LogExit(9, area);
    return;
  }
  // Every group starts as "not processed", so groups that an abort or an error keeps from their
  // turn are still recorded.
  for (int i = 0; i < groups.Count(); ++i) {
    TBatchOutcome o;
    o.ClientID = groups.Names(i);
    o.Problem = "not processed";
    Outcomes.push_back(o);
  }

  TBatchOutcome* current = nullptr;
  try {
    // Store lookup: "sbs:store" -> "sbs_sid:store_sid".
    step = "building store lookup";
    TStringList lookup;
    {
      const char* la = "GetStoreSIDs";
      LogMsg(9, "Querying subsidiary+store list from RPS", LOG_INFO, la);
      // Without a session the whole scan raises before any group is processed.
      if (!PrismAPI) throw Exception("There is no Prism session");
      auto stores = PrismAPI->QueryStores();
      LogMsg(9, "Traversing result...", LOG_INFO, la);
      // Walks every page of the stores query; a missing current row ends the walk as well.
      while (!stores->Eof()) {
        TStringList* row = stores->Current();
        if (!row) break;
        // The key is "subsidiary_number:store_number" and the value "subsidiary_sid:sid", so each
        // client ID's "sbs:store" text finds its two SIDs directly.
        const std::string key = row->Values("subsidiary_number") + ":" + row->Values("store_number");
        const std::string value = row->Values("subsidiary_sid") + ":" + row->Values("sid");
        LogMsg(9, "     " + key + " = " + value, LOG_INFO, la);
        lookup.SetValues(key, value);
        stores->Next();
      }
    }

    // FAbort ends the walk before the next group; that group and the ones after it stay "not
    // processed".
    for (int gi = 0; gi < groups.Count() && !FAbort; ++gi) {
      step = "pulling client ID";
      const std::string clientID = groups.Names(gi);
      current = OutcomeFor(clientID);
      // Cleared at the start; each branch below sets the outcome's problem again unless the batch
      // goes out.
      current->Problem.clear();
      current->Started = Now();
      current->Stores = groups.ValueFromIndex(gi);
      LogMsg(5, "Starting processing on " + clientID, LOG_INFO, area);

      step = "pulling sbsno";
      const std::string value = groups.ValueFromIndex(gi);
      LogMsg(9, "     parsing [" + value + "]", LOG_INFO, area);
      step = "parsing sbsno";
      const size_t colon = value.find(':');
      const std::string subsidiary = colon == std::string::npos ? value : value.substr(0, colon);
      std::string stores = colon == std::string::npos ? std::string() : value.substr(colon + 1);
      // A store part holding another ':' is cut there, keeping what follows the first comma:
      // "5:x,7" gives "5,7".
      if (const size_t c2 = stores.find(':'); c2 != std::string::npos) {
        const size_t comma = stores.find(',');
        std::string rest;
        if (comma != std::string::npos && comma < stores.size() - 1) rest = stores.substr(comma);
        stores = stores.substr(0, c2) + rest;
      }
      LogMsg(5, "     Subsidiary..[" + subsidiary + "]", LOG_INFO, area);
      LogMsg(5, "     Stores......[" + stores + "]", LOG_INFO, area);
      FTitle = "Processing Client " + clientID + ", Subsidiary " + subsidiary + ", Stores " + stores;

      step = "calling OpenQueryOnInventory";
      // A group with several stores, such as "5,7", matches no key and ends in the skip below.
      // Only a one-store group is scanned.
      const std::string sids = lookup.Values(subsidiary + ":" + stores);
      const size_t sc = sids.find(':');
      const std::string sbsSID = sc == std::string::npos ? sids : sids.substr(0, sc);
      const std::string storeSID = sc == std::string::npos ? std::string() : sids.substr(sc + 1);
      LogMsg(9, "     lookup [" + subsidiary + ":" + stores + "] = [" + sids + "]", LOG_INFO, "LookupSids");
      LogMsg(5, "     Sbs SID.....[" + sbsSID + "]", LOG_INFO, area);
      LogMsg(5, "     Store SID...[" + storeSID + "]", LOG_INFO, area);
      if (sbsSID.empty() || storeSID.empty()) {
        // This client ID's own mapping is wrong: it is skipped and the others go on.
        const Exception e("Sbs SID or store SID were blank after lookup based on sbs no and store no -- aborting process");
        const std::string where = std::string(area) + " while " + step;
        LogExc(e, where);
        std::string why;
        if (stores.find(',') != std::string::npos)
          why = "it is mapped to more than one store (subsidiary " + subsidiary + ", stores " + stores + ")";
        else if (sids.empty())
          why = "subsidiary " + subsidiary + ", store " + stores + " is not among Prism's active stores";
        else
          why = "Prism lists subsidiary " + subsidiary + ", store " + stores + " without its SIDs";
        LogMsg(0, "Client ID " + clientID + " skipped: " + why + "; the other client IDs go on.", LOG_ERROR, area);
        Notify([&](TSupportNotifier& n) { n.Exc(Deployment().installationid, e, where); });
        current->Problem = "skipped: " + why;
        // Recorded at once and let go of, so the catch below cannot change this outcome.
        RecordBatch(*current);
        current = nullptr;
        continue;
      }

      LogMsg(1, FTitle, LOG_INFO, area);
      LogMsg(9, "     Opening query on inventory table...", LOG_INFO, area);
      std::unique_ptr<TTavrioDataset> inv = PrismAPI->QueryInventory(sbsSID, storeSID, 0, "");

      if (FAbort) {
        LogMsg(1, "Aborting scan in progress", LOG_INFO, area);
        current->Problem = "the scan was aborted";
      } else if (FClosing) {
        LogMsg(1, "Stopping scan in progress in order to close app", LOG_INFO, area);
        current->Problem = "stopped";
      } else if (inv->PageRowCount() == 0) {
        LogMsg(5, "     No inventory found for that subsidiary and store.", LOG_INFO, area);
        current->Problem = "no inventory found for that subsidiary and store";
      } else {
        step = "opening stream";
        std::unique_ptr<TAnsiTextStream> stream;
        // The path returned is the batch file's final name, while the stream writes to its
        // temporary name.
        const std::string path = OpenStream(clientID, stream);
        // Set once the temporary file has replaced the batch file; cleanup then archives the file
        // instead of discarding it.
        bool committed = false;
        // Runs after success and failure alike; it keeps the step text of a failure. Only a
        // complete batch is archived; an incomplete one is dropped (it would be of no use to
        // anyone and must never be taken for a batch that was sent).
        auto cleanup = [&] {
          if (!committed) {
            // The batch file keeps its last complete batch, and only the temporary file goes.
            if (!path.empty()) DiscardBatchfile(path, stream);
            return;
          }
          try {
            CloseStream(stream);
          } catch (const std::exception& e) {
            LogExc(e, "ScanInventory while calling CloseStream");
          }
          try {
            // Moves the committed batch file into the archive under a time-stamped name, then
            // keeps the archive to at most 1000 CSV files. Neither step may raise here.
            RenameBatchfile(path, FBackupPath.empty() ? BatchArchiveFolder() : FBackupPath);
          } catch (...) {
          }
          try {
            PruneBackups(FBackupPath.empty() ? BatchArchiveFolder() : FBackupPath);
          } catch (...) {
          }
        };
        try {
          // BatchFileName gives an empty name when the client ID has no character usable in a file
          // name.
          if (path.empty()) {
            LogMsg(0, "After attempting to open stream, the path to the file was empty", LOG_WARNING, area);
            current->Problem = "the client ID has no character usable in a file name";
          } else if (!stream) {
            LogMsg(0, "Stream was NIL after call to OpenStream", LOG_WARNING, area);
            current->Problem = "the batch file could not be opened";
          } else if (!stream->Stream()) {
            LogMsg(0, "Wrapped stream was NIL after call to OpenStream", LOG_WARNING, area);
            current->Problem = "the batch file could not be opened";
          } else {
            current->FileName = FileNameOf(path);
            step = "calling ReadInOHQuantities";
            LogMsg(1, "Starting read of on-hand quantities for " + IntText(inv->PageRowCount()) + " inventory items...",
                   LOG_INFO, area);
            int sbsNo = 0;
            {
              // The subsidiary must be a whole number. When it is not, EConvertError raises, the
              // batch is dropped and the error ends the whole scan.
              const std::string t = Trim(subsidiary);
              const auto r = std::from_chars(t.data(), t.data() + t.size(), sbsNo);
              if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
                throw EConvertError("'" + subsidiary + "' is not a valid integer value");
            }
            int processed = 0, skipped = 0, zero = 0, rejected = 0;
            ReadInOHQuantities(sbsNo, *inv, *stream, processed, skipped, zero, rejected);
            current->FileSize = stream->Size();
            current->Processed = processed;
            current->Skipped = skipped;
            current->Zero = zero;
            current->Rejected = rejected;
            LogMsg(9, "Returning from read of on-hand quantities", LOG_INFO, area);
            LogMsg(1, "     Processed..." + IntText(processed), LOG_INFO, area);
            LogMsg(1, "     Skipped....." + IntText(skipped), LOG_INFO, area);
            LogMsg(1, "     Zero qty...." + IntText(zero), LOG_INFO, area);
            LogMsg(1, "     Rejected...." + IntText(rejected), LOG_INFO, area);
            if (FAbort) {
              LogMsg(1, "Aborting write of data to batch file", LOG_INFO, area);
              current->Problem = "the scan was aborted";
            } else if (FClosing) {
              LogMsg(1, "Stopping write of data to batch file in order to close app", LOG_INFO, area);
              current->Problem = "stopped";
            } else {
              step = "calling TransmitBatch";
              LogMsg(5, "Starting transmission of batch file.", LOG_INFO, area);
              // The count is of lines written; a restart leaves the last complete batch in place.
              if (processed < 100) {
                // Fewer than 100 written lines trigger an information notice. With
                // restartonmissingdata set, RestartExit ends the process about ten seconds later.
                Notify([&](TSupportNotifier& n) {
                  n.Info(Deployment().installationid, 1,
                         "The number of processed records for Tavrio was " + IntText(processed), "ScanInventory");
                });
                if (S.restartonmissingdata) {
                  LogMsg(0, "Database issues detected; restarting service in 10 seconds...", LOG_ERROR, area);
                  RestartExit();
                  // Back here only when a stop request ended the wait: nothing is sent.
                  throw EOperationAborted("The restart wait was ended by a stop request");
                }
              }
              if (processed == 0 && rejected > 0) {
                // Not one usable row: an empty file would tell the listing service that the
                // store has nothing. This client ID fails; the others go on.
                LogMsg(0, "Every row with a UPC for " + clientID + " was rejected (" + IntText(rejected) +
                              "); the batch file is not replaced and nothing is sent.",
                       LOG_ERROR, area);
                current->Problem = "every row with a UPC was rejected";
              } else {
                step = "replacing the batch file";
                // Replaced before the upload, so the file that is sent is the one stored under the
                // batch file's name.
                CommitBatchfile(path, stream);
                committed = true;
                current->Written = true;
                step = "calling TransmitBatch";
                TransmitBatch(clientID, "", path, stream);
                // With both upload routes off, a batch counts as transmitted but is flagged so
                // that no upload notice is sent.
                current->UploadsOff = !S.useftptouploadfiles && !S.useemailtouploadfiles;
                // Set by TransmitBatch: true only when every enabled route took the file.
                current->Transmitted = FLastTransmitOK;
                if (FLastTransmitOK && !current->UploadsOff && S.notifyonsuccessfulupload)
                  Notify([&](TSupportNotifier& n) {
                    n.Info(Deployment().installationid, 1,
                           "The batch file for client ID " + clientID + " was uploaded: " + IntText(processed) +
                               " rows, " + std::to_string(FLastTransmitBytes) + " bytes",
                           "Connector.TransmitBatch");
                  });
                if (!FLastTransmitOK) current->Problem = "the batch file was not uploaded (see the log)";
                step = "calling SavingConfig";
                LogMsg(5, "Updating configuration with last transmission timestamp.", LOG_INFO, area);
                // Only what the run changed: a setting saved by someone else meanwhile stays.
                SaveConfigKeys({"lastquery", "lastsuccessfulupload"});
              }
            }
          }
        } catch (...) {
          // The batch file is archived or the temporary file discarded before the error travels on
          // to the handler below.
          cleanup();
          throw;
        }
        cleanup();
      }
      // Every group that reaches this point is recorded once, whichever branch it took.
      RecordBatch(*current);
      current = nullptr;
    }
    LogMsg(9, "Processing completed.", LOG_INFO, area);
  } catch (const std::exception& e) {
    const std::string where = std::string(area) + " while " + step;
    // A stop returns quietly, with no notice and no error raised, and the current group is marked
    // "stopped".
    if (FClosing) {
      // A stop cut the scan short: what was not finished is not sent, and nobody needs
      // to be told about it.
      LogMsg(1, "Stopping scan in progress in order to close app (" + where + ": " + e.what() + ")", LOG_INFO, area);
      if (current) current->Problem = "stopped";
      LogExit(9, area);
      return;
    }
    if (current) {
      current->Problem = e.what();
      // A failure while transmitting clears Written, so the record never counts that batch as
      // written and sent.
      current->Written = current->Written && step != "calling TransmitBatch";
    }
    LogExc(e, where);
    Notify([&](TSupportNotifier& n) { n.Exc(Deployment().installationid, e, where); });
    LogExit(9, area);
    throw;
  }
  LogExit(9, area);
}

void TdlgConnectorLogic::RestartExit() {
  // Forty slices of 250 ms make the ten-second wait; events are dispatched between them, and a
  // stop request cancels the restart and returns to the caller.
  for (int i = 0; i < 40; ++i) {
    if (!PauseUnlessClosing(250)) {
      LogMsg(1, "Restart cancelled: the service is stopping.", LOG_INFO, "Connector.RestartExit");
      return;
    }
    ProcessMessages();
  }
  // The process ends at once: its pid file goes (a stale one would name a stranger's
  // process later), and the log's last lines are written out first.
  RemoveServicePidFile(TavrioServiceName);
  EndGlobalLogging();
  // _Exit ends the process with code 1 without running destructors or exit handlers; the pid file
  // and the log are handled just before it.
  std::_Exit(1);
}

// ---------------------------------------------------------------------------------------
// Batch file

std::string TdlgConnectorLogic::OpenStream(const std::string& AClientID, std::unique_ptr<TAnsiTextStream>& AStream) {
  // Any earlier stream is dropped first. An empty client file name returns an empty path and
  // leaves no stream open.
  AStream.reset();
  const std::string name = BatchFileName(AClientID);
  if (name.empty()) return std::string();
  const std::string folder = FBatchPath.empty() ? BatchFolder() : FBatchPath;
  const std::string path = JoinPath({folder, name});
  // Written under a temporary name: the batch file itself keeps the last complete batch
  // until CommitBatchfile replaces it.
  const std::string temp = BatchTempPath(path);
  LogMsg(1, "Creating output stream on \"" + temp + "\"...", LOG_INFO, "Connector.OpenStream");
  // Buffered writes go to the temporary file; the stream is later flushed by CloseStream.
  AStream = std::make_unique<TAnsiTextStream>(new TBatchFileStream(temp));
  return path;
}

// Closes the buffered stream, syncs the temporary file to disk, replaces the batch file with it in
// one step and opens the result for reading. Each failure raises EInOutError, the old batch file
// stays, and the scan's cleanup then removes the temporary file.
void TdlgConnectorLogic::CommitBatchfile(const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream) {
  const char* area = "Connector.CommitBatchfile";
  const std::string temp = BatchTempPath(APath);
  CloseStream(AStream);  // flushes; a write that fails raises here
  // On disk before the rename, so that a crash cannot leave an empty file under the name.
  if (!platform::SyncFile(temp)) throw EInOutError("Cannot flush the batch file \"" + temp + "\" to disk");
  const std::string err = platform::ReplaceFileAtomically(temp, APath);
  if (!err.empty()) throw EInOutError("Cannot replace the batch file \"" + APath + "\": " + err);
  LogMsg(5, "The complete batch replaced \"" + APath + "\"", LOG_INFO, area);
  // The FTP route sends from the open stream.
  AStream = std::make_unique<TAnsiTextStream>(new TFileStream(APath, TFileMode::fmOpenRead));
}

// Removing a temporary file that does not exist logs nothing; only a removal that fails with an
// error is logged.
void TdlgConnectorLogic::DiscardBatchfile(const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream) {
  const char* area = "Connector.DiscardBatchfile";
  AStream.reset();  // closes the file (a failed final write is logged by the stream)
  const std::string temp = BatchTempPath(APath);
  std::error_code ec;
  if (std::filesystem::remove(temp, ec))
    LogMsg(1, "The incomplete batch \"" + temp + "\" was removed; \"" + APath + "\" keeps the last complete batch.",
           LOG_WARNING, area);
  else if (ec)
    LogMsg(0, "The incomplete batch \"" + temp + "\" could not be removed: " + ec.message(), LOG_WARNING, area);
}

// The stream is moved out first, so AStream is null even when Flush raises. Flushing explicitly
// makes a failed write raise here and not only be logged by the stream's destructor.
void TdlgConnectorLogic::CloseStream(std::unique_ptr<TAnsiTextStream>& AStream) {
  std::unique_ptr<TAnsiTextStream> s = std::move(AStream);
  AStream.reset();
  if (!s) return;
  if (auto* fs = dynamic_cast<TBatchFileStream*>(s->Stream())) fs->Flush();
  s.reset();
}

// Each row falls in exactly one bucket, checked in order: a UPC that is not text is rejected; an
// empty or null UPC is skipped; a quantity that is not a number is rejected; a UPC with a comma,
// DEL or control character is rejected; any other row is written. Zero-quantity lines count as
// processed too.
void TdlgConnectorLogic::ReadInOHQuantities(int /*ASbsNo*/, TTavrioDataset& AInvQry, TAnsiTextStream& AStream,
                                            int& AProcessed, int& ASkipped, int& AZero, int& ARejected) {
  const char* area = "Connector.ReadInOHQuantities";
  const char* step = "getting record count";
  LogEnter(9, area);
  AProcessed = ASkipped = AZero = ARejected = 0;
  try {
    // Only the held page's rows are counted, so this is a page total, not the full item count.
    FRowsToProcess = AInvQry.PageRowCount();
    FCurrentRow = 0;
    const auto& S = Settings();
    const bool debug = S.debug || DebugSwitch;
    // A length out of range would pad every line to that size (megabytes per row).
    const int32_t padLength = UsablePadLength(S.upcpadlength);
    // FWarnedPadLength holds the value last warned about, so each bad setting is logged once, not
    // on every run.
    if (padLength != S.upcpadlength && FWarnedPadLength != S.upcpadlength) {
      FWarnedPadLength = S.upcpadlength;
      LogMsg(0, "upcpadlength " + IntText(S.upcpadlength) + " is outside 0..64; UPCs are padded to 12 characters",
             LOG_WARNING, area);
    }
    // A plain dataset gives nullptr here, and its rows are then never rejected for a non-text UPC.
    auto* inventory = dynamic_cast<TTavrioInventoryDataset*>(&AInvQry);
    step = "starting loop";
    std::string line;
    // Names looked up in every row, built once.
    static const std::string kUpc = "upc", kQuantity = "quantity", kToOutgoing = "to_outgoing_ordered_quantity",
                             kSoOrdered = "so_ordered_quantity";
    // Stops at an abort, a stop request or the end of the rows; rows not reached are not written.
    while (!FAbort && !FClosing && !AInvQry.Eof()) {
      ++FCurrentRow;
      TStringList* row = AInvQry.Current();
      if (!row) break;
      FCurrent = row;
      // A row whose line cannot be written correctly is left out, counted and logged.
      auto reject = [&](const std::string& why) {
        ++ARejected;
        LogMsg(0, "Item SID: " + row->Values("sid") + ": " + why + ", rejecting record", LOG_WARNING, area);
      };
      try {
        step = "pulling values from dataset row";
        std::string upc = row->Values(kUpc);
        const std::string upcNotText = inventory ? inventory->UpcNotText() : std::string();
        // All three quantities are parsed, but only the first that fails is named in the
        // rejection.
        const std::string* qtyNames[3] = {&kQuantity, &kToOutgoing, &kSoOrdered};
        std::string qtyTexts[3];
        double qtys[3];
        int badQty = -1;  // the first quantity that is not a number
        for (int q = 0; q < 3; ++q) {
          qtyTexts[q] = row->Values(*qtyNames[q]);
          if (!ParseQuantity(qtyTexts[q], qtys[q]) && badQty < 0) badQty = q;
        }
        const double qty = qtys[0], toOut = qtys[1], soOrd = qtys[2];
        step = "calculating committed and available quantities";
        const double committed = soOrd + toOut;
        bool badUpcChar = false;
        // A comma would split the CSV line in two, and a control character would break it.
        for (unsigned char c : upc) badUpcChar = badUpcChar || c < 0x20 || c == ',' || c == 0x7F;
        if (!upcNotText.empty()) {
          reject("UPC is " + upcNotText + ", not a text");
        } else if (upc.empty() || upc == "null") {
          // A JSON null arrives as the text "null": such an item has no UPC either.
          ++ASkipped;
          if (debug) LogMsg(9, "Item SID: " + row->Values("sid") + ": UPC was null, skipping record", LOG_INFO, area);
        } else if (badQty >= 0) {
          reject(*qtyNames[badQty] + " \"" + ShownValue(qtyTexts[badQty]) + "\" is not a number");
        } else if (badUpcChar) {
          reject("UPC \"" + ShownValue(upc) + "\" holds a character that cannot stand in the batch file");
        } else {
          const double avail = AvailableQuantity(qty, soOrd, toOut);
          const std::string qtyText = FormatQuantity(avail);
          // Shorter UPCs are zero-padded on the left, while longer ones stay as they are: "12345"
          // with a pad length of 12 gives "000000012345".
          if (padLength > 0 && static_cast<int32_t>(upc.size()) < padLength) upc = LPad(upc, padLength, '0');
          bool ascii = true;
          for (unsigned char c : upc) ascii = ascii && c < 0x80;
          // A UPC of ASCII characters is used as it is; any other is converted from UTF-8 to the
          // ANSI code page of the batch file.
          line.assign(ascii ? upc : platform::Utf8ToAnsi(upc));
          line += ',';
          line += qtyText;
          if (debug) {
            char buf[64];
            LogMsg(9, "record #" + IntText(FCurrentRow), LOG_INFO, area);
            LogMsg(9, "     UPC..........." + upc, LOG_INFO, area);
            std::snprintf(buf, sizeof buf, "%.2f", qty);
            LogMsg(9, std::string("     qty...........") + buf, LOG_INFO, area);
            std::snprintf(buf, sizeof buf, "%.2f", soOrd);
            LogMsg(9, std::string("     SO qty........") + buf, LOG_INFO, area);
            std::snprintf(buf, sizeof buf, "%.2f", toOut);
            LogMsg(9, std::string("     TO outgoing...") + buf, LOG_INFO, area);
            std::snprintf(buf, sizeof buf, "%.2f", committed);
            LogMsg(9, std::string("     committed.....") + buf, LOG_INFO, area);
            std::snprintf(buf, sizeof buf, "%.2f", avail);
            LogMsg(9, std::string("     availqty......") + buf, LOG_INFO, area);
            LogMsg(9, "     Writing record...", LOG_INFO, area);
            LogMsg(9, "     output: " + line, LOG_INFO, area);
          }
          AStream.WriteLn(line);
          ++AProcessed;
          // A zero line is still written and also counted as processed.
          if (qtyText == "0") ++AZero;
        }
      } catch (const std::exception& e) {
        // A file that cannot be written is not a bad row: the whole batch is unusable.
        if (IsStreamFailure(e)) throw;
        // Any other error rejects only this row, and the loop goes on with the next one.
        ++ARejected;
        LogExc(e, std::string(area) + " at row " + IntText(FCurrentRow) + " while " + step + "; skipping row.");
      }
      step = "fetching next row";
      AInvQry.Next();
      step = "starting loop";
    }
    FCurrent = nullptr;  // the rows go with the dataset
    if (FAbort)
      LogMsg(1, "Terminating on-hand scan -- process aborted.", LOG_INFO, area);
    else if (FClosing)
      LogMsg(1, "Terminating on-hand scan -- service is shutting down.", LOG_INFO, area);
    else
      LogMsg(5, "On-hand scan completed.", LOG_INFO, area);
    step = "writing the batch file";
    // A final flush makes a failed write raise inside this function, where the counts are logged.
    if (auto* fs = dynamic_cast<TBatchFileStream*>(AStream.Stream())) fs->Flush();
  } catch (const std::exception& e) {
    FCurrent = nullptr;
    LogExc(e, std::string(area) + " at row " + IntText(FCurrentRow) + " while " + step);
    LogMsg(1,
           "     Processed: " + IntText(AProcessed) + "; Skipped: " + IntText(ASkipped) + "; Zero qty: " +
               IntText(AZero) + "; Rejected: " + IntText(ARejected),
           LOG_INFO, area);
    LogExit(9, area);
    throw;
  }
  LogExit(9, area);
}

void TdlgConnectorLogic::RenameBatchfile(const std::string& APath, const std::string& ABackupPath) {
  const char* area = "RenameBatchfile";
  LogEnter(9, area);
  try {
    // The archive name comes from the batch file's name and the time now.
    const std::string target = JoinPath({ABackupPath, ArchiveFileName(FileNameOf(APath), Now())});
    LogMsg(2, "Archiving " + target, LOG_INFO, area);
    std::error_code ec;
    // A move that does not overwrite; when it fails the file stays where it is and the
    // next run for the client ID replaces it.
    if (std::filesystem::is_directory(ABackupPath, ec) && !std::filesystem::exists(target, ec))
      std::filesystem::rename(APath, target, ec);
  } catch (const std::exception& e) {
    LogExc(e, area);
  }
  LogExit(9, area);
}

// Counts files ending in ".csv", ignoring case, and only prunes beyond 1000. The first names in
// sort order go; for one client ID, whose names differ only by the stamp, those are the oldest.
// With 1003 files, three are removed. Every error is ignored or logged.
void TdlgConnectorLogic::PruneBackups(const std::string& ABackupPath) {
  try {
    TStringList names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(ABackupPath, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() >= 4 && SameText(name.substr(name.size() - 4), ".csv")) names.Add(name);
    }
    if (names.Count() <= 1000) return;
    names.Sort();
    const int excess = names.Count() - 1000;
    for (int i = 0; i < excess; ++i) {
      std::error_code rec;
      std::filesystem::remove(JoinPath({ABackupPath, names[i]}), rec);
    }
  } catch (const std::exception& e) {
    LogExc(e, "PruneBackups");
  }
}

// ---------------------------------------------------------------------------------------
// Transmission

void TdlgConnectorLogic::TransmitBatch(const std::string& /*AClientID*/, const std::string& /*AEmail*/,
                                       const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream) {
  // The lock lets only one upload run at a time. FLastTransmitOK starts false and is set by the
  // route used. Errors are logged, notified and raised again, and the lock guard releases the
  // mutex.
  const char* area = "Connector.TransmitBatch";
  std::string step;
  LogEnter(9, area);
  if (!FTransmitCS) FTransmitCS = std::make_unique<std::recursive_mutex>();
  LogMsg(9, "Entering critical section", LOG_INFO, area);
  std::lock_guard<std::recursive_mutex> lock(*FTransmitCS);
  FLastTransmitOK = false;
  try {
    const auto& S = Settings();
    // The size is measured before any route closes the stream; a successful upload notice reports
    // it.
    FLastTransmitBytes = BatchFileSize(APath, AStream);
    if (!S.useftptouploadfiles) {
      FLastTransmitOK = true;  // nothing is sent; the batch counts as delivered
    } else if (S.usesftp) {
      // The SFTP route closes the stream; the e-mail route after it then sends the file from disk.
      FLastTransmitOK = SendSFTP(APath, AStream, step);
    } else {
      if (!AStream) throw Exception("the batch file is not open");
      FLastTransmitOK = SendFTP(APath, *AStream, step);
    }
    // The e-mail goes as well, whatever became of the upload; a batch counts as
    // transmitted only when every route on took it.
    if (S.useemailtouploadfiles && !SendEmail(APath, AStream, step)) FLastTransmitOK = false;
  } catch (const std::exception& e) {
    const std::string where = std::string(area) + " while " + step;
    LogExc(e, where);
    Notify([&](TSupportNotifier& n) { n.Exc(Deployment().installationid, e, where); });
    LogMsg(9, "Leaving critical section", LOG_INFO, area);
    LogExit(9, area);
    throw;
  }
  LogMsg(9, "Leaving critical section", LOG_INFO, area);
  LogExit(9, area);
}

// Sends from the open stream after rewinding it. Every error, including a failed connect passed on
// by RaiseLastError, is logged and gives false instead of raising. lastsuccessfulupload is set
// right after Send succeeds.
bool TdlgConnectorLogic::SendFTP(const std::string& APath, TAnsiTextStream& AStream, std::string& AStep) {
  const char* area = "SendFTP";
  LogEnter(9, area);
  bool ok = false;
  const std::string remoteName = FileNameOf(APath);
  auto stepTo = [&](const char* s) {
    AStep = s;
    LogMsg(9, AStep, LOG_INFO, area);
  };
  TFTPUploadRoute route(IdFTP1, UploadOptionsFromSettings(false));
  try {
    stepTo("creating stream");
    TStream* fs = AStream.Stream();
    if (!fs) throw Exception("the batch file's stream is not open");
    stepTo("connecting to FTP server");
    PresetFTPClient(IdFTP1);
    if (!route.Connect()) route.RaiseLastError();
    // A connect that reports success while the route is not connected sends nothing and returns
    // false.
    if (route.Connected()) {
      LogMsg(9, "connected.", LOG_INFO, area);
      stepTo("rewinding stream");
      fs->SetPosition(0);
      stepTo("calling FTP Put");
      if (!route.Send(*fs, remoteName)) route.RaiseLastError();
      LogMsg(9, "uploaded", LOG_INFO, area);
      Settings().lastsuccessfulupload = Now();
      ok = true;
      stepTo("disconnecting from FTP server");
      route.Disconnect();
    }
  } catch (const std::exception& e) {
    LogExc(e, std::string(area) + " while " + AStep);
    LogMsg(0, "The batch file " + remoteName + " was not uploaded: " + e.what(), LOG_ERROR, area);
    route.Disconnect();
  }
  LogExit(9, area);
  return ok;
}

// ===== e-mail route =====================================================================
bool TdlgConnectorLogic::SendEmail(const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream,
                                   std::string& AStep) {
  // The result is the route's answer. A success records lastsuccessfulupload and logs the server's
  // last reply; a failure logs the route's last error.
  const char* area = "SendEmail";
  LogEnter(9, area);
  auto stepTo = [&](const char* s) {
    AStep = s;
    LogMsg(9, AStep, LOG_INFO, area);
  };
  const std::string fileName = FileNameOf(APath);
  TKwSMTPClient smtp;
  PresetSMTPClient(smtp);
  TEmailUploadRoute route(smtp, EmailAddressingFromSettings());
  stepTo("sending the batch file by e-mail");
  bool ok = route.Connect();
  if (ok) {
    // The open batch stream when the upload route left it open (flushed by the
    // rewind), else the closed file.
    TStream* open = AStream ? AStream->Stream() : nullptr;
    if (open) {
      open->SetPosition(0);
      ok = route.Send(*open, fileName);
    } else {
      ok = route.SendFile(APath, fileName);
    }
  }
  if (ok) {
    LogMsg(1, "The batch file " + fileName + " was sent by e-mail to " + route.RemotePath(fileName) + "; the server said: " +
                  smtp.LastReply(),
           LOG_INFO, area);
    Settings().lastsuccessfulupload = Now();
  } else {
    LogMsg(0, "The batch file " + fileName + " was not sent by e-mail: " + route.LastError(), LOG_ERROR, area);
  }
  LogExit(9, area);
  return ok;
}

// ===== SFTP route ======================================================================
// Uploads the batch file by SFTP (usesftp on). Returns true when the file was sent: the
// outcome is checked, a success records lastsuccessfulupload, a failure is logged at
// level 0. With ftpdirectory set the file goes to "/" + directory + "/" + file name,
// else to the login directory. A failed SFTP step never raises; other exceptions (a
// batch file that cannot be flushed) reach TransmitBatch.
bool TdlgConnectorLogic::SendSFTP(const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream,
                                  std::string& AStep) {
  const char* area = "SendSFTP";
  LogEnter(9, area);
  auto stepTo = [&](const char* s) {
    AStep = s;
    LogMsg(9, AStep, LOG_INFO, area);
  };
  // Closing it here leaves AStream empty, so the upload below reads the file from disk.
  CloseStream(AStream);  // the file is complete and closed before it is read
  TSFTPUploadRoute route(UploadOptionsFromSettings(true));
  stepTo("connecting to SFTP server");
  // Pending events are dispatched before the connect, which may block.
  ProcessMessages();
  if (!route.Connect()) {
    LogMsg(0, "Unable to connect to SFTP server: " + route.LastError(), LOG_ERROR, area);
    LogExit(9, area);
    return false;
  }
  bool ok = false;
  stepTo("changing directories...");
  try {
    const auto& S = Settings();
    const std::string fileName = FileNameOf(APath);
    const std::string remoteName = route.RemotePath(fileName);
    if (!route.Options().Directory.empty()) {
      stepTo("changing directory");
      // The remote path without the file name is the folder: "/out/123.csv" gives "/out/".
      route.Client().ChDir(remoteName.substr(0, remoteName.size() - fileName.size()));
    }
    stepTo("calling SFTP Put");
    if (AStream) {
      CloseStream(AStream);
      ProcessMessages();
      SleepMs(64);
      ProcessMessages();
      SleepMs(64);
    }
    stepTo("transmitting...");
    ok = route.SendFile(APath, fileName);
    LogMsg(9, "Done.", LOG_INFO, area);
    if (S.debug) LogMsg(9, "Done, last error message: \"" + route.LastError() + "\"", LOG_INFO, area);
    if (ok) {
      LogMsg(9, "uploaded", LOG_INFO, area);
      Settings().lastsuccessfulupload = Now();
    } else {
      LogMsg(0, "Unable to upload " + fileName + " to " + remoteName + " on the SFTP server: " + route.LastError(),
             LOG_ERROR, area);
    }
  } catch (...) {
    // On any error the connection is closed before the error travels on to TransmitBatch.
    LogMsg(9, "disconnecting...", LOG_INFO, area);
    route.Disconnect();
    LogMsg(9, "disconnected.", LOG_INFO, area);
    throw;
  }
  LogMsg(9, "disconnecting...", LOG_INFO, area);
  route.Disconnect();
  LogMsg(9, "disconnected.", LOG_INFO, area);
  LogExit(9, area);
  return ok;
}
// ===== end of the SFTP route ===========================================================

// ---------------------------------------------------------------------------------------
// Menu

void TdlgConnectorLogic::optLogsClick() {
  // OpenFolder returns empty text on success; any other text is its error, and it is only logged.
  const std::string err = platform::OpenFolder(LogDir);
  if (!err.empty()) LogMsg(1, "Could not open the log folder " + LogDir + ": " + err, LOG_WARNING, "optLogsClick");
}

// Acts only when both timers are on, meaning the logic is enabled and neither handler is running.
// The saved flag makes the next idle tick reschedule the run for one second later. The timers go
// back on even when the save fails.
bool TdlgConnectorLogic::optRunImmediatelyClick() {
  if (!(tmProcess.Enabled() && tmIdle.Enabled())) return false;
  tmProcess.SetEnabled(false);
  tmIdle.SetEnabled(false);
  bool ok = true;
  try {
    Settings().runimmediate = true;
    SaveConfigKeys({"runimmediate"});
    if (OnMessage) OnMessage("\"Run Immediately\" set");
  } catch (const std::exception& e) {
    ok = false;
    LogExc(e, "optRunImmediatelyClick");
    if (OnMessage) OnMessage(std::string("\"Run Immediately\" could not be saved: ") + e.what());
  }
  tmProcess.SetEnabled(true);
  tmIdle.SetEnabled(true);
  return ok;
}

// Disable sets FClosing, so waits end and the idle timer stays off after its tick; the exit itself
// is left to the handler, when one is set.
void TdlgConnectorLogic::optExitClick() {
  Disable();
  if (OnExitRequest) OnExitRequest();
}

}  // namespace tavrio
