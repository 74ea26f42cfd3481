// A real OpenSSH sshd for the SFTP tests: a throw-away configuration, host keys made with
// ssh-keygen and a test user with a password, all in a private temp folder, on a free
// loopback port. Creating the user needs root; without it Available() is false and the
// tests skip. POSIX.
#pragma once
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace tavrio::test {

inline std::string RandomHex(size_t ALen) {
  static const char* digits = "0123456789abcdef";
  std::random_device rd;
  std::string s;
  for (size_t i = 0; i < ALen; ++i) s += digits[rd() % 16];
  return s;
}

// Runs a program to its end; returns its exit status (stdout kept in AOutput).
inline int RunProgram(const std::vector<std::string>& AArgs, const std::string& AStdin = {},
                      std::string* AOutput = nullptr) {
  ChildProcess p;
  p.Start(AArgs, {}, "/dev/null", !AStdin.empty());
  if (!AStdin.empty()) {
    p.WriteStdin(AStdin);
    p.CloseStdin();
  }
  int rc = p.Wait(std::chrono::seconds(30));
  if (AOutput) *AOutput = p.Output();
  return rc;
}

// Tools that edit /etc/passwd give up while another one holds its lock (tests run in
// parallel); try again for a while.
inline int RunUserTool(const std::vector<std::string>& AArgs, const std::string& AStdin = {}) {
  int rc = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    rc = RunProgram(AArgs, AStdin);
    if (rc == 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + attempt * 10));
  }
  return rc;
}

// Every process below APid (sshd's per-connection monitors and their children).
inline std::vector<pid_t> Descendants(pid_t APid) {
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      pid_t pid = static_cast<pid_t>(atoi(e->d_name));
      if (pid <= 0) continue;
      std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
      std::string stat;
      std::getline(f, stat);
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      all.emplace_back(pid, ppid);
    }
    closedir(d);
  }
  std::set<pid_t> found{APid};
  bool grew = true;
  while (grew) {
    grew = false;
    for (auto [pid, ppid] : all)
      if (found.count(ppid) && !found.count(pid)) {
        found.insert(pid);
        grew = true;
      }
  }
  found.erase(APid);
  return {found.begin(), found.end()};
}

class SshdServer {
 public:
  SshdServer() : FDir("sftp") {
    if (geteuid() != 0) {
      FSkipReason = "the SFTP tests create a throw-away system user for sshd and need root";
      return;
    }
    try {
      MakeKeys();
      Setup();
    } catch (...) {
      Stop();
      if (FUserCreated) RunUserTool({"/usr/sbin/userdel", "-f", FUser});
      throw;
    }
  }

  void MakeKeys() {
    ::mkdir("/run/sshd", 0755);
    ::chmod(FDir.Path().c_str(), 0755);
    for (const char* type : {"ed25519", "ecdsa"}) {
      std::string key = FDir / (std::string("hostkey_") + type);
      if (RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", "", "-C", "tavrio-test", "-f", key}) != 0)
        throw std::runtime_error(std::string("ssh-keygen failed for ") + type);
    }
    // A second ed25519 key: the same type, another key.
    if (RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "tavrio-test", "-f",
                    FDir / "hostkey_ed25519_other"}) != 0)
      throw std::runtime_error("ssh-keygen failed");
  }

  void Setup() {
    FUser = "tvsftp" + RandomHex(8);
    FPassword = RandomHex(20);
    FHome = FDir / "home";
    if (RunUserTool({"/usr/sbin/useradd", "-m", "-d", FHome, "-s", "/bin/sh", FUser}) != 0)
      throw std::runtime_error("useradd failed for " + FUser);
    FUserCreated = true;
    if (RunUserTool({"/usr/sbin/chpasswd"}, FUser + ":" + FPassword + "\n") != 0)
      throw std::runtime_error("chpasswd failed for " + FUser);
    FPort = UnusedLoopbackPort();
    Start("hostkey_ed25519");
  }

  ~SshdServer() {
    Stop();
    if (FUserCreated) RunUserTool({"/usr/sbin/userdel", "-f", FUser});
  }

  // Options of the SFTP server for the next Start, for example "-P rename" to refuse
  // renames or "-P write" to refuse writes.
  std::string SftpServerFlags;

  bool Available() const { return FSkipReason.empty(); }
  const std::string& SkipReason() const { return FSkipReason; }

  // (Re)starts sshd on the same port with the host key file AKeyName of the temp folder.
  void Start(const std::string& AKeyName) {
    Stop();
    FKeyName = AKeyName;
    std::string cfg = FDir / "sshd_config";
    std::ofstream(cfg) << "ListenAddress 127.0.0.1\n"
                       << "HostKey " << (FDir / AKeyName) << "\n"
                       << "PidFile " << (FDir / "sshd.pid") << "\n"
                       << "UsePAM no\n"
                       << "PasswordAuthentication yes\n"
                       << "KbdInteractiveAuthentication no\n"
                       << "PubkeyAuthentication no\n"
                       << "AuthorizedKeysFile none\n"
                       << "PermitRootLogin no\n"
                       << "AllowUsers " << FUser << "\n"
                       << "StrictModes no\n"
                       << "Subsystem sftp internal-sftp " << SftpServerFlags << "\n"
                       << "LogLevel VERBOSE\n";
    FLog = FDir / "sshd.log";
    std::ofstream(FLog, std::ios::trunc).close();
    FProcess = std::make_unique<ChildProcess>();
    FProcess->Start({"/usr/sbin/sshd", "-D", "-e", "-f", cfg, "-p", std::to_string(FPort)}, {}, FLog);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadWholeFile(FLog).find("Server listening on") == std::string::npos) {
      if (std::chrono::steady_clock::now() > until || FProcess->Wait(std::chrono::milliseconds(0)) != -1)
        throw std::runtime_error("sshd did not start: " + ReadWholeFile(FLog));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void Stop() {
    if (FProcess) FProcess->Stop();
    FProcess.reset();
  }

  // Ends every connection the server is serving (a server that goes away mid-transfer).
  void KillSessions() {
    if (!FProcess) return;
    for (pid_t p : Descendants(FProcess->Pid())) ::kill(p, SIGKILL);
  }

  // OpenSSH's own SHA256 fingerprint of a host key file, "SHA256:...".
  std::string Fingerprint(const std::string& AKeyName) const {
    std::string out;
    RunProgram({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", FDir / (AKeyName + ".pub")}, {}, &out);
    auto p = out.find("SHA256:");
    if (p == std::string::npos) throw std::runtime_error("ssh-keygen -l gave no fingerprint: " + out);
    return out.substr(p, out.find(' ', p) - p);
  }

  // Makes a folder or file below the user's home owned by the user.
  void Chown(const std::string& APath) const { RunProgram({"/bin/chown", "-R", FUser + ":", APath}); }

  int Port() const { return FPort; }
  const std::string& User() const { return FUser; }
  const std::string& Password() const { return FPassword; }
  const std::string& Home() const { return FHome; }
  std::string Log() const { return ReadWholeFile(FLog); }

 private:
  TempFolder FDir;
  std::string FSkipReason;
  std::string FUser, FPassword, FHome, FKeyName, FLog;
  bool FUserCreated = false;
  int FPort = 0;
  std::unique_ptr<ChildProcess> FProcess;
};

}  // namespace tavrio::test
