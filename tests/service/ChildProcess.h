// A child process for the tests: started from an argument vector (no shell), its standard
// output collected line by line, its standard error kept in a file, stopped on
// destruction. Header-only; POSIX.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves the declaration of environ to the program; Start copies the test's own environment
// from it.
extern char** environ;

namespace tavrio::test {

// One child per instance: Start spawns it together with a reader thread, and Wait or Stop reaps it
// and joins that thread. While FPid is above 0, the child has not been reaped yet.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Copying is deleted because the reader thread holds this, so the object must stay where it is
  // while that thread runs.
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Stop(); }

  // AEnv: variables set (or replaced) in the child's environment. AStdin: when true the
  // child's standard input is a pipe that WriteStdin feeds.
  void Start(const std::vector<std::string>& AArgs, const std::map<std::string, std::string>& AEnv = {},
             const std::string& AStderrFile = "/dev/null", bool AStdin = false) {
    // O_CLOEXEC keeps the parent's pipe ends out of the child, while the dup2 action still gives
    // the child descriptor 1 without that flag.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int in[2] = {-1, -1};
    if (AStdin && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // Standard error is appended, so several runs into the same file add up; the default /dev/null
    // discards it.
    posix_spawn_file_actions_addopen(&fa, 2, AStderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (AStdin)
      posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    else
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so Stop reaches anything the child starts.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's process group ID equal to its PID, which is why Stop can signal
    // -FPid.
    posix_spawnattr_setpgroup(&attr, 0);

    // The parent's variables go into a map and AEnv overrides them by name, so each name appears
    // once, sorted; entries without '=' are dropped.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string s(*e);
      const size_t eq = s.find('=');
      if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
    }
    for (const auto& [k, v] : AEnv) env[k] = v;
    // envs and args own the text that envp and argv point into, so they must outlive posix_spawn.
    std::vector<std::string> envs;
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = AArgs;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    // posix_spawn does no PATH search, so argv[0] must be a path; it returns the error number
    // instead of setting errno.
    const int rc = posix_spawn(&FPid, argv[0], &fa, &attr, argv.data(), envp.data());
    // The parent's copy of the write end is closed next, so the reader sees end of file once the
    // child side closes it.
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    if (AStdin) {
      ::close(in[0]);
      FStdin = in[1];
    }
    if (rc != 0) {
      ::close(out[0]);
      FPid = -1;
      throw std::runtime_error("cannot start " + AArgs[0] + ": " + std::strerror(rc));
    }
    FOut = out[0];
    FReader = std::thread([this] { ReadLoop(); });
  }

  pid_t Pid() const { return FPid; }

  void WriteStdin(const std::string& AText) {
    if (FStdin >= 0) (void)!::write(FStdin, AText.data(), AText.size());
  }
  void CloseStdin() {
    // Closing gives the child end of file; setting -1 afterwards makes repeat calls do nothing.
    if (FStdin >= 0) ::close(FStdin);
    FStdin = -1;
  }

  // Waits for a line beginning with APrefix; returns the rest of it.
  std::optional<std::string> WaitForLine(const std::string& APrefix, std::chrono::milliseconds ATimeout) {
    std::unique_lock lock(FMutex);
    std::optional<std::string> found;
    // The predicate scans every line read so far, so a line that arrived before the call still
    // counts and the first match wins; it also stops at end of file. Example: "LISTENING 40123"
    // with prefix "LISTENING " yields "40123", while a timeout or end of file without a match
    // yields nullopt.
    FCond.wait_for(lock, ATimeout, [&] {
      for (const auto& l : FLines)
        if (l.rfind(APrefix, 0) == 0) {
          found = l.substr(APrefix.size());
          return true;
        }
      return FEof;
    });
    return found;
  }

  // Exit status once the child ended (-1 when it was killed or the wait timed out).
  int Wait(std::chrono::milliseconds ATimeout) {
    if (FPid <= 0) return FStatus;
    const auto until = std::chrono::steady_clock::now() + ATimeout;
    for (;;) {
      int st = 0;
      // Polled every 20 ms; on timeout -1 is returned with FPid left set, so Stop can still kill
      // the child.
      const pid_t r = ::waitpid(FPid, &st, WNOHANG);
      if (r == FPid) {
        FPid = -1;
        FStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        // Joining here means that Output called after Wait holds every line.
        JoinReader();
        return FStatus;
      }
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void Signal(int ASig) {
    // Only the child itself is signalled, not its process group as in Stop.
    if (FPid > 0) ::kill(FPid, ASig);
  }

  void Stop() {
    if (FPid > 0) {
      ::kill(-FPid, SIGTERM);
      // Wait gives -1 both on timeout and after death by a signal; only FPid still being above 0
      // marks the timeout, and then the group gets SIGKILL followed by a blocking waitpid.
      if (Wait(std::chrono::seconds(5)) == -1 && FPid > 0) {
        ::kill(-FPid, SIGKILL);
        int st = 0;
        ::waitpid(FPid, &st, 0);
        FPid = -1;
      }
    }
    CloseStdin();
    JoinReader();
  }

  std::string Output() {
    std::lock_guard lock(FMutex);
    std::string s;
    // Lines are rejoined with \n, so \r\n endings come back as \n and an unterminated last line
    // gains one.
    for (const auto& l : FLines) s += l + "\n";
    return s;
  }

 private:
  // Chunks of up to 4096 bytes are split at \n, and each complete line is published under the
  // mutex with a notify. Example: reads of "LIST" and then "ENING 5\r\nx" publish "LISTENING 5"
  // after the second read and keep "x" pending.
  void ReadLoop() {
    std::string partial;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(FOut, buf, sizeof buf);
      if (n <= 0) break;
      partial.append(buf, static_cast<size_t>(n));
      size_t p;
      while ((p = partial.find('\n')) != std::string::npos) {
        std::string line = partial.substr(0, p);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        partial.erase(0, p + 1);
        std::lock_guard lock(FMutex);
        FLines.push_back(std::move(line));
        FCond.notify_all();
      }
    }
    std::lock_guard lock(FMutex);
    // Bytes left without a newline become the last line, and FEof lets WaitForLine stop waiting.
    if (!partial.empty()) FLines.push_back(partial);
    FEof = true;
    FCond.notify_all();
  }
  void JoinReader() {
    // The reader is joined before FOut is closed, so it never reads a closed descriptor; a second
    // call does nothing.
    if (FReader.joinable()) FReader.join();
    if (FOut >= 0) ::close(FOut);
    FOut = -1;
  }

  pid_t FPid = -1;
  int FStatus = -1;
  int FOut = -1;
  int FStdin = -1;
  std::thread FReader;
  std::mutex FMutex;
  std::condition_variable FCond;
  std::vector<std::string> FLines;
  bool FEof = false;
};

// A unique empty folder below the system's temp folder, removed on destruction.
class TempFolder {
 public:
  explicit TempFolder(const std::string& ATag) {
    std::string tmpl = (std::filesystem::temp_directory_path() / ("tavrio-" + ATag + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    FPath = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  const std::string& Path() const { return FPath; }
  // Joins with "/" and returns a string, so Root / "stderr.txt" can go straight to APIs taking
  // std::string.
  std::string operator/(const std::string& ARel) const { return FPath + "/" + ARel; }

 private:
  std::string FPath;
};

// A loopback port nobody listens on right now (for "server down" cases).
inline int UnusedLoopbackPort() {
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back; once the
  // socket closes, nothing listens on it.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// The test FTP server (pyftpdlib) on a free loopback port, serving AFolder.
class FtpServer {
 public:
  // AExtraArgs: further options of the server script (--perm, --rename-keeps-target).
  FtpServer(const std::string& AFolder, const std::string& AUser, const std::string& APassword,
            int ADropAfter = -1, const std::vector<std::string>& AExtraArgs = {}) {
    std::vector<std::string> args = {"/usr/bin/python3", TAVRIO_FTP_TEST_SERVER, "--dir", AFolder,
                                     "--user", AUser, "--password", APassword};
    if (ADropAfter >= 0) {
      args.push_back("--drop-after");
      args.push_back(std::to_string(ADropAfter));
    }
    args.insert(args.end(), AExtraArgs.begin(), AExtraArgs.end());
    FProcess.Start(args);
    // The server script announces its port after "LISTENING "; it is given up to 20 s to do so.
    const auto port = FProcess.WaitForLine("LISTENING ", std::chrono::seconds(20));
    if (!port) throw std::runtime_error("the FTP test server did not start");
    FPort = std::stoi(*port);
  }
  int Port() const { return FPort; }

 private:
  ChildProcess FProcess;
  int FPort = 0;
};

inline std::string ReadWholeFile(const std::string& APath) {
  // Binary mode keeps \r\n; a file that cannot be opened gives an empty string.
  std::ifstream f(APath, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace tavrio::test
