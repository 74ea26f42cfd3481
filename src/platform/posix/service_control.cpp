#include "platform/service_control.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tavrio::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::string TrimLine(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

// Runs a program from an argument vector (no shell) and waits for it; its standard output
// goes to AOut. The exit status, or -1 when it could not run.
int RunProgram(const std::vector<std::string>& AArgs, std::string* AOut) {
  if (AArgs.empty()) return -1;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  // Everything the child needs is prepared before fork: after it, only exec and dup2.
  std::vector<std::string> args = AArgs;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out[0]);
    ::close(out[1]);
    if (devnull >= 0) ::close(devnull);
    return -1;
  }
  if (pid == 0) {
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 2);
    }
    ::dup2(out[1], 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  if (devnull >= 0) ::close(devnull);
  std::string text;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (text.size() < 65536) text.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (AOut) *AOut = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string UnitName(const std::string& AName) {
  return AName.size() > 8 && AName.compare(AName.size() - 8, 8, ".service") == 0 ? AName : AName + ".service";
}

bool UsesSystemd(const ServiceControlTarget& T) { return T.Route == ServiceControlRoute::Automatic && SystemdRuns(); }

// A name systemctl could read as an option or a pattern is not passed on.
bool PlainServiceName(const std::string& AName) {
  if (AName.empty() || AName[0] == '-') return false;
  for (unsigned char c : AName)
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '@')) return false;
  return true;
}

int SystemdState(const std::string& AName) {
  if (!PlainServiceName(AName)) return ServiceStateUnknown;
  std::string out;
  if (RunProgram({"systemctl", "is-active", UnitName(AName)}, &out) < 0) return ServiceStateUnknown;
  const std::string s = TrimLine(out);
  if (s == "active" || s == "reloading") return ServiceRunning;
  if (s == "activating") return ServiceStartPending;
  if (s == "deactivating") return ServiceStopPending;
  if (s == "inactive" || s == "failed") {
    std::string load;
    RunProgram({"systemctl", "show", "-p", "LoadState", "--value", UnitName(AName)}, &load);
    return TrimLine(load) == "not-found" ? ServiceStateUnknown : ServiceStopped;
  }
  return ServiceStateUnknown;
}

bool ProcessAlive(long APid) {
  if (APid <= 0) return false;
  if (::kill(static_cast<pid_t>(APid), 0) != 0 && errno != EPERM) return false;
  // A process that has ended but not been reaped yet is no longer running. When it is
  // ours (a service this program started), it is reaped here, on the caller's thread.
  std::ifstream stat("/proc/" + std::to_string(APid) + "/stat");
  std::string line;
  if (stat && std::getline(stat, line)) {
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size()) {
      const char state = line[close + 2];
      if (state == 'Z' || state == 'X') {
        ::waitpid(static_cast<pid_t>(APid), nullptr, WNOHANG);  // ECHILD when it is not ours
        return false;
      }
    }
  }
  return true;
}

void SleepMs(int AMs) { std::this_thread::sleep_for(std::chrono::milliseconds(AMs)); }

// Waits up to ASecs seconds for AWanted(state) in 100 ms steps, pumping between them.
template <class Pred>
bool WaitFor(const ServiceControlTarget& T, int ASecs, const std::function<void()>& APump, Pred AWanted) {
  const auto until = Clock::now() + std::chrono::seconds(ASecs);
  for (;;) {
    if (AWanted(QueryServiceState(T))) return true;
    if (Clock::now() >= until) return false;
    SleepMs(100);
    if (APump) APump();
  }
}

// Starts ACommand in a session of its own; its process id, or 0 when it could not start.
// No thread waits for it: the caller's waits reap it (ProcessAlive, EndedChild).
pid_t SpawnDetached(const std::vector<std::string>& ACommand) {
  if (ACommand.empty()) return 0;
  std::vector<std::string> args = ACommand;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: the service outlives the program that started it and does not
  // get its terminal's signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : 0;
}

// The child APid has ended (and is reaped now); false while it runs.
bool EndedChild(pid_t APid) {
  int st = 0;
  pid_t r;
  while ((r = ::waitpid(APid, &st, WNOHANG)) < 0 && errno == EINTR) {
  }
  return r == APid || (r < 0 && errno == ECHILD);
}

}  // namespace

bool SystemdRuns() {
  struct stat st {};
  return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

long LivePidFromFile(const std::string& APidFile) {
  if (APidFile.empty()) return 0;
  std::ifstream f(APidFile);
  long pid = 0;
  if (!(f >> pid) || pid <= 0) return 0;
  return ProcessAlive(pid) ? pid : 0;
}

bool ProcessRunsProgram(long APid, const std::string& AProgram) {
  if (APid <= 0 || AProgram.empty()) return false;
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(APid) + "/exe", ec).string();
  if (ec || exe.empty()) return false;
  // A program file replaced (an upgrade) while it runs is shown with this suffix.
  const std::string deleted = " (deleted)";
  if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
    exe.resize(exe.size() - deleted.size());
  const std::filesystem::path program = std::filesystem::weakly_canonical(AProgram, ec);
  if (ec) return false;
  return std::filesystem::path(exe) == program;
}

namespace {
// The live process of the pid file when it runs the service's program, else 0.
long ServicePid(const ServiceControlTarget& T) {
  const long pid = LivePidFromFile(T.PidFile);
  if (!pid || T.StartCommand.empty() || !ProcessRunsProgram(pid, T.StartCommand[0])) return 0;
  return pid;
}
}  // namespace

int QueryServiceState(const ServiceControlTarget& T) {
  if (!T.Machine.empty()) return ServiceStateUnknown;  // no remote service manager here
  if (UsesSystemd(T)) return SystemdState(T.Name);
  if (T.PidFile.empty()) return ServiceStateUnknown;
  // Without the service's program there is no service to speak of: not installed.
  if (!T.StartCommand.empty() && ::access(T.StartCommand[0].c_str(), X_OK) != 0) return ServiceStateUnknown;
  return ServicePid(T) ? ServiceRunning : ServiceStopped;
}

bool StartServiceAndWait(const ServiceControlTarget& T, int ATimeoutSecs, const std::function<void()>& APump) {
  if (!T.Machine.empty()) return false;
  if (UsesSystemd(T)) {
    if (!PlainServiceName(T.Name)) return false;
    if (RunProgram({"systemctl", "start", "--no-block", UnitName(T.Name)}, nullptr) != 0) return false;
    int inactive = 0;
    return WaitFor(T, ATimeoutSecs, APump, [&](int s) {
      // A start that systemd refused or that failed at once leaves the unit inactive;
      // a few readings of that end the wait.
      if (s == ServiceStopped) ++inactive;
      return s == ServiceRunning || s == ServiceStateUnknown || inactive > 30;
    }) && QueryServiceState(T) == ServiceRunning;
  }
  if (T.PidFile.empty() || T.StartCommand.empty()) return false;
  if (ServicePid(T)) return true;
  const pid_t pid = SpawnDetached(T.StartCommand);
  if (!pid) return false;
  return WaitFor(T, ATimeoutSecs, APump, [&](int s) { return s == ServiceRunning || EndedChild(pid); }) &&
         QueryServiceState(T) == ServiceRunning;
}

bool StopServiceAndWait(const ServiceControlTarget& T, int ALimitSecs) {
  if (!T.Machine.empty()) return false;
  if (UsesSystemd(T)) {
    if (!PlainServiceName(T.Name)) return false;
    if (RunProgram({"systemctl", "stop", "--no-block", UnitName(T.Name)}, nullptr) != 0) return false;
    return WaitFor(T, ALimitSecs, nullptr, [](int s) { return s == ServiceStopped || s == ServiceStateUnknown; }) &&
           QueryServiceState(T) == ServiceStopped;
  }
  // Only our service program is signalled: a stale pid file may name anyone's process.
  if (!LivePidFromFile(T.PidFile)) return !T.PidFile.empty();
  const long pid = ServicePid(T);
  if (!pid) return true;  // another program has that number now: our service is not running
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return false;
  return WaitFor(T, ALimitSecs, nullptr, [](int s) { return s == ServiceStopped; });
}

}  // namespace tavrio::platform
