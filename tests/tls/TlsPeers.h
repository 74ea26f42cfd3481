// Throw-away certificates and the TLS peers of the tests on loopback: vsftpd as the FTPS
// server and an aiosmtpd SMTP server (STARTTLS or implicit TLS, with a login).
#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "VsftpdServer.h"

namespace tavrio::test {

// ca.pem and the server certificates valid, expired, othername, selfsigned (.pem, .key),
// made once per process.
class TestCerts {
 public:
  static const TestCerts& Get() {
    static TestCerts certs;
    return certs;
  }
  std::string Pem(const std::string& AKind) const { return FDir + "/" + AKind + ".pem"; }
  std::string Key(const std::string& AKind) const { return FDir + "/" + AKind + ".key"; }
  std::string CA() const { return Pem("ca"); }
  ~TestCerts() {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

 private:
  // Under /tmp itself: tests point TMPDIR at folders of their own that end with them,
  // and the certificates serve the whole process.
  TestCerts() {
    std::string tmpl = "/tmp/tavrio-certs-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    FDir = tmpl;
    ChildProcess p;
    p.Start({"/usr/bin/python3", TAVRIO_TLS_TEST_DIR "/make_test_certs.py", "--dir", FDir});
    if (!p.WaitForLine("CERTS READY", std::chrono::seconds(30)))
      throw std::runtime_error("the test certificates were not made");
  }
  std::string FDir;
};

// vsftpd with explicit TLS and the certificate AKind, serving AFolder (see VsftpdServer.h).
inline std::unique_ptr<VsftpdServer> StartFtpsServer(const std::string& AFolder, const std::string& AKind) {
  const auto& certs = TestCerts::Get();
  return std::make_unique<VsftpdServer>(AFolder, certs.Pem(AKind), certs.Key(AKind));
}

// The SMTP test server writing what it accepts into AFolder (see smtp_test_server.py).
class SmtpServer {
 public:
  static constexpr const char* User = "mailer";
  static constexpr const char* Password = "mail-Secret-77";
  SmtpServer(const std::string& AFolder, const std::string& AKind, const std::vector<std::string>& AExtraArgs = {}) {
    const auto& certs = TestCerts::Get();
    std::vector<std::string> args = {"/usr/bin/python3", TAVRIO_TLS_TEST_DIR "/smtp_test_server.py",
                                     "--dir", AFolder, "--cert", certs.Pem(AKind), "--key", certs.Key(AKind),
                                     "--user", User, "--password", Password};
    args.insert(args.end(), AExtraArgs.begin(), AExtraArgs.end());
    FProcess.Start(args);
    const auto port = FProcess.WaitForLine("LISTENING ", std::chrono::seconds(30));
    if (!port) throw std::runtime_error("the SMTP test server did not start");
    FPort = std::stoi(*port);
  }
  int Port() const { return FPort; }

 private:
  ChildProcess FProcess;
  int FPort = 0;
};

// The files of a folder and their content.
inline std::map<std::string, std::string> FolderFiles(const std::string& ADir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(ADir))
    files[e.path().filename().string()] = ReadWholeFile(e.path().string());
  return files;
}

}  // namespace tavrio::test
