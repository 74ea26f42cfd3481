// TavrioPrismService: the connector service's program start and host.
//
//   TavrioPrismService               run as a service (systemd foreground daemon / Windows service)
//   TavrioPrismService console       run in the foreground; standard input: l, r, x
//   TavrioPrismService once          one run at once; status 0 when every batch went out
//   TavrioPrismService install   [unitdir=FOLDER]   register the service
//   TavrioPrismService uninstall [unitdir=FOLDER]   remove the registration
//   TavrioPrismService writeconfig key=value ... | -   set keys of the settings file
//   TavrioPrismService status [json]   the last runs, next run, service state; exit 0/1/2
// Any other word prints the usage and exits 2 (no word at all is service mode).
// Switches may be written with a leading "-" or "/" and in any letter case; "debug" adds
// tracing; the log switches (loglevel=, logmachine, tracelogdir=) are read as well.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <asio.hpp>

#include "platform/codepage.h"
#include "platform/console_input.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "platform/service_host.h"
#include "service/dTavrioPrismConnectorLogic.h"
#include "service/uKwSleep.h"
#include "service/uTavrioCommandLine.h"
#include "service/uTavrioRunStatus.h"
#include "service/uTavrioWriteConfig.h"
#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uKwStreams.h"
#include "shared/uKwStringList.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioPrismFolders.h"
#include "shared/uTavrioServiceDefs.h"
#include "shared/uTavrioServicePidFile.h"

using namespace tavrio;

namespace {

bool HasSwitch(const std::vector<std::string>& AArgs, const std::string& AName) {
  for (const auto& a : AArgs)
    if (SwitchName(a) == AName) return true;
  return false;
}

std::string SwitchValue(const std::vector<std::string>& AArgs, const std::string& AName) {
  for (const auto& a : AArgs) {
    const std::string s = SwitchName(a);
    if (s.rfind(AName + "=", 0) == 0) {
      // the value keeps its case: take it from the argument itself
      return a.substr(a.find('=') + 1);
    }
  }
  return {};
}

void Say(const std::string& AText) {
  std::cout << AText << std::endl;
}

std::string LogPath() {
  if (GlobalLogger) return GlobalLogger->OutputPath();
  return LogDir;
}

// --- command line ----------------------------------------------------------------------

const char* const Usage =
    "Usage: TavrioPrismService [command] [switches]\n"
    "  (no command)                 run as the service\n"
    "  console                      run in the foreground (standard input: l, r, x)\n"
    "  once                         one run now; exit status 0 when every batch went out\n"
    "  status [--json]              the last run of each client ID, the last successful upload,\n"
    "                               the next run and the service's state; exit status 0 healthy,\n"
    "                               1 a failed or stale client ID, 2 no usable run history\n"
    "  install [unitdir=FOLDER]     register the service\n"
    "  uninstall [unitdir=FOLDER]   remove the registration\n"
    "  writeconfig key=value ... | writeconfig -   set keys of the settings file\n"
    "               [--force]       also unknown keys and client IDs that share a file name\n"
    "  writeconfig --keys           the keys and the values each accepts\n"
    "Switches: debug, loglevel=N, logmachine=Y, tracelogdir=FOLDER\n";

// Every word other than writeconfig's pairs must be one the program knows.
bool KnownWords(const std::vector<std::string>& AArgs, std::string& AUnknown) {
  static const char* const words[] = {"console", "once", "install", "uninstall", "status", "json",
                                      "debug",   "help", "h",       "?"};
  static const char* const valued[] = {"loglevel", "logmachine", "tracelogdir", "unitdir"};
  if (!AArgs.empty() && SwitchName(AArgs[0]) == "writeconfig") return true;
  for (const auto& a : AArgs) {
    const std::string s = SwitchName(a);
    bool known = false;
    for (const char* w : words) known = known || s == w;
    const size_t sep = s.find_first_of("=:");
    for (const char* v : valued) known = known || (sep != std::string::npos && s.substr(0, sep) == v);
    if (!known) {
      AUnknown = a;
      return false;
    }
  }
  return true;
}

// --- service mode ----------------------------------------------------------------------

int RunServiceMode() {
  asio::io_context io;
  auto work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io.get_executor());
  std::unique_ptr<TdlgConnectorLogic> logic;
  // What a stop request may reach from its own thread: the engine once it exists.
  std::atomic<TdlgConnectorLogic*> live{nullptr};
  std::atomic<bool> stopRequested{false};
  platform::ServiceHandlers h;

  h.Start = [&] {
    // ServiceStart
    logic = std::make_unique<TdlgConnectorLogic>(io);
    live = logic.get();
    if (stopRequested) logic->RequestStop();  // asked to stop while starting
    // The pid file lets the configurator find and stop the service where no service
    // manager keeps track of it (removed again when the service ends).
    const std::string pidErr = WriteServicePidFile(TavrioServiceName);
    if (!pidErr.empty()) LogMsg(0, "No pid file: " + pidErr, LOG_WARNING, "Connector.ServiceStart");
    LogMsg(1, "Service started.", LOG_INFO, "Connector.ServiceStart");
  };
  h.Execute = [&] {
    const char* area = "Connector.TTavrioPrismConnector.ServiceExecute";
    try {
      LogMsg(1, "Pausing " + std::to_string(OracleDelay) + " seconds to allow Prism to settle.", LOG_INFO, area);
      if (logic->PauseUnlessClosing(static_cast<int64_t>(OracleDelay) * 1000)) {
        LogMsg(9, "Calling logic.Enable", LOG_INFO, area);
        logic->Enable();
      } else {
        LogMsg(1, "Settle pause ended by a stop request; the connector logic is not enabled.", LOG_INFO, area);
      }
      LogMsg(1, "Tavrio for Retail Pro Prism service entering execution loop", LOG_INFO, area);
      try {
        io.run();
      } catch (const std::exception& e) {
        LogExc(e, area);
      }
      LogMsg(1, "Tavrio for Retail Pro Prism service shutting down", LOG_INFO, area);
    } catch (const std::exception& e) {
      LogExc(e, area);
    }
    logic->Disable();
  };
  h.Stop = [&] {
    // From the signal watcher / control thread. FClosing is set here at once, so a pause,
    // a wait or a transfer in progress on the engine's thread ends within a second; the
    // rest of the stop runs on the engine's thread.
    if (!stopRequested.exchange(true))
      LogMsg(1, "Stop requested; ending the work in progress.", LOG_INFO, "Connector.ServiceStop");
    if (TdlgConnectorLogic* l = live.load()) l->RequestStop();
    asio::post(io, [&] {
      const char* area = "Connector.ServiceStop";
      LogEnter(9, area);
      LogMsg(1, "Service stopping...", LOG_INFO, area);
      if (logic) logic->Disable();
      work.reset();
      io.stop();
      LogMsg(1, "Service stopped", LOG_INFO, area);
      LogExit(9, area);
    });
  };
  std::string error;
  // Returns once no stop call can be in progress or come (its handler is unregistered),
  // so the engine is freed below without a stop reaching it.
  const int rc = platform::RunAsService(TavrioServiceName, h, error);
  RemoveServicePidFile(TavrioServiceName);
  if (!error.empty()) {
    LogMsg(0, error, LOG_ERROR, "Connector.ServiceHost");
    std::cerr << error << "\n";
  }
  live = nullptr;
  logic.reset();
  return rc;
}

// --- install / uninstall ---------------------------------------------------------------

// Creates the engine (folders, settings, log) and runs InitService once more, as the
// install and uninstall steps do. Empty on success, else why it failed.
std::string PrepareEngine(asio::io_context& AIO, std::unique_ptr<TdlgConnectorLogic>& ALogic) {
  try {
    ALogic = std::make_unique<TdlgConnectorLogic>(AIO);
    ALogic->InitService();
    return {};
  } catch (const std::exception& e) {
    ALogic.reset();
    return e.what();
  }
}

int InstallCommand(const std::string& AUnitFolder) {
  // The connector must be able to start (data folder, settings, log) before the service
  // is registered: nothing is registered that would fail at its first start.
  asio::io_context io;
  std::unique_ptr<TdlgConnectorLogic> logic;
  const std::string engineErr = PrepareEngine(io, logic);
  if (!engineErr.empty()) {
    LogMsg(0, "Service not installed: the connector cannot start: " + engineErr, LOG_ERROR,
           "Connector.ServiceAfterInstall");
    std::cerr << "install: the connector cannot start here, the service was not registered: " << engineErr << "\n";
    return 1;
  }
  platform::ServiceDefinition def;
  def.Name = TavrioServiceName;
  def.DisplayName = TavrioServiceDisplayName;
  def.Description = TavrioServiceDescription;
  def.ExecutablePath = platform::ProgramPath();
  const std::string err = platform::InstallServiceRegistration(def, AUnitFolder);
  if (!err.empty()) {
    LogMsg(0, "Service not installed: " + err, LOG_ERROR, "Connector.ServiceAfterInstall");
    std::cerr << "install: " << err << "\n";
    return 1;
  }
  // ServiceAfterInstall
  platform::RegistryWriteString(std::string("SYSTEM\\CurrentControlSet\\Services\\") + TavrioServiceName,
                                "Description", TavrioServiceDescription);
  const bool keyWritten = WriteServiceDirectory(TavrioServiceName, IncludeBackslash(ExeDir));
  LogMsg(1, "Service installed.", LOG_INFO, "Connector.ServiceAfterInstall");
  if (keyWritten) LogMsg(1, "Registry key for execution path was created.", LOG_INFO, "Connector.ServiceAfterInstall");
  logic.reset();
  Say(std::string("Service ") + TavrioServiceName + " installed" +
      (AUnitFolder.empty() ? std::string() : " (" + AUnitFolder + "/" + TavrioServiceUnitFile + ")"));
  return 0;
}

int UninstallCommand(const std::string& AUnitFolder) {
  asio::io_context io;
  // ServiceBeforeUninstall. An engine that cannot start does not keep the registration.
  std::unique_ptr<TdlgConnectorLogic> logic;
  const std::string engineErr = PrepareEngine(io, logic);
  if (engineErr.empty())
    LogMsg(1, "Uninstalling service", LOG_INFO, "Connector.ServiceBeforeUninstall");
  else
    std::cerr << "uninstall: the connector cannot start (" << engineErr << "); removing the registration anyway\n";
  const std::string err = platform::UninstallServiceRegistration(TavrioServiceName, AUnitFolder);
  if (!err.empty()) {
    LogMsg(0, "Service not uninstalled: " + err, LOG_ERROR, "Connector.ServiceAfterUninstall");
    std::cerr << "uninstall: " << err << "\n";
    logic.reset();
    return 1;
  }
  // ServiceAfterUninstall
  LogMsg(1, "Service uninstalled.", LOG_INFO, "Connector.ServiceAfterUninstall");
  logic.reset();
  EndGlobalLogging();
  Say(std::string("Service ") + TavrioServiceName + " uninstalled");
  return 0;
}

// --- console ---------------------------------------------------------------------------

void PrintOutcomes(const TdlgConnectorLogic& ALogic) {
  for (const auto& o : ALogic.Outcomes) {
    std::string line = o.ClientID + ": ";
    const bool ok = o.Written && o.Transmitted;
    line += ok ? "OK" : "FAILED";
    line += " processed=" + std::to_string(o.Processed) + " skipped=" + std::to_string(o.Skipped) +
            " zero=" + std::to_string(o.Zero) + " rejected=" + std::to_string(o.Rejected);
    if (!o.FileName.empty()) line += " file=" + o.FileName;
    if (ok) line += o.UploadsOff ? " (uploads off)" : " uploaded";
    if (!o.Problem.empty()) line += " -- " + o.Problem;
    Say(line);
  }
}

int RunConsoleMode() {
  asio::io_context io;
  auto work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io.get_executor());
  std::unique_ptr<TdlgConnectorLogic> logic;
  try {
    logic = std::make_unique<TdlgConnectorLogic>(io);
  } catch (const std::exception& e) {
    std::cerr << "The connector could not start: " << e.what() << "\n";
    return 1;
  }
  logic->OnMessage = Say;
  logic->OnExitRequest = [&] {
    work.reset();
    io.stop();
  };
  // The run handler reports what it did, so a console user sees it without the log.
  auto report = [&] {
    if (!logic->LastRunProblem.empty()) Say("Run: " + logic->LastRunProblem);
    PrintOutcomes(*logic);
    Say("Run completed. " + logic->FTitle);
  };
  logic->tmProcess.OnTimer = [&] {
    try {
      logic->tmProcessTimer();
    } catch (const std::exception& e) {
      LogMsg(1, std::string("The run ended with an error: ") + e.what(), LOG_WARNING, "Connector.tmProcessTimer");
    }
    if (!logic->FClosing) report();
  };

  // A stop request (a signal, the x command) ends the work in progress at once; the exit
  // itself runs on the engine's thread.
  auto requestExit = [&] {
    LogMsg(1, "Exit requested; ending the work in progress.", LOG_INFO, "Connector.Console");
    logic->RequestStop();
    asio::post(io, [&] { logic->optExitClick(); });
  };
  {
    const platform::StopRequestHandler stop(requestExit);
    // Standard input stands in for the tray menu.
    const platform::ConsoleLineReader input([&](const std::string& ALine) {
      const std::string cmd = LowerCase(Trim(ALine));
      if (cmd == "x") {
        requestExit();
        return;
      }
      asio::post(io, [&, cmd] {
        if (cmd == "l") {
          logic->optLogsClick();
        } else if (cmd == "r") {
          if (!logic->optRunImmediatelyClick()) Say("Run Immediately is not available now (a run is in progress).");
        } else if (!cmd.empty()) {
          Say("Commands: l = open the logs folder, r = run immediately, x = exit");
        }
      });
    });

    // What the form's first activation does: enable the engine, pause, hide.
    asio::post(io, [&] {
      Say("Initializing...");
      try {
        if (!logic->FEnabled) logic->Enable();
      } catch (const std::exception& e) {
        Say(std::string("The connector could not be enabled: ") + e.what());
        logic->optExitClick();
        return;
      }
      if (!logic->SkipSettlePauses) logic->PauseUnlessClosing(2000);
      if (logic->FEnabled) {
        Say("Ready. " + logic->FTitle);
        Say("Log: " + LogPath());
        Say("Commands: l = open the logs folder, r = run immediately, x = exit");
      }
    });

    try {
      io.run();
    } catch (const std::exception& e) {
      LogExc(e, "Connector.Console");
    }
  }  // the input reader and the stop handler end here: no other thread reaches the engine after
  logic->Disable();
  logic.reset();
  Say("Exited.");
  return 0;
}

// --- once ------------------------------------------------------------------------------

// The run itself, with AStopped set by a stop request (SIGTERM, SIGINT, Ctrl+C). A stop
// ends the run as it ends the service's: the batch in progress is discarded, the run
// recorded, nothing half done sent.
int RunOnce(TdlgConnectorLogic& ALogic, const std::atomic<bool>& AStopped) {
  ALogic.SkipSettlePauses = true;
  ALogic.ConfigWaitLimit = 0;
  try {
    ALogic.Enable();
  } catch (const std::exception& e) {
    Say(std::string("The connector could not be enabled: ") + e.what());
    Say("Log: " + LogPath());
    return 2;
  }
  if (!ALogic.FEnabled && !AStopped) {
    Say("No settings file at " + ConfigFilePath());
    Say("Log: " + LogPath());
    return 2;
  }
  ALogic.NextRunTrigger = TRunTrigger::Once;
  if (ALogic.FEnabled) {
    try {
      ALogic.tmProcessTimer();
    } catch (const std::exception&) {
      // logged by the run; the outcome lines say what happened
    }
  }
  ALogic.tmProcess.SetEnabled(false);
  ALogic.tmIdle.SetEnabled(false);
  int status = 0;
  if (!ALogic.LastRunProblem.empty()) {
    Say("Run: " + ALogic.LastRunProblem);
    status = 1;
  }
  if (ALogic.Outcomes.empty() && !AStopped) {
    if (ALogic.LastRunProblem.empty()) Say("No client IDs are configured.");
    status = 1;
  }
  PrintOutcomes(ALogic);
  for (const auto& o : ALogic.Outcomes)
    if (!(o.Written && o.Transmitted)) status = 1;
  if (AStopped) {
    Say("Stopped: the run was ended by a stop request; the batch in progress was discarded.");
    status = 1;
  }
  Say("Log: " + LogPath());
  return status;
}

int RunOnceMode() {
  asio::io_context io;
  std::unique_ptr<TdlgConnectorLogic> logic;
  try {
    logic = std::make_unique<TdlgConnectorLogic>(io);
  } catch (const std::exception& e) {
    std::cerr << "The connector could not start: " << e.what() << "\n";
    return 2;
  }
  std::atomic<bool> stopped{false};
  int status;
  {
    const platform::StopRequestHandler stop([&] {
      if (!stopped.exchange(true))
        LogMsg(1, "Stop requested; ending the run in progress.", LOG_INFO, "Connector.Once");
      logic->RequestStop();
    });
    status = RunOnce(*logic, stopped);
  }  // no stop call is in progress past this point
  logic->Disable();
  logic.reset();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  InitLoggingUnit(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  InitConnectorCommon("TavrioRPro9Service");
  ConsoleMode = HasSwitch(args, "console") || HasSwitch(args, "once");
  DebugSwitch = HasSwitch(args, "debug");

  int rc = 0;
  const std::string command = args.empty() ? std::string() : SwitchName(args[0]);
  std::string unitFolder = SwitchValue(args, "unitdir");
  if (unitFolder.empty()) unitFolder = platform::DefaultServiceUnitFolder();

  std::string unknown;
  if (!KnownWords(args, unknown)) {
    std::cerr << "Unknown command or switch \"" << unknown << "\".\n" << Usage;
    rc = 2;
  } else if (command == "writeconfig") {
    rc = WriteConfigCommand(args, std::cin, std::cout, std::cerr);
  } else if (HasSwitch(args, "status")) {
    rc = RunStatusCommand(HasSwitch(args, "json"), std::cout);
  } else if (HasSwitch(args, "install")) {
    rc = InstallCommand(unitFolder);
  } else if (HasSwitch(args, "uninstall")) {
    rc = UninstallCommand(unitFolder);
  } else if (HasSwitch(args, "once")) {
    rc = RunOnceMode();
  } else if (ConsoleMode) {
    rc = RunConsoleMode();
  } else if (HasSwitch(args, "help") || HasSwitch(args, "h") || HasSwitch(args, "?")) {
    std::cout << Usage;
  } else {
    rc = RunServiceMode();
  }
  FinalizeConnectorCommon();
  FinalizeLoggingUnit();
  return rc;
}
