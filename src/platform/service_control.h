// Asking the service manager about a system service and starting or stopping it.
// Windows: the service control manager. POSIX: systemctl when systemd runs, else the
// service's pid file (start launches the program detached, stop sends SIGTERM and waits).
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace tavrio::platform {

// Service states numbered as the Windows service control manager numbers them.
inline constexpr int ServiceStateUnknown = -1;
inline constexpr int ServiceStopped = 1;
inline constexpr int ServiceStartPending = 2;
inline constexpr int ServiceStopPending = 3;
inline constexpr int ServiceRunning = 4;
inline constexpr int ServiceContinuePending = 5;
inline constexpr int ServicePausePending = 6;
inline constexpr int ServicePaused = 7;

enum class ServiceControlRoute {
  Automatic,  // Windows: the service control manager; POSIX: systemctl when systemd runs, else the pid file
  PidFile,    // POSIX: the pid file even when systemd runs
};

struct ServiceControlTarget {
  std::string Machine;  // empty: this machine (the only one POSIX can reach)
  std::string Name;     // the name the service manager knows it by
  ServiceControlRoute Route = ServiceControlRoute::Automatic;
  // The pid-file route: the file the running service keeps its process id in, and the
  // program and arguments that start it.
  std::string PidFile;
  std::vector<std::string> StartCommand;
};

// The service's state, or ServiceStateUnknown when it cannot be read (not installed, no
// rights, manager unreachable). The pid-file route knows stopped and running only, and
// reads a missing service program as not installed; a pid file naming a process that does
// not run the service program reads as stopped.
int QueryServiceState(const ServiceControlTarget& ATarget);

// Starts the service and waits until it runs, at most ATimeoutSecs seconds; APump (may be
// empty) is called about once a second while waiting. True when the service runs.
bool StartServiceAndWait(const ServiceControlTarget& ATarget, int ATimeoutSecs, const std::function<void()>& APump);

// Asks the service to stop and waits until it has, at most ALimitSecs seconds in all.
// True when it is stopped.
bool StopServiceAndWait(const ServiceControlTarget& ATarget, int ALimitSecs);

// POSIX: systemd is the running init system (/run/systemd/system exists). Windows: false.
bool SystemdRuns();

// The pid-file route's view of a pid file: the process id it names when that process is
// alive, else 0. Exposed for the service's own start-up check and for tests.
long LivePidFromFile(const std::string& APidFile);

// The process APid runs the program file AProgram (POSIX: /proc/<pid>/exe names it). The
// pid-file route signals and counts as running only such a process: a pid file left by a
// service that died may name another program by now. False when it cannot be told.
bool ProcessRunsProgram(long APid, const std::string& AProgram);

}  // namespace tavrio::platform
