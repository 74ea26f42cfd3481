// Test fixture: runs a real prism-sim process on a free loopback port and stops it again.
// Header-only and free of project code, so any test folder can use it:
//
//   target_include_directories(my_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
//   target_compile_definitions(my_test PRIVATE TAVRIO_PRISM_SIM_EXE="$<TARGET_FILE:prism-sim>")
//   add_dependencies(my_test prism-sim)
//
//   #include "prism-sim/PrismSimProcess.h"
//   tavrio::test::TPrismSimProcess sim({"--items", "1001"});        // generated data
//   tavrio::test::TPrismSimProcess sim2({}, R"({"stores":[...]})");  // a fixture
//   ... http://127.0.0.1:<sim.Port()>/v1/rest/ ...; sim.RequestLines()
//
// Every instance has its own temporary folder (request log, fixture file), removed at the end.
// The simulator runs with --exit-with-stdin, so it ends with the test process even when the
// test crashes.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tavrio::test {

class TPrismSimProcess {
 public:
#ifdef TAVRIO_PRISM_SIM_EXE
  static std::string DefaultExe() { return TAVRIO_PRISM_SIM_EXE; }
#else
  static std::string DefaultExe() {
    const char* exe = std::getenv("TAVRIO_PRISM_SIM_EXE");
    return exe ? exe : "prism-sim";
  }
#endif

  // Starts prism-sim with --port 0, a request log in its temporary folder and 'args';
  // a non-empty 'fixtureJson' is written to fixture.json there and passed as --fixture.
  // Returns once it listens; raises std::runtime_error when it does not come up.
  explicit TPrismSimProcess(std::vector<std::string> args = {}, const std::string& fixtureJson = {},
                            const std::string& exe = DefaultExe()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "prism-sim-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("prism-sim fixture: cannot create a temporary folder");
    FDir = pattern;
    FLogPath = FDir + "/requests.log";
    try {
      if (!fixtureJson.empty()) {
        const std::string path = FDir + "/fixture.json";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << fixtureJson;
        out.close();
        if (!out) throw std::runtime_error("prism-sim fixture: cannot write " + path);
        args.insert(args.end(), {"--fixture", path});
      }
      Start(exe, args);
    } catch (...) {
      Cleanup();
      throw;
    }
  }

  ~TPrismSimProcess() {
    Stop();
    Cleanup();
  }
  TPrismSimProcess(const TPrismSimProcess&) = delete;
  TPrismSimProcess& operator=(const TPrismSimProcess&) = delete;

  int Port() const { return FPort; }
  std::string Host() const { return "127.0.0.1"; }
  std::string RestUrl() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/v1/rest/"; }
  const std::string& TempDir() const { return FDir; }
  const std::string& RequestLogPath() const { return FLogPath; }

  // The request log file's text, and its lines.
  std::string ReadRequestLog() const {
    std::ifstream in(FLogPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> RequestLines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadRequestLog());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // SIGTERM, then waits (SIGKILL after 10 s). Returns the exit status, or -1 when it did not
  // exit normally. Safe to call twice.
  int Stop() {
    if (FPid <= 0) return FExitStatus;
    kill(FPid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(FPid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(FPid, SIGKILL);
        waitpid(FPid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FPid = -1;
    FExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    CloseFds();
    return FExitStatus;
  }

 private:
  void Start(const std::string& exe, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {exe, "--port", "0", "--request-log", FLogPath, "--exit-with-stdin"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("prism-sim fixture: pipe failed");
    if (pipe2(in, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      throw std::runtime_error("prism-sim fixture: pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    const int rc = posix_spawn(&FPid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    FOut = out[0];
    FIn = in[1];
    if (rc != 0) {
      FPid = -1;
      CloseFds();
      throw std::runtime_error("prism-sim fixture: cannot start " + exe);
    }

    // Read "LISTENING <port>".
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{FOut, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        Stop();
        throw std::runtime_error("prism-sim fixture: no LISTENING line from " + exe);
      }
      char buf[128];
      const ssize_t n = read(FOut, buf, sizeof buf);
      if (n <= 0) {
        const int status = Stop();
        throw std::runtime_error("prism-sim fixture: " + exe + " ended before listening (exit status " +
                                 std::to_string(status) + ")");
      }
      line.append(buf, static_cast<size_t>(n));
    }
    if (line.rfind("LISTENING ", 0) != 0) {
      Stop();
      throw std::runtime_error("prism-sim fixture: unexpected first line: " + line);
    }
    FPort = std::atoi(line.c_str() + 10);
  }

  void CloseFds() {
    if (FOut >= 0) close(FOut);
    if (FIn >= 0) close(FIn);
    FOut = FIn = -1;
  }

  void Cleanup() {
    std::error_code ec;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, ec);
  }

  std::string FDir;
  std::string FLogPath;
  pid_t FPid = -1;
  int FOut = -1;
  int FIn = -1;
  int FPort = 0;
  int FExitStatus = -1;
};

}  // namespace tavrio::test
