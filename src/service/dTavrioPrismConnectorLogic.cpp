#include "service/dTavrioPrismConnectorLogic.h"

#include <algorithm>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/shell.h"
#include "prism/uTavrioPrismAPI.h"
#include "service/uKwNotifySupport.h"
#include "service/uKwSleep.h"
#include "shared/uKwAbort.h"
#include "shared/uKwExceptions.h"
#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uTavrioBatchRules.h"
#include "shared/uTavrioDeployment.h"
#include "shared/uTavrioPrismFolders.h"
#include "shared/uTavrioServiceDefs.h"
#include "shared/uTavrioServicePidFile.h"

namespace tavrio {

bool DatabaseReady = false;

namespace {

const std::string Rule(54, '=');

std::string IntText(int64_t v) { return std::to_string(v); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Creation and start

TdlgConnectorLogic::TdlgConnectorLogic(asio::io_context& AIO)
    : tmProcess(AIO, 60000), tmIdle(AIO, 5000), FIO(AIO) {
  // FormCreate
  const std::string program = platform::ProgramPath();
  AppVersion = GetFileVersionText(program);
  std::string shortVersion = GetProductVersionText(program);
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

  FEnabled = false;
  InitService();
  LogMsg(1, "Service started.", LOG_INFO, "Connector.FormCreate");
}

TdlgConnectorLogic::~TdlgConnectorLogic() {
  tmProcess.SetEnabled(false);
  tmIdle.SetEnabled(false);
}

void TdlgConnectorLogic::WireFTPEvents() {
  IdFTP1.OnAfterClientLogin = [] { LogMsg(1, "     ...logged in.", LOG_INFO, "IdFTP1AfterClientLogin"); };
  IdFTP1.OnAfterPut = [] { LogMsg(1, "     ...put completed.", LOG_INFO, "IdFTP1AfterPut"); };
  IdFTP1.OnConnected = [] { LogMsg(1, "Connected to Tavrio site.", LOG_INFO, "IdFTP1Connected"); };
  IdFTP1.OnDisconnected = [] { LogMsg(1, "Disconnected from Tavrio site.", LOG_INFO, "IdFTP1Disconnected"); };
  IdFTP1.OnStatus = [](const std::string& s) { LogMsg(1, "     ...status: " + s, LOG_INFO, "IdFTP1Status"); };
  IdFTP1.OnWorkBegin = [](int64_t) { LogMsg(1, "     ...work begin", LOG_INFO, "IdFTP1WorkBegin"); };
  IdFTP1.OnWorkEnd = [] { LogMsg(1, "     ...work end", LOG_INFO, "IdFTP1WorkEnd"); };
}

void TdlgConnectorLogic::InitService() {
  const char* area = "Connector.InitService";
  std::string step;
  try {
    if (!ConsoleMode) {
      step = "reading registry";
      if (auto dir = ReadInstallServiceDirectory(); dir && !dir->empty()) {
        ExeDir = IncludeBackslash(*dir);
        LogDir = ExeDir + "logs" + std::string(1, platform::PathDelim);
      }
    }
    step = "creating folders";
    CreateDirectories();
    LogDir = IncludeBackslash(LogFolder());
    step = "reading config";
    bool changed = false;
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

void TdlgConnectorLogic::ProcessMessages() {
  try {
    FIO.poll();
  } catch (const std::exception& e) {
    LogExc(e, "Connector.ProcessMessages");
  }
}

void TdlgConnectorLogic::WaitWhile(const bool& AFlag) {
  while (AFlag && !FClosing) {
    SleepMs(0);
    SleepMs(125);
  }
}

bool TdlgConnectorLogic::PauseUnlessClosing(int64_t AMilliseconds) {
  constexpr int64_t Slice = 250;
  for (int64_t left = AMilliseconds; left > 0 && !FClosing; left -= Slice) SleepMs(std::min(left, Slice));
  return !FClosing;
}

void TdlgConnectorLogic::RequestStop() noexcept {
  FStopRequested = true;
  FClosing = true;
}

void TdlgConnectorLogic::Enable() {
  const char* area = "Connector.Enable";
  std::string step;
  LogEnter(9, area);
  // Transfers made while enabling (the database check, notifications) end on a stop.
  TAbortScope abortOnStop(FClosing);
  try {
    FCommand.clear();
    if (!FTransmitCS) FTransmitCS = std::make_unique<std::recursive_mutex>();
    // A stop already requested stays requested.
    FClosing = FStopRequested.load();
    FProcessing = false;

    if (!DatabaseReady) {
      step = "starting database connection";
      if (!SkipSettlePauses) {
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
    if (!configLoaded) {
      LogMsg(0, "Configuration not found; the connector logic was not enabled.", LOG_ERROR, area);
      LogExit(9, area);
      return;
    }
    step = "instantiating notifier";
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
      if (!FReport) FReport = std::make_unique<TRunReport>(RunHistoryFilePath());
      step = "resuming upload retries";
      if (!FRetry)
        FRetry = std::make_unique<TUploadRetry>(
            [this](const std::string& APath, const std::string& ARemoteName) {
              return RetransmitBatch(APath, ARemoteName);
            },
            [this](const TRunRecord& ARecord) { FReport->Record(ARecord); });
      if (Settings().uploadretry) {
        std::vector<std::string> clientIDs;
        const TStringList groups = GroupClientIDs(Settings().ClientIDList);
        for (int i = 0; i < groups.Count(); ++i) clientIDs.push_back(groups.Names(i));
        FRetry->Resume(LoadRunHistory(FReport->Path()).Records, clientIDs, FBackupPath, FBatchPath, Now());
      }
      step = "turning on timers";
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

bool TdlgConnectorLogic::InitDatabase() {
  const char* area = "Connector.TTavrioPrismConnector.InitDatabase";
  LogEnter(1, area);
  bool result = false;
  try {
    const auto& S = Settings();
    if (ConnectToPrism(S.prismhostname, S.prismportnum, S.prismusername, S.prismpassword, S.workstationname)) {
      DatabaseReady = true;
      result = true;
      DisconnectFromPrism();
    }
  } catch (const std::exception& e) {
    LogExc(e, area);
  }
  LogExit(1, area);
  return result;
}

void TdlgConnectorLogic::Disable() {
  DatabaseReady = false;
  FClosing = true;
  FEnabled = false;
}


// ---------------------------------------------------------------------------------------
// Timers

void TdlgConnectorLogic::tmIdleTimer() {
  tmIdle.SetEnabled(false);
  struct ReArm {
    TdlgConnectorLogic* self;
    ~ReArm() {
      if (!self->FClosing) self->tmIdle.SetEnabled(true);
    }
  } rearm{this};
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
    LoadConfig(changed);
  } catch (...) {
    changed = false;
  }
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
    if (tmProcess.Interval() == 0) tmProcess.SetInterval(DefaultScanInterval);
    tmProcess.SetEnabled(true);
  }
  // Uploads can go stale without any run starting (runs that never come, or a run that
  // never ends): the idle tick looks too, at most once an hour.
  if (FStaleAlert.SpacingElapsed(Now())) {
    TAbortScope abortOnStop(FClosing);
    CheckLastSuccessfulRun();
  }
  // Between runs only: a run waits while this tick sends.
  RetryUploads();
}

void TdlgConnectorLogic::CheckLastSuccessfulRun() {
  const TDateTime last = Settings().lastsuccessfulupload;
  if (FStaleAlert.Due(last, Now())) {
    Notify([&](TSupportNotifier& n) {
      n.Alert(Deployment().installationid, 1,
              "No successful uploads since " + FormatDateTime("mm-dd-yyyy hh:nn:ss", last),
              "CheckLastSuccessfulRun");
    });
  }
}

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
  // The run writes newer batches: no older one is sent after it has begun.
  if (FRetry) FRetry->EndAll("a new run starts");
  LastRunScanned = false;
  LastRunProblem.clear();
  Outcomes.clear();
  if (FReport) FReport->StartRun(NextRunTrigger, Now());

  // However the run ends: its record, the next run scheduled, both timers on again.
  struct TRunEnd {
    TdlgConnectorLogic& E;
    ~TRunEnd() {
      try {
        if (E.FReport) E.FReport->RecordRun(E.Outcomes, E.LastRunScanned, E.LastRunProblem, Settings().ClientIDList);
      } catch (const std::exception& e) {
        LogExc(e, "Connector.tmProcessTimer while recording the run");
      }
      try {
        E.SetTimerInterval();
      } catch (...) {
        // logged and notified by SetTimerInterval
      }
      try {
        if (E.tmProcess.Interval() == 0) E.tmProcess.SetInterval(DefaultScanInterval);
        E.tmProcess.SetEnabled(true);
      } catch (const std::exception& e) {
        LogExc(e, "Connector.tmProcessTimer while turning on timers");
      }
      if (!E.tmIdle.Enabled()) E.tmIdle.SetEnabled(true);
      E.FProcessing = false;
    }
  };
  try {
    TRunEnd runEnd{*this};
    RunCycle(step);
  } catch (const std::exception& e) {
    LogExc(e, std::string(area) + " while " + step);
    LogExit(9, area);
    throw;
  }
  LogExit(9, area);
}

void TdlgConnectorLogic::RunCycle(std::string& AStep) {
  const char* area = "Connector.tmProcessTimer";
  try {
    LogMsg(1, "======Starting run========", LOG_INFO, area);
    LogMsg(1, "Version:  " + lblVersion, LOG_INFO, area);
    LogMsg(1, "Build:    " + lblBuild, LOG_INFO, area);
    LogMsg(1, "Loglevel: " + IntText(GetGlobalLogLevel()), LOG_INFO, area);

    CheckLastSuccessfulRun();
    InitDatabase();
    if (!DatabaseReady) {
      LogMsg(0, "Database could not be properly accessed; skipping this run...", LOG_WARNING, area);
      LastRunProblem = "Prism could not be reached; the run was skipped";
    } else {
      AStep = "getting session";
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
        ScanInSession(AStep);
      }
    }
    LogMsg(1, "======Run completed=======", LOG_INFO, area);
    AStep = "setting timer interval";
  } catch (const std::exception& e) {
    if (LastRunProblem.empty()) LastRunProblem = e.what();
    throw;
  }
}

void TdlgConnectorLogic::ScanInSession(std::string& AStep) {
  const char* area = "Connector.tmProcessTimer";
  // The session is released however the scan ends; a release that fails after a scan
  // that failed is only logged, the scan's error is the one that counts.
  struct TRelease {
    bool Done = false;
    ~TRelease() {
      if (Done) return;
      try {
        DisconnectFromPrism();
      } catch (const std::exception& e) {
        LogExc(e, "Connector.tmProcessTimer while releasing session");
      }
    }
  } release;
  AStep = "scanning inventory";
  LastRunScanned = true;
  ScanInventory();
  AStep = "releasing session";
  release.Done = true;
  try {
    DisconnectFromPrism();
  } catch (const std::exception& e) {
    if (!FClosing) throw;
    // A stop abandons the release as well; the session times out on the server.
    LogMsg(1, std::string("Prism session not released, the service is stopping: ") + e.what(), LOG_INFO, area);
  }
}

// ---------------------------------------------------------------------------------------
// Scheduler

void TdlgConnectorLogic::SetTimerInterval() {
  const char* area = "Connector.SetTimerInterval";
  LogEnter(9, area);
  try {
    auto& S = Settings();
    const TScheduleResult r = ComputeSchedule(S, Now(), OracleDelay);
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

void TdlgConnectorLogic::RestartExit() {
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
  std::_Exit(1);
}

// ---------------------------------------------------------------------------------------
// Menu

void TdlgConnectorLogic::optLogsClick() {
  const std::string err = platform::OpenFolder(LogDir);
  if (!err.empty()) LogMsg(1, "Could not open the log folder " + LogDir + ": " + err, LOG_WARNING, "optLogsClick");
}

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

void TdlgConnectorLogic::optExitClick() {
  Disable();
  if (OnExitRequest) OnExitRequest();
}

}  // namespace tavrio
