#include "platform/service_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace tavrio::platform {

namespace {

int g_pipe[2] = {-1, -1};
std::mutex g_handlerLock;
std::function<void()> g_handler;

extern "C" void OnSignal(int) {
  const int saved = errno;
  const char b = 1;
  (void)!::write(g_pipe[1], &b, 1);
  errno = saved;
}

void WatchSignals() {
  for (;;) {
    char b;
    const ssize_t n = ::read(g_pipe[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::function<void()> h;
    {
      std::lock_guard lock(g_handlerLock);
      h = g_handler;
    }
    if (h) {
      try {
        h();
      } catch (...) {
      }
    }
  }
}

// systemd's quoting of one ExecStart word: in double quotes, with \ and " escaped and %
// doubled (a specifier otherwise).
std::string QuoteWord(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') r += '\\';
    if (c == '%') r += '%';
    r += c;
  }
  return r + "\"";
}

std::string OneLine(const std::string& s) {
  std::string r;
  for (char c : s) r += (c == '\r' || c == '\n') ? ' ' : c;
  return r;
}

bool PlainName(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

}  // namespace

void OnStopRequest(std::function<void()> AHandler) {
  static std::once_flag once;
  {
    std::lock_guard lock(g_handlerLock);
    g_handler = std::move(AHandler);
  }
  std::call_once(once, [] {
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
    std::thread(WatchSignals).detach();
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
  });
}

int RunAsService(const std::string& /*AName*/, const ServiceHandlers& AHandlers, std::string& AError) {
  // systemd runs the program in the foreground and stops it with SIGTERM.
  OnStopRequest(AHandlers.Stop);
  try {
    if (AHandlers.Start) AHandlers.Start();
  } catch (const std::exception& e) {
    AError = std::string("the service did not start: ") + e.what();
    return 1;
  }
  try {
    if (AHandlers.Execute) AHandlers.Execute();
  } catch (const std::exception& e) {
    AError = std::string("the service ended with an error: ") + e.what();
    return 1;
  }
  return 0;
}

std::string DefaultServiceUnitFolder() { return "/etc/systemd/system"; }

std::string ServiceUnitText(const ServiceDefinition& D) {
  std::string exec = QuoteWord(D.ExecutablePath);
  for (const auto& a : D.Arguments) exec += " " + QuoteWord(a);
  std::string t;
  t += "# " + OneLine(D.DisplayName) + "\n";
  t += "[Unit]\n";
  t += "Description=" + OneLine(D.Description) + "\n";
  t += "After=network-online.target\n";
  t += "Wants=network-online.target\n\n";
  t += "[Service]\n";
  t += "Type=simple\n";
  t += "ExecStart=" + exec + "\n";
  // The program ends itself with status 1 when it wants a restart.
  t += "Restart=on-failure\n";
  t += "RestartSec=10\n";
  t += "KillSignal=SIGTERM\n";
  t += "TimeoutStopSec=300\n\n";
  t += "[Install]\n";
  t += "WantedBy=multi-user.target\n";
  return t;
}

std::string InstallServiceRegistration(const ServiceDefinition& D, const std::string& AUnitFolder) {
  if (!PlainName(D.Name)) return "the service name \"" + D.Name + "\" cannot name a unit file";
  const std::string path = AUnitFolder + "/" + D.Name + ".service";
  const std::string tmp = path + ".tmp";
  const std::string text = ServiceUnitText(D);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot create " + tmp + ": " + std::strerror(errno);
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n <= 0) {
      const std::string err = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return "cannot write " + tmp + ": " + err;
    }
    off += static_cast<size_t>(n);
  }
  ::fchmod(fd, 0644);
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return "cannot write " + path + ": " + err;
  }
  return {};
}

std::string UninstallServiceRegistration(const std::string& AName, const std::string& AUnitFolder) {
  if (!PlainName(AName)) return "the service name \"" + AName + "\" cannot name a unit file";
  const std::string path = AUnitFolder + "/" + AName + ".service";
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return "cannot remove " + path + ": " + std::strerror(errno);
  return {};
}

}  // namespace tavrio::platform
