// Hosting a program as a system service: hand control to the service manager, register
// and remove the service, and hear the user's or the system's request to stop.
// Windows: the service control manager. POSIX: a foreground daemon for systemd (SIGTERM
// stops it) registered by a unit file.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace tavrio::platform {

struct ServiceDefinition {
  std::string Name;         // the name the service manager knows it by
  std::string DisplayName;
  std::string Description;
  std::string ExecutablePath;
  std::vector<std::string> Arguments;  // passed to the program when the manager starts it
};

struct ServiceHandlers {
  std::function<void()> Start;    // raise to fail the start
  std::function<void()> Execute;  // the service's work; returns when it has been told to stop
  // A stop request. Windows: called on the dispatcher's thread; POSIX: on a signal
  // watcher thread. It must make Execute return soon and must be thread-safe.
  std::function<void()> Stop;
};

// Runs the program as the service AName until it stops; the exit status of the process.
// Failures to reach the service manager are described in AError (status non-zero).
int RunAsService(const std::string& AName, const ServiceHandlers& AHandlers, std::string& AError);

// Registers the service (automatic start, own process, normal error severity). POSIX:
// writes "<Name>.service" into AUnitFolder (the systemd unit folder). Returns an empty text
// on success, else the reason.
std::string InstallServiceRegistration(const ServiceDefinition& ADefinition, const std::string& AUnitFolder);
// Removes what InstallServiceRegistration made. A service that is not registered is not an
// error. Returns an empty text on success, else the reason.
std::string UninstallServiceRegistration(const std::string& AName, const std::string& AUnitFolder);
// Where unit files go when no folder is given ("/etc/systemd/system"; empty on Windows).
std::string DefaultServiceUnitFolder();
// The unit file text for ADefinition (POSIX; exposed for tests).
std::string ServiceUnitText(const ServiceDefinition& ADefinition);

// While it lives, AHandler is called, on a thread of its own, each time the user or the
// system asks the program to end (SIGINT, SIGTERM; Ctrl+C, close and shutdown events on
// Windows). Of several live registrations the newest is called. The destructor waits for
// a call in progress, so the handler may use what the registering scope owns; the last
// registration's end gives the signals back their earlier handling (POSIX: and joins the
// thread that watched them). A handler must not wait for its own registration's end.
class StopRequestHandler {
 public:
  explicit StopRequestHandler(std::function<void()> AHandler);
  ~StopRequestHandler();
  StopRequestHandler(const StopRequestHandler&) = delete;
  StopRequestHandler& operator=(const StopRequestHandler&) = delete;

 private:
  unsigned long long FId;
};

}  // namespace tavrio::platform
