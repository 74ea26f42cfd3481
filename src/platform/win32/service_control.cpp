/*
 * Queries, starts and stops Windows services on the local machine or a named one through the
 * service control manager. The pid-file and systemd functions give fixed answers here. Each public
 * call opens its own manager and service handles inside ScHandle, so they are closed on every
 * return path. Starting and stopping poll QueryServiceStatus, paced by the service's wait hint,
 * and stop waiting when its checkpoint goes backwards.
 */
#include "platform/service_control.h"

#include "wide.h"

namespace tavrio::platform {

using namespace win32;

namespace {

// Closes a service-manager handle at the end of a scope.
struct ScHandle {
  // Owns the handle alone; copying is deleted so it is closed exactly once.
  SC_HANDLE h = nullptr;
  explicit ScHandle(SC_HANDLE v) : h(v) {}
  ~ScHandle() {
    if (h) CloseServiceHandle(h);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  explicit operator bool() const { return h != nullptr; }
};

// An empty AMachine becomes a null name, which means this machine.
SC_HANDLE OpenManager(const std::string& AMachine) {
  const std::wstring machine = Widen(AMachine);
  // Connecting is all a status query, a start or a stop needs; asking for more would
  // turn away users without administrative rights even for reading the state.
  return OpenSCManagerW(machine.empty() ? nullptr : machine.c_str(), SERVICES_ACTIVE_DATABASEW, SC_MANAGER_CONNECT);
}

bool QueryStatus(SC_HANDLE AService, SERVICE_STATUS& AStatus) { return QueryServiceStatus(AService, &AStatus) != 0; }

void PumpFor(const std::function<void()>& APump) {
  if (APump) APump();
}

}  // namespace

bool SystemdRuns() { return false; }

long LivePidFromFile(const std::string&) { return 0; }

bool ProcessRunsProgram(long, const std::string&) { return false; }  // no pid-file route on Windows

// Returns dwCurrentState as an int, such as SERVICE_RUNNING. It returns ServiceStateUnknown when
// opening the manager or service, or the query, fails.
int QueryServiceState(const ServiceControlTarget& T) {
  ScHandle scm(OpenManager(T.Machine));
  if (!scm) return ServiceStateUnknown;
  const std::wstring name = Widen(T.Name);
  ScHandle svc(OpenServiceW(scm.h, name.c_str(), SERVICE_QUERY_STATUS));
  if (!svc) return ServiceStateUnknown;
  SERVICE_STATUS st{};
  if (!QueryStatus(svc.h, st)) return ServiceStateUnknown;
  return static_cast<int>(st.dwCurrentState);
}

// After StartService, waits in whole seconds and calls APump once per second. Each round sleeps
// for the wait hint in seconds, capped at 10 and at the seconds left. For example, a 3500 ms hint
// gives a 3 s round. Returns true only when the service is running.
bool StartServiceAndWait(const ServiceControlTarget& T, int ATimeoutSecs, const std::function<void()>& APump) {
  ScHandle scm(OpenManager(T.Machine));
  if (!scm) return false;
  const std::wstring name = Widen(T.Name);
  ScHandle svc(OpenServiceW(scm.h, name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
  if (!svc) return false;
  SERVICE_STATUS st{};
  if (!StartServiceW(svc.h, 0, nullptr) || !QueryStatus(svc.h, st)) return false;
  int remaining = ATimeoutSecs;
  while (st.dwCurrentState != SERVICE_RUNNING && remaining > 0) {
    const DWORD checkpoint = st.dwCheckPoint;
    // A hint under 1000 ms gives a wait of 0, so the loop re-queries once and then ends at the
    // wait == 0 check.
    int wait = static_cast<int>(st.dwWaitHint / 1000);
    if (wait > 10) wait = 10;
    if (wait > remaining) wait = remaining;
    for (int i = 0; i < wait; ++i) {
      --remaining;
      Sleep(1000);
      SwitchToThread();
      PumpFor(APump);
    }
    // A checkpoint lower than the one before ends the wait, as does a failed query.
    if (!QueryStatus(svc.h, st) || st.dwCheckPoint < checkpoint) break;
    if (wait == 0) break;
  }
  return st.dwCurrentState == SERVICE_RUNNING;
}

// Sends the stop control, then polls until the service is stopped or ALimitSecs have passed.
// Returns true only when it is stopped.
bool StopServiceAndWait(const ServiceControlTarget& T, int ALimitSecs) {
  ScHandle scm(OpenManager(T.Machine));
  if (!scm) return false;
  const std::wstring name = Widen(T.Name);
  ScHandle svc(OpenServiceW(scm.h, name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!svc) return false;
  SERVICE_STATUS st{};
  if (!ControlService(svc.h, SERVICE_CONTROL_STOP, &st) || !QueryStatus(svc.h, st)) return false;
  // The service's own wait hints pace the polling; the overall limit ends a stop that
  // stays pending without progress.
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(ALimitSecs > 0 ? ALimitSecs : 0) * 1000;
  while (st.dwCurrentState != SERVICE_STOPPED) {
    const ULONGLONG now = GetTickCount64();
    if (now >= until) break;
    const DWORD checkpoint = st.dwCheckPoint;
    // The hint is clamped to between 250 and 10000 ms and to the time left. For example, a hint of
    // 0 polls every 250 ms.
    DWORD wait = st.dwWaitHint > 10000 ? 10000 : st.dwWaitHint;
    if (wait < 250) wait = 250;
    if (wait > until - now) wait = static_cast<DWORD>(until - now);
    Sleep(wait);
    if (!QueryStatus(svc.h, st) || st.dwCheckPoint < checkpoint) break;
  }
  return st.dwCurrentState == SERVICE_STOPPED;
}

}  // namespace tavrio::platform
