#include "platform/service_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tavrio::platform {

namespace {

// The signal handler's end of the self-pipe; the watcher reads the other end.
std::atomic<int> g_signalWrite{-1};

extern "C" void OnSignal(int) {
  const int saved = errno;
  const char b = 1;
  (void)!::write(g_signalWrite.load(std::memory_order_relaxed), &b, 1);
  errno = saved;
}

// The live registrations (newest last) and the thread that calls them. Registrations
// come and go under FLifeCS; FCS guards the list and the call in progress only, so the
// watcher never waits on a registration's start or end.
class TStopRegistry {
 public:
  unsigned long long Add(std::function<void()> AHandler) {
    std::lock_guard life(FLifeCS);
    std::unique_lock lk(FCS);
    const unsigned long long id = ++FLastId;
    FHandlers.emplace_back(id, std::move(AHandler));
    if (FHandlers.size() == 1) {
      lk.unlock();
      StartWatching();
    }
    return id;
  }

  void Remove(unsigned long long AId) {
    std::lock_guard life(FLifeCS);
    bool last;
    {
      std::unique_lock lk(FCS);
      FIdle.wait(lk, [&] { return FCalling != AId; });
      std::erase_if(FHandlers, [&](const auto& h) { return h.first == AId; });
      last = FHandlers.empty();
    }
    if (last) StopWatching();
  }

 private:
  void StartWatching() {
    // Non-blocking: a signal handler must never wait on a full pipe (the watcher reads it
    // after poll, and an empty read is simply skipped).
    if (FSignalPipe[0] < 0 && ::pipe2(FSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    if (::pipe2(FQuitPipe, O_CLOEXEC) != 0) return;
    // Signals left from an earlier registration are not this one's.
    char stale[64];
    while (::read(FSignalPipe[0], stale, sizeof stale) > 0) {
    }
    g_signalWrite.store(FSignalPipe[1]);
    FWatcher = std::thread([this] { Watch(); });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &FPreviousInt);
    ::sigaction(SIGTERM, &sa, &FPreviousTerm);
  }

  void StopWatching() {
    if (!FWatcher.joinable()) return;
    ::sigaction(SIGINT, &FPreviousInt, nullptr);
    ::sigaction(SIGTERM, &FPreviousTerm, nullptr);
    const char b = 0;
    (void)!::write(FQuitPipe[1], &b, 1);
    FWatcher.join();
    ::close(FQuitPipe[0]);
    ::close(FQuitPipe[1]);
    FQuitPipe[0] = FQuitPipe[1] = -1;
    // The signal pipe stays open: a handler still running on another thread may write.
  }

  void Watch() {
    for (;;) {
      pollfd fds[2] = {{FSignalPipe[0], POLLIN, 0}, {FQuitPipe[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!fds[0].revents) continue;
      char b;
      if (::read(FSignalPipe[0], &b, 1) <= 0) continue;
      CallNewest();
    }
  }

  void CallNewest() {
    std::function<void()> h;
    {
      std::lock_guard lk(FCS);
      if (FHandlers.empty()) return;
      FCalling = FHandlers.back().first;
      h = FHandlers.back().second;
    }
    try {
      h();
    } catch (...) {
    }
    {
      std::lock_guard lk(FCS);
      FCalling = 0;
    }
    FIdle.notify_all();
  }

  std::mutex FLifeCS;
  std::mutex FCS;
  std::condition_variable FIdle;
  std::vector<std::pair<unsigned long long, std::function<void()>>> FHandlers;  // FCS
  unsigned long long FLastId = 0;                                                // FCS
  unsigned long long FCalling = 0;                                               // FCS
  // FLifeCS (and the watcher, which only reads the descriptors while it runs).
  int FSignalPipe[2] = {-1, -1};
  int FQuitPipe[2] = {-1, -1};
  std::thread FWatcher;
  struct sigaction FPreviousInt {};
  struct sigaction FPreviousTerm {};
};

TStopRegistry& StopRegistry() {
  static TStopRegistry registry;
  return registry;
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

StopRequestHandler::StopRequestHandler(std::function<void()> AHandler)
    : FId(StopRegistry().Add(std::move(AHandler))) {}

StopRequestHandler::~StopRequestHandler() { StopRegistry().Remove(FId); }

int RunAsService(const std::string& /*AName*/, const ServiceHandlers& AHandlers, std::string& AError) {
  // systemd runs the program in the foreground and stops it with SIGTERM.
  const StopRequestHandler stop(AHandlers.Stop);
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
