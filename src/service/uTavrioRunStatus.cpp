/*
 * Works out and prints the status report. ComputeRunStatus turns a loaded history, the settings
 * (or null), the service's state and the local time into one TRunStatus, with its problems and
 * exit code. RunStatusText and RunStatusJson each render that value. RunStatusCommand drives the
 * whole path: it loads the history, retrying briefly while its last line is incomplete, reads the
 * config and the service state, prints the report and returns the exit code. Record times and
 * LastUpload are UTC, while ANow and NextRun are local, so each crossing between them converts.
 */
#include "service/uTavrioRunStatus.h"

#include <cstdio>

#include "platform/folders.h"
#include "platform/service_control.h"
#include "service/uTavrioScheduleRules.h"
#include "shared/uTavrioBatchRules.h"
#include "service/uKwSleep.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uKwStringList.h"
#include "shared/uTavrioServiceDefs.h"
#include "shared/uTavrioServicePidFile.h"

namespace tavrio {

namespace {

// Any value not listed, including the platform's unknown state, falls to the default text.
std::string ServiceStateText(int AState) {
  switch (AState) {
    case platform::ServiceStopped: return "stopped";
    case platform::ServiceStartPending: return "starting";
    case platform::ServiceStopPending: return "stopping";
    case platform::ServiceRunning: return "running";
    case platform::ServiceContinuePending: return "continuing";
    case platform::ServicePausePending: return "pausing";
    case platform::ServicePaused: return "paused";
    default: return "unknown (not installed, or its state cannot be read)";
  }
}

const char* HistoryStateText(TRunHistory::TState AState) {
  switch (AState) {
    case TRunHistory::hsOk: return "ok";
    case TRunHistory::hsMissing: return "missing";
    case TRunHistory::hsEmpty: return "empty";
    case TRunHistory::hsDamaged: return "damaged";
    case TRunHistory::hsFutureVersion: return "newer-version";
    default: return "unreadable";
  }
}

// A text on one line of the report: line breaks and other control characters as blanks.
std::string OneLine(std::string AText) {
  // Bytes are compared as unsigned, so bytes above 0x7F, such as UTF-8, stay as they are; for
  // example "a\r\nb" becomes "a  b".
  for (char& c : AText)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return AText;
}

// Record times are UTC; the report shows them in local time.
std::string LocalText(TDateTime AUTC) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", UTCToLocal(AUTC)); }

std::string JsonText(const std::string& AText) {
  // A record's own writer escapes texts; reuse it through a record with only a reason.
  TRunRecord r;
  r.Reason = AText;
  const std::string line = FormatRunRecord(r);
  const size_t at = line.rfind(",\"reason\":");
  // Example: for a line ending in ,"reason":"x y"} the index at points at the comma, at+10 is the
  // value's opening quote, and the length size-at-11 drops the line's last character, leaving "x
  // y" quoted and escaped as the record writer wrote it.
  return line.substr(at + 10, line.size() - at - 11);
}

}  // namespace

TRunStatus ComputeRunStatus(const std::string& AHistoryPath, const TRunHistory& AHistory,
                            const TTavrioSettings* ASettings, int AServiceState, TDateTime ANow) {
  TRunStatus st;
  st.HistoryPath = AHistoryPath;
  st.History = AHistory;
  st.SettingsRead = ASettings != nullptr;
  st.ServiceState = AServiceState;
  const auto& records = AHistory.Records;
  // Staleness is judged against the UTC times in the records.
  const TDateTime nowUTC = LocalToUTC(ANow);

  // The latest record of every client ID; with the settings at hand, of the configured
  // client IDs only (a client ID taken out of the settings no longer counts).
  std::vector<TRunRecord> last = LastRecordPerClient(records);
  // The client IDs are walked in the grouping's order. An ID with no record goes to NotRunYet, and
  // the records of IDs no longer configured are dropped.
  if (ASettings) {
    const TStringList groups = GroupClientIDs(ASettings->ClientIDList);
    for (int i = 0; i < groups.Count(); ++i) {
      const std::string id = groups.Names(i);
      bool found = false;
      for (const auto& r : last)
        if (SameText(r.ClientID, id)) {
          st.LastRecords.push_back(r);
          found = true;
          break;
        }
      if (!found) st.NotRunYet.push_back(id);
    }
  } else {
    st.LastRecords = last;
  }

  st.LastUpload = LastSuccessfulUpload(records);
  // With no successful upload at all, the uploads count as stale.
  st.UploadStale = st.LastUpload == 0 || UploadIsStale(st.LastUpload, nowUTC);

  if (ASettings) {
    if (ASettings->runimmediate) {
      st.NextRunImmediate = true;
      st.NextRun = ANow;
    } else {
      // The engine schedules the next run when a run ends: the same computation from the
      // end of the last recorded run gives the time it set.
      int32_t noDelay = 0;
      // The last appended record is taken as the latest run; with no records, the schedule starts
      // from now.
      const TDateTime base = records.empty() ? ANow : UTCToLocal(records.back().End);
      st.NextRun = ComputeSchedule(*ASettings, base, noDelay).NextRun;
      // When the time computed from the last run has already passed, for example while the service
      // was stopped, it is computed again from now.
      if (st.NextRun < ANow) st.NextRun = ComputeSchedule(*ASettings, ANow, noDelay).NextRun;
    }
    st.HaveNextRun = true;
  }

  // A state other than ok, or a cut-off last line, makes the history unusable even if records were
  // read, which gives exit code 2.
  if (AHistory.State != TRunHistory::hsOk || AHistory.IncompleteTail) {
    st.Problems.push_back(AHistory.Problem);
    st.ExitCode = 2;
  } else if (records.empty()) {
    st.Problems.push_back("no run has been recorded yet");
    st.ExitCode = 2;
  } else {
    // This 0 is provisional; the check below may raise it to 1.
    st.ExitCode = 0;
  }
  for (const auto& r : st.LastRecords)
    if (!r.Succeeded) st.Problems.push_back(r.ClientID + ": the last run failed: " + r.Reason);
  for (const auto& id : st.NotRunYet) st.Problems.push_back(id + ": no run recorded yet");
  if (st.LastUpload == 0)
    st.Problems.push_back("no successful upload is recorded");
  else if (st.UploadStale)
    st.Problems.push_back("the last successful upload is more than " + std::to_string(int(StaleUploadDays)) +
                          " days old");
  // The history may be missing the runs that matter: what it says is not the last word.
  if (!AHistory.WriteError.empty())
    st.Problems.push_back("the run history could not be written: " + AHistory.WriteError);
  if (!ASettings) st.Problems.push_back("the settings could not be read: the next run is not known");
  // Only a usable history is downgraded to 1; a 2 stays 2 whatever else failed. An empty
  // LastRecords also counts as a failure.
  if (st.ExitCode == 0) {
    bool failed = st.UploadStale || !st.NotRunYet.empty() || st.LastRecords.empty() || !AHistory.WriteError.empty();
    for (const auto& r : st.LastRecords) failed = failed || !r.Succeeded;
    st.ExitCode = failed ? 1 : 0;
  }
  return st;
}

std::string RunStatusText(const TRunStatus& S) {
  std::string out;
  out += "Run history: " + S.HistoryPath;
  // The record count is shown only for a usable history.
  if (S.History.Usable())
    out += " (" + std::to_string(S.History.Records.size()) + (S.History.Records.size() == 1 ? " record)" : " records)");
  out += "\n";
  if (!S.History.Problem.empty()) out += "  Not read: " + S.History.Problem + "\n";
  if (!S.LastRecords.empty() || !S.NotRunYet.empty()) out += "Last run of each client ID:\n";
  for (const auto& r : S.LastRecords) {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.1f s", r.Seconds());
    out += "  " + OneLine(r.ClientID) + ": " + (r.Succeeded ? "OK" : "FAILED") + "  " + LocalText(r.End) + "  " + secs + "  " +
           RunTriggerText(r.Trigger) + "  stores " + r.Stores + "  processed " + std::to_string(r.Processed) +
           "  skipped " + std::to_string(r.Skipped) + "  zero " + std::to_string(r.Zero);
    // A negative Rejected is left out of the line.
    if (r.Rejected >= 0) out += "  rejected " + std::to_string(r.Rejected);
    if (!r.FileName.empty()) out += "  " + r.FileName + " (" + std::to_string(r.FileSize) + " bytes)";
    out += "  route " + r.Route;
    if (!r.Succeeded) out += "  -- " + OneLine(r.Reason);
    out += "\n";
  }
  for (const auto& id : S.NotRunYet) out += "  " + id + ": no run recorded yet\n";
  out += "Last successful upload: " +
         (S.LastUpload > 0 ? LocalText(S.LastUpload) + (S.UploadStale ? " (stale)" : "") : std::string("none recorded")) +
         "\n";
  out += "Next scheduled run: " +
         (!S.HaveNextRun ? std::string("unknown (the settings could not be read)")
                         : FormatDateTime("yyyy-mm-dd hh:nn:ss", S.NextRun) +
                               (S.NextRunImmediate ? " (run immediately requested)" : "") +
                               (S.ServiceState != platform::ServiceRunning ? " (when the service runs)" : "")) +
         "\n";
  out += std::string("Service ") + TavrioServiceName + ": " + ServiceStateText(S.ServiceState) + "\n";
  // The three words follow the exit codes 0, 1 and 2.
  out += std::string("Status: ") + (S.ExitCode == 0 ? "OK" : S.ExitCode == 1 ? "NOT OK" : "NO USABLE HISTORY") + "\n";
  for (const auto& p : S.Problems) out += "  " + OneLine(p) + "\n";
  return out;
}

std::string RunStatusJson(const TRunStatus& S) {
  std::string out = "{";
  out += "\"status\":" + JsonText(S.ExitCode == 0 ? "ok" : S.ExitCode == 1 ? "not ok" : "no history");
  out += ",\"exitCode\":" + std::to_string(S.ExitCode);
  out += ",\"history\":{\"path\":" + JsonText(S.HistoryPath) + ",\"state\":" +
         JsonText(HistoryStateText(S.History.State)) +
         ",\"records\":" + std::to_string(S.History.Records.size()) +
         ",\"incompleteLastLine\":" + (S.History.IncompleteTail ? "true" : "false") +
         ",\"problem\":" + JsonText(S.History.Problem) + ",\"writeError\":" + JsonText(S.History.WriteError) + "}";
  out += ",\"lastRuns\":[";
  // Each last run is embedded as the history's own record JSON.
  for (size_t i = 0; i < S.LastRecords.size(); ++i) out += (i ? "," : "") + FormatRunRecord(S.LastRecords[i]);
  out += "],\"notRunYet\":[";
  for (size_t i = 0; i < S.NotRunYet.size(); ++i) out += (i ? "," : "") + JsonText(S.NotRunYet[i]);
  // The JSON gives UTC stamps, or null when no upload is recorded.
  out += "],\"lastSuccessfulUpload\":" + (S.LastUpload > 0 ? "\"" + UTCStampText(S.LastUpload) + "\"" : "null");
  out += std::string(",\"uploadStale\":") + (S.UploadStale ? "true" : "false");
  // NextRun is local, so it is converted to UTC here, while the text report shows it in local
  // time.
  out += ",\"nextRun\":" + (S.HaveNextRun ? "\"" + UTCStampText(LocalToUTC(S.NextRun)) + "\"" : "null");
  out += std::string(",\"nextRunImmediate\":") + (S.NextRunImmediate ? "true" : "false");
  out += ",\"service\":{\"name\":" + JsonText(TavrioServiceName) +
         ",\"state\":" + JsonText(S.ServiceState == platform::ServiceStateUnknown ? "unknown"
                                                                                   : ServiceStateText(S.ServiceState)) +
         ",\"running\":" + (S.ServiceState == platform::ServiceRunning ? "true" : "false") + "}";
  out += ",\"problems\":[";
  for (size_t i = 0; i < S.Problems.size(); ++i) out += (i ? "," : "") + JsonText(S.Problems[i]);
  out += "]}\n";
  return out;
}

int RunStatusCommand(bool AJson, std::ostream& AOut) {
  const std::string path = RunHistoryFilePath();
  TRunHistory history = LoadRunHistory(path);
  // A last line without its end is a record being written, or one cut off: a write takes
  // moments, so what is still incomplete after a second was cut off.
  for (int i = 0; i < 5 && history.State == TRunHistory::hsOk && history.IncompleteTail; ++i) {
    SleepMs(200);
    history = LoadRunHistory(path);
  }
  bool changed = false;
  // Settings() is passed on only when the config was read, so a failed read takes the null path in
  // ComputeRunStatus.
  const bool settingsRead = LoadConfig(changed);
  platform::ServiceControlTarget target;
  target.Name = TavrioServiceName;
  target.PidFile = ServicePidFilePath(TavrioServiceName);
  target.StartCommand = {platform::ProgramPath()};
  const int state = platform::QueryServiceState(target);
  // Now() is local time, as ComputeRunStatus expects.
  const TRunStatus st = ComputeRunStatus(path, history, settingsRead ? &Settings() : nullptr, state, Now());
  AOut << (AJson ? RunStatusJson(st) : RunStatusText(st));
  // The report is flushed before the exit code is returned.
  AOut.flush();
  return st.ExitCode;
}

}  // namespace tavrio
