/*
 * Runs the program as a Windows service and routes console stop events to registered handlers.
 * RunAsService stores the name and handlers in file-level globals, then blocks in
 * StartServiceCtrlDispatcher, which calls ServiceMain. ServiceMain reports start pending, runs
 * Start, reports running, runs Execute and reports stopped; its error and exit code come back
 * through g_error and g_exitCode. Stop and shutdown controls reach the Stop handler through
 * ControlHandler. StopRequestHandler objects stack up for console events: only the newest is
 * called, and its destructor waits while it runs.
 */
#include "platform/service_host.h"

#include <exception>
#include <utility>
#include <vector>

#include "wide.h"

namespace tavrio::platform {

using namespace win32;

namespace {

// std::mutex is not offered by every mingw-w64 thread model; a slim lock is enough here.
struct SlimLock {
  // SRWLOCK_INIT is a static initializer, so the lock works without any setup call.
  SRWLOCK lock = SRWLOCK_INIT;
};
struct SlimGuard {
  explicit SlimGuard(SlimLock& l) : l_(l) { AcquireSRWLockExclusive(&l_.lock); }
  ~SlimGuard() { ReleaseSRWLockExclusive(&l_.lock); }
  SlimLock& l_;
};

std::wstring g_name;
// Points at the object passed to RunAsService and is read by ServiceMain and ControlHandler.
const ServiceHandlers* g_handlers = nullptr;
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
// Shared by ServiceMain and the control handler; every change goes through ReportStatus under
// g_statusLock.
SERVICE_STATUS g_status{};
SlimLock g_statusLock;
int g_exitCode = 0;
std::string g_error;

// The live stop registrations, newest last, and the one being called (0: none).
SlimLock g_stopLock;
CONDITION_VARIABLE g_stopIdle = CONDITION_VARIABLE_INIT;
// Ids count up from 1, so 0 never names a registration and can mean "none" in g_stopCalling.
std::vector<std::pair<unsigned long long, std::function<void()>>> g_stopHandlers;
unsigned long long g_stopLastId = 0;
unsigned long long g_stopCalling = 0;

// Must run before anything else can reset the last error. It trims trailing CR, LF and spaces and
// appends the code, as in "Access is denied. (5)".
std::string LastErrorText() {
  const DWORD code = GetLastError();
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string text = n ? Narrow(buf, n) : std::string();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text + " (" + std::to_string(code) + ")";
}

// While starting, no controls are accepted. Pending states get an increasing checkpoint from a
// counter kept across calls, and running or stopped get 0; for example, start pending gets 1, a
// later stop pending gets 2. Before g_statusHandle exists, only g_status is updated.
void ReportStatus(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHint = 0) {
  SlimGuard lock(g_statusLock);
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwWin32ExitCode = exitCode;
  g_status.dwWaitHint = waitHint;
  g_status.dwControlsAccepted =
      state == SERVICE_START_PENDING ? 0 : (SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
  static DWORD checkPoint = 1;
  g_status.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : checkPoint++;
  if (g_statusHandle) SetServiceStatus(g_statusHandle, &g_status);
}

// Stop and shutdown first report stop pending with a 30 s hint, then call Stop, swallowing its
// exceptions. Interrogate needs no work. Any other control is refused as not implemented.
DWORD WINAPI ControlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      ReportStatus(SERVICE_STOP_PENDING, NO_ERROR, 30000);
      if (g_handlers && g_handlers->Stop) {
        try {
          g_handlers->Stop();
        } catch (...) {
        }
      }
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Without a status handle, nothing can be reported, so it records the error and returns. An
// exception from Start reports stopped with a service-specific error and skips Execute.
void WINAPI ServiceMain(DWORD, LPWSTR*) {
  g_statusHandle = RegisterServiceCtrlHandlerExW(g_name.c_str(), ControlHandler, nullptr);
  if (!g_statusHandle) {
    g_error = "RegisterServiceCtrlHandlerEx failed: " + LastErrorText();
    g_exitCode = 1;
    return;
  }
  ReportStatus(SERVICE_START_PENDING, NO_ERROR, 30000);
  try {
    if (g_handlers->Start) g_handlers->Start();
  } catch (const std::exception& e) {
    g_error = std::string("the service did not start: ") + e.what();
    g_exitCode = 1;
    ReportStatus(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR);
    return;
  }
  ReportStatus(SERVICE_RUNNING);
  try {
    if (g_handlers->Execute) g_handlers->Execute();
  } catch (const std::exception& e) {
    g_error = std::string("the service ended with an error: ") + e.what();
    g_exitCode = 1;
  }
  // A nonzero g_exitCode, set by a failing Execute, turns into ERROR_SERVICE_SPECIFIC_ERROR.
  ReportStatus(SERVICE_STOPPED, g_exitCode ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR);
}

// Returns FALSE when nothing is registered, so the next console handler deals with the event. The
// newest handler is copied under the lock and called outside it, so other registrations can come
// and go meanwhile. g_stopCalling marks which one runs, so its destructor waits.
BOOL WINAPI ConsoleHandler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      std::function<void()> h;
      {
        SlimGuard lock(g_stopLock);
        if (g_stopHandlers.empty()) return FALSE;
        g_stopCalling = g_stopHandlers.back().first;
        h = g_stopHandlers.back().second;
      }
      try {
        h();
      } catch (...) {
      }
      {
        SlimGuard lock(g_stopLock);
        g_stopCalling = 0;
      }
      // Wakes destructors waiting in SleepConditionVariableSRW for this call to end.
      WakeAllConditionVariable(&g_stopIdle);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Wraps each argument in double quotes so paths with spaces stay one argument on the service
// command line.
std::wstring QuoteArg(const std::string& s) { return L"\"" + Widen(s) + L"\""; }

}  // namespace

// The first live registration installs ConsoleHandler. Later ones only join the list, and the
// newest is the one called.
StopRequestHandler::StopRequestHandler(std::function<void()> AHandler) {
  bool first;
  {
    SlimGuard lock(g_stopLock);
    FId = ++g_stopLastId;
    g_stopHandlers.emplace_back(FId, std::move(AHandler));
    first = g_stopHandlers.size() == 1;
  }
  if (first) SetConsoleCtrlHandler(ConsoleHandler, TRUE);
}

StopRequestHandler::~StopRequestHandler() {
  bool last;
  {
    SlimGuard lock(g_stopLock);
    while (g_stopCalling == FId) SleepConditionVariableSRW(&g_stopIdle, &g_stopLock.lock, INFINITE, 0);
    std::erase_if(g_stopHandlers, [this](const auto& h) { return h.first == FId; });
    last = g_stopHandlers.empty();
  }
  // The last registration to go removes ConsoleHandler again.
  if (last) SetConsoleCtrlHandler(ConsoleHandler, FALSE);
}

// Returns 1 with the system's error when the dispatcher cannot start, for example when the process
// was not started by the service manager. Otherwise it returns after the service has stopped.
int RunAsService(const std::string& AName, const ServiceHandlers& AHandlers, std::string& AError) {
  g_name = Widen(AName);
  g_handlers = &AHandlers;
  SERVICE_TABLE_ENTRYW table[] = {{g_name.data(), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    AError = "StartServiceCtrlDispatcher failed: " + LastErrorText();
    return 1;
  }
  AError = g_error;
  return g_exitCode;
}

std::string DefaultServiceUnitFolder() { return {}; }

std::string ServiceUnitText(const ServiceDefinition&) { return {}; }

// Registers an auto-starting own-process service whose command line is the quoted executable path
// followed by the quoted arguments. The second parameter is not used. Failing to set the
// description is ignored.
std::string InstallServiceRegistration(const ServiceDefinition& D, const std::string&) {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (!scm) return "cannot open the service control manager: " + LastErrorText();
  std::wstring cmd = QuoteArg(D.ExecutablePath);
  for (const auto& a : D.Arguments) cmd += L" " + QuoteArg(a);
  const std::wstring name = Widen(D.Name), display = Widen(D.DisplayName);
  SC_HANDLE svc = CreateServiceW(scm, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
                                 SERVICE_ERROR_NORMAL, cmd.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  std::string result;
  // ERROR_SERVICE_EXISTS must be read right after CreateServiceW, before another call changes the
  // last error.
  if (!svc && GetLastError() == ERROR_SERVICE_EXISTS) {
    // Installed again: the registration is brought up to date.
    svc = OpenServiceW(scm, name.c_str(), SERVICE_ALL_ACCESS);
    if (svc && !ChangeServiceConfigW(svc, SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
                                     SERVICE_ERROR_NORMAL, cmd.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                     display.c_str()))
      result = "cannot update the service: " + LastErrorText();
  }
  if (!svc) {
    result = "cannot create the service: " + LastErrorText();
  } else {
    std::wstring desc = Widen(D.Description);
    SERVICE_DESCRIPTIONW sd{desc.data()};
    ChangeServiceConfig2W(svc, SERVICE_CONFIG_DESCRIPTION, &sd);
    CloseServiceHandle(svc);
  }
  CloseServiceHandle(scm);
  return result;
}

// A service that does not exist, or one already marked for deletion, counts as removed and gives
// an empty text.
std::string UninstallServiceRegistration(const std::string& AName, const std::string&) {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!scm) return "cannot open the service control manager: " + LastErrorText();
  std::string result;
  SC_HANDLE svc = OpenServiceW(scm, Widen(AName).c_str(), DELETE);
  if (!svc) {
    if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) result = "cannot open the service: " + LastErrorText();
  } else {
    if (!DeleteService(svc) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
      result = "cannot delete the service: " + LastErrorText();
    CloseServiceHandle(svc);
  }
  CloseServiceHandle(scm);
  return result;
}

}  // namespace tavrio::platform
