// The service dialog's three service-manager routines over the service-control seam,
// and the table that turns a state into the dialog's text and action.
#pragma once
#include <functional>
#include <string>

namespace tavrio {

// The state of AServiceName on AMachine (empty: this machine) as the service control
// manager numbers it (1 stopped ... 7 paused), -1 when it cannot be read.
int WinServiceState(const std::string& AMachine, const std::string& AServiceName);
// Starts the service and waits until it runs, at most ATimeoutSecs; APump is called
// while waiting. True when it runs.
bool WinServiceStart(const std::string& AMachine, const std::string& AServiceName, int ATimeoutSecs,
                     const std::function<void()>& APump = {});
// Stops the service and waits until it has stopped, at most ServiceStopWaitLimitSecs.
bool WinServiceStop(const std::string& AMachine, const std::string& AServiceName);

// The overall limit of the stop wait (a service that stays stop-pending without progress).
inline constexpr int ServiceStopWaitLimitSecs = 60;

// Where there is no service manager that knows the service (POSIX without systemd): the
// program that is the service. Empty: "TavrioPrismService" in ExeDir.
extern std::string ServiceProgramPath;

// What the dialog makes of a state.
enum class TServiceAction { None = 0, Start = 1, Stop = 2 };
struct TServiceStateView {
  std::string Text;           // "Stopped", "Running", ..., "UNKNOWN"
  bool ActionVisible = false;
  bool KeepVisibility = false;  // UNKNOWN: the button keeps what it showed
  TServiceAction Action = TServiceAction::None;
  std::string ActionCaption;  // "Start" / "Stop"
  bool PollAgain = false;     // a pending state: read again shortly
};
TServiceStateView ServiceStateView(int AState);

}  // namespace tavrio
