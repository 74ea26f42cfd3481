/*
 * Wraps the platform service-control calls behind the service dialog: each routine builds a target
 * for the named service, hands it to the platform layer and logs the result. The target carries
 * the machine, the service name, the service's pid file path and the command that starts the
 * service program, taken from ServiceProgramPath or, when that is empty, TavrioPrismService (with
 * .exe on Windows) in ExeDir. ServiceStateView turns a state number into the dialog's text, action
 * and polling flag, and shares no state with the other routines.
 */
#include "configurator/core/uKwWinServicesUtils.h"

#include "platform/service_control.h"
#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uTavrioServicePidFile.h"

namespace tavrio {

std::string ServiceProgramPath;

namespace {

// A new target is built on every call, so a change to ServiceProgramPath takes effect on the next
// call.
platform::ServiceControlTarget Target(const std::string& AMachine, const std::string& AServiceName) {
  platform::ServiceControlTarget t;
  t.Machine = AMachine;
  t.Name = AServiceName;
  t.PidFile = ServicePidFilePath(AServiceName);
#ifdef _WIN32
  const char* suffix = ".exe";
#else
  const char* suffix = "";
#endif
  t.StartCommand = {ServiceProgramPath.empty() ? JoinPath({ExeDir, std::string("TavrioPrismService") + suffix})
                                               : ServiceProgramPath};
  return t;
}

}  // namespace

int WinServiceState(const std::string& AMachine, const std::string& AServiceName) {
  const int state = platform::QueryServiceState(Target(AMachine, AServiceName));
  // The state is logged at level 9 on every query, including -1.
  LogMsg(9, "State of " + AServiceName + ": " + std::to_string(state), LOG_INFO, "WinServiceState");
  return state;
}

bool WinServiceStart(const std::string& AMachine, const std::string& AServiceName, int ATimeoutSecs,
                     const std::function<void()>& APump) {
  // APump is handed to the platform wait unchanged and may be empty.
  const bool ok = platform::StartServiceAndWait(Target(AMachine, AServiceName), ATimeoutSecs, APump);
  if (ok)
    LogMsg(1, "Service " + AServiceName + " started", LOG_INFO, "WinServiceStart");
  else
    LogMsg(0, "Service " + AServiceName + " did not start", LOG_ERROR, "WinServiceStart");
  return ok;
}

bool WinServiceStop(const std::string& AMachine, const std::string& AServiceName) {
  // The stop has no caller-supplied timeout; it always waits at most ServiceStopWaitLimitSecs.
  const bool ok = platform::StopServiceAndWait(Target(AMachine, AServiceName), ServiceStopWaitLimitSecs);
  if (ok)
    LogMsg(1, "Service " + AServiceName + " stopped", LOG_INFO, "WinServiceStop");
  else
    LogMsg(0, "Service " + AServiceName + " did not stop within " + std::to_string(ServiceStopWaitLimitSecs) + " seconds",
           LOG_ERROR, "WinServiceStop");
  return ok;
}

// The fields are, in order: text, action visible, keep visibility, action, caption, poll again.
// Only Stopped and Running show a button; the four pending states ask for another read; Paused
// hides the button and does not poll. Any other value, including -1 for an unreadable state, gives
// UNKNOWN, and the button keeps what it showed.
TServiceStateView ServiceStateView(int AState) {
  TServiceStateView v;
  switch (AState) {
    case platform::ServiceStopped:
      v = {"Stopped", true, false, TServiceAction::Start, "Start", false};
      break;
    case platform::ServiceStartPending:
      v = {"Start pending", false, false, TServiceAction::None, "", true};
      break;
    case platform::ServiceStopPending:
      v = {"Stop pending", false, false, TServiceAction::None, "", true};
      break;
    case platform::ServiceRunning:
      v = {"Running", true, false, TServiceAction::Stop, "Stop", false};
      break;
    case platform::ServiceContinuePending:
      v = {"Continue pending", false, false, TServiceAction::None, "", true};
      break;
    case platform::ServicePausePending:
      v = {"Pause pending", false, false, TServiceAction::None, "", true};
      break;
    case platform::ServicePaused:
      v = {"Paused", false, false, TServiceAction::None, "", false};
      break;
    default:
      v = {"UNKNOWN", false, true, TServiceAction::None, "", false};
      break;
  }
  return v;
}

}  // namespace tavrio
