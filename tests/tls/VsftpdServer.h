// vsftpd on a free loopback port as the FTPS server of the tests: explicit TLS required on
// the control and the data connections, and the data connections must resume the control
// connection's TLS session (vsftpd's default, as FileZilla Server's). It logs in a
// throw-away system user with a random password, whose login folder is the test's folder;
// creating the user needs root, so without it Available() is false and the tests skip.
// POSIX.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "../transfer/SshdServer.h"
#include "ChildProcess.h"

namespace tavrio::test {

class VsftpdServer {
 public:
  static constexpr const char* Program = "/usr/sbin/vsftpd";

  // Why the server cannot run here; empty when it can.
  static std::string SkipReason() {
    if (geteuid() != 0) return "the FTPS tests create a throw-away system user for vsftpd and need root";
    if (::access(Program, X_OK) != 0) return std::string(Program) + " is not installed";
    return {};
  }

  // Serves AFolder (made the user's) with the certificate ACertPem / AKeyPem.
  VsftpdServer(const std::string& AFolder, const std::string& ACertPem, const std::string& AKeyPem)
      : FDir("vsftpd"), FFolder(AFolder) {
    if (const std::string why = SkipReason(); !why.empty()) throw std::runtime_error(why);
    FUser = "tvftps" + RandomHex(8);
    FPassword = RandomHex(20);
    if (RunUserTool({"/usr/sbin/useradd", "-M", "-d", AFolder, "-s", "/bin/sh", FUser}) != 0)
      throw std::runtime_error("useradd failed for " + FUser);
    FUserCreated = true;
    try {
      if (RunUserTool({"/usr/sbin/chpasswd"}, FUser + ":" + FPassword + "\n") != 0)
        throw std::runtime_error("chpasswd failed for " + FUser);
      MakeReachable(AFolder);
      Chown(AFolder);
      Start(ACertPem, AKeyPem);
    } catch (...) {
      Stop();
      RunUserTool({"/usr/sbin/userdel", "-f", FUser});
      throw;
    }
  }
  ~VsftpdServer() {
    Stop();
    if (FUserCreated) RunUserTool({"/usr/sbin/userdel", "-f", FUser});
  }
  VsftpdServer(const VsftpdServer&) = delete;
  VsftpdServer& operator=(const VsftpdServer&) = delete;

  int Port() const { return FPort; }
  const std::string& User() const { return FUser; }
  const std::string& Password() const { return FPassword; }
  std::string Log() const { return ReadWholeFile(FDir / "vsftpd.log"); }
  // Files a test puts into the folder must be the user's for the server to replace them.
  void Chown(const std::string& APath) const { RunProgram({"/bin/chown", "-R", FUser + ":", APath}); }

 private:
  // The user must be able to pass through every folder above its own (test folders are
  // made owner-only): search rights only, nothing is listed.
  static void MakeReachable(const std::string& AFolder) {
    for (auto p = std::filesystem::path(AFolder).parent_path(); p.has_relative_path(); p = p.parent_path()) {
      struct stat st {};
      if (::stat(p.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH)) ::chmod(p.c_str(), (st.st_mode & 07777) | S_IXOTH);
    }
  }

  void Start(const std::string& ACertPem, const std::string& AKeyPem) {
    std::filesystem::create_directories(FDir / "empty");
    ::chmod((FDir / "empty").c_str(), 0755);
    FPort = UnusedLoopbackPort();
    const std::string cfg = FDir / "vsftpd.conf";
    std::ofstream(cfg) << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                       << "listen_port=" << FPort << "\n"
                       << "background=NO\n"
                       << "anonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
                       << "local_root=" << FFolder << "\n"
                       << "pam_service_name=vsftpd\n"
                       << "secure_chroot_dir=" << (FDir / "empty") << "\n"
                       // Containers may refuse the namespaces and the seccomp filter.
                       << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
                       << "ssl_enable=YES\nforce_local_logins_ssl=YES\nforce_local_data_ssl=YES\n"
                       << "require_ssl_reuse=YES\nssl_ciphers=HIGH\n"
                       << "rsa_cert_file=" << ACertPem << "\n"
                       << "rsa_private_key_file=" << AKeyPem << "\n"
                       << "vsftpd_log_file=" << (FDir / "vsftpd.log") << "\nlog_ftp_protocol=YES\n"
                       << "xferlog_enable=YES\n";
    FProcess = std::make_unique<ChildProcess>();
    FProcess->Start({Program, cfg}, {}, FDir / "vsftpd.err");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Listening()) {
      if (std::chrono::steady_clock::now() > until || FProcess->Wait(std::chrono::milliseconds(0)) != -1)
        throw std::runtime_error("vsftpd did not start: " + ReadWholeFile(FDir / "vsftpd.err"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  bool Listening() const {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(FPort));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
  }

  // The per-connection processes go with the listener.
  void Stop() {
    if (!FProcess) return;
    for (pid_t p : Descendants(FProcess->Pid())) ::kill(p, SIGKILL);
    FProcess->Stop();
    FProcess.reset();
  }

  TempFolder FDir;
  std::string FFolder, FUser, FPassword;
  bool FUserCreated = false;
  int FPort = 0;
  std::unique_ptr<ChildProcess> FProcess;
};

}  // namespace tavrio::test
