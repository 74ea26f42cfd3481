// TavrioPrismService.exe under wine against the Linux peers on loopback (prism-sim,
// pyftpdlib, OpenSSH sshd, vsftpd, aiosmtpd, a support server), next to the Linux program on the same simulator data: the same
// uploaded bytes, the same exit status and log lines for the faults, the settings file and
// batch folder in the Windows data folder, and the program as a real Windows service
// (install, start through the service manager, a run-immediately request, stop, uninstall).
//
// ./run windows sets TAVRIO_WINDOWS_SERVICE_EXE (the .exe) and WINEPREFIX (a throw-away
// prefix); TAVRIO_WINE names the wine program (default "wine").
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "ChildProcess.h"
#include "SshdServer.h"
#include "SupportServer.h"
#include "TlsPeers.h"
#include "prism-sim/PrismSimProcess.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "transfer/uKwTLS.h"

namespace tavrio::test {
namespace {

using namespace std::chrono_literals;

std::string EnvOr(const char* AName, const std::string& ADefault = {}) {
  const char* v = std::getenv(AName);
  return v && *v ? v : ADefault;
}

// AName as found on PATH (the child is started without a shell).
std::string OnPath(const std::string& AName) {
  if (AName.find('/') != std::string::npos) return AName;
  std::istringstream dirs(EnvOr("PATH", "/usr/bin:/bin"));
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + AName).c_str(), X_OK) == 0) return dir + "/" + AName;
  return AName;
}

// A Linux path as the Windows side sees it (wine maps / to drive Z:).
std::string WinPath(const std::string& AUnix) {
  std::string p = "Z:" + AUnix;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// The log lines holding AText, without their time: "| TYPE |AREA| message" up to AText.
std::vector<std::string> LogLinesWith(const std::string& ALog, const std::string& AText) {
  std::vector<std::string> found;
  std::istringstream in(ALog);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t at = line.find(AText);
    if (at == std::string::npos) continue;
    // "time | TYPE |area| message": from the bar after the time on.
    const size_t bar = line.find('|');
    const size_t start = bar != std::string::npos && bar < at ? bar : at;
    found.push_back(line.substr(start, at + AText.size() - start));
  }
  return found;
}

std::string LogsOf(const std::string& AFolder) {
  std::string all;
  std::error_code ec;
  if (!std::filesystem::is_directory(AFolder, ec)) return all;
  for (auto& e : std::filesystem::directory_iterator(AFolder)) all += ReadWholeFile(e.path().string());
  return all;
}

// One side of a comparison: the Windows program under wine or the Linux one, each with its
// own data folder.
struct Side {
  std::string Name;
  std::vector<std::string> Command;  // program (and wine before it)
  std::string Data;                  // the data folder, as a Linux path
  std::map<std::string, std::string> Env;

  std::string DataPath(const std::string& ARel) const { return Data + "/" + ARel; }
  std::string Log() const { return LogsOf(DataPath("Logs")); }
  std::string PlainSettings() const { return ScrambleConfigBytes(ReadWholeFile(DataPath("TavrioPrism.cfg"))); }

  int Run(const std::vector<std::string>& AArgs, std::string* AOut = nullptr, const std::string& AErrFile = "/dev/null",
          std::chrono::seconds ALimit = 180s) const {
    ChildProcess p;
    std::vector<std::string> a = Command;
    a.insert(a.end(), AArgs.begin(), AArgs.end());
    p.Start(a, Env, AErrFile);
    const int rc = p.Wait(ALimit);
    if (AOut) *AOut = p.Output();
    return rc;
  }
};

class WineService : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string exe = EnvOr("TAVRIO_WINDOWS_SERVICE_EXE"), prefix = EnvOr("WINEPREFIX");
    ASSERT_FALSE(exe.empty()) << "TAVRIO_WINDOWS_SERVICE_EXE names the cross-built TavrioPrismService.exe";
    ASSERT_FALSE(prefix.empty()) << "WINEPREFIX names the throw-away wine prefix";
    ASSERT_TRUE(std::filesystem::exists(exe)) << exe;
    Wine = OnPath(EnvOr("TAVRIO_WINE", "wine"));
    std::ofstream(Root / "deploy.ini") << "installationid=TEST\n";

    // Under wine the data folder is C:\ProgramData\... inside the prefix, whatever the Unix
    // environment says.
    Win.Name = "Windows";
    ExePath = exe;
    Win.Command = {Wine, exe};
    Win.Data = prefix + "/drive_c/ProgramData/OrvexSoftware/TavrioPrism";
    Win.Env = {{"TAVRIO_DEPLOY_FILE", WinPath(Root / "deploy.ini")}};
    std::filesystem::remove_all(Win.Data);

    Lin.Name = "Linux";
    Lin.Command = {TAVRIO_SERVICE_EXE};
    Lin.Data = Root / "programdata/OrvexSoftware/TavrioPrism";
    std::filesystem::create_directories(Root / "programdata");
    Lin.Env = {{"PROGRAMDATA", Root / "programdata"},
               {"TAVRIO_DEPLOY_FILE", Root / "deploy.ini"},
               {"TAVRIO_REGISTRY_FILE", Root / "registry.ini"}};
  }

  void WriteConfig(const Side& ASide, std::vector<std::string> APairs) {
    APairs.insert(APairs.begin(), "writeconfig");
    std::string out;
    ASSERT_EQ(ASide.Run(APairs, &out, Root / "writeconfig.err"), 0)
        << ASide.Name << ": " << out << ReadWholeFile(Root / "writeconfig.err");
  }

  std::vector<std::string> BaseConfig(int APrismPort, const std::string& AUploadHost) {
    return {"clientids=1.1=K1", "scanscheduling=0", "scaninterval=3600000", "prismhostname=127.0.0.1",
            "prismportnum=" + std::to_string(APrismPort), "prismusername=sysadmin", "prismpassword=sysadmin",
            "workstationname=TavrioTest", "ftphost=" + AUploadHost, "ftpusername=user", "ftppassword=pw",
            "upcpadlength=12", "loglevel=9"};
  }

  // The batch file the program kept in its batch folder (archived or not).
  static std::string KeptBatch(const Side& ASide, const std::string& AClient) {
    std::string kept;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(ASide.DataPath("Batch"), ec)) {
      const std::string name = e.path().filename().string();
      if (name == AClient + ".csv" || name.rfind(AClient + "-", 0) == 0) kept = ReadWholeFile(e.path().string());
    }
    return kept;
  }

  // A wine program of the prefix (sc, cmd ...); its exit status.
  int WineTool(const std::vector<std::string>& AArgs, std::string* AOut = nullptr) {
    ChildProcess p;
    std::vector<std::string> a = {Wine};
    a.insert(a.end(), AArgs.begin(), AArgs.end());
    p.Start(a, {}, Root / "winetool.err");
    const int rc = p.Wait(60s);
    if (AOut) *AOut = p.Output();
    return rc;
  }

  // Polls AProbe every 200 ms until it holds or ALimit passes.
  template <class F>
  static bool WaitFor(F AProbe, std::chrono::seconds ALimit) {
    const auto until = std::chrono::steady_clock::now() + ALimit;
    while (std::chrono::steady_clock::now() < until) {
      if (AProbe()) return true;
      std::this_thread::sleep_for(200ms);
    }
    return AProbe();
  }

  TempFolder Root{"wine"};
  std::string Wine, ExePath;
  Side Win, Lin;
};

TEST_F(WineService, OnceOverFtpUploadsTheSameBytesAsTheLinuxProgram) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "2", "--items", "1500"});
  std::map<std::string, std::string> uploaded, summary;
  for (Side* side : {&Win, &Lin}) {
    SCOPED_TRACE(side->Name);
    const std::string inbox = Root / ("ftp-" + side->Name);
    std::filesystem::create_directories(inbox);
    FtpServer ftp(inbox, "user", "pw");
    WriteConfig(*side, BaseConfig(sim.Port(), "127.0.0.1:" + std::to_string(ftp.Port())));
    std::string out;
    ASSERT_EQ(side->Run({"once"}, &out, Root / "once.err"), 0) << out << side->Log();
    uploaded[side->Name] = ReadWholeFile(inbox + "/K1.csv");
    const size_t p = out.find("K1: OK processed=");
    ASSERT_NE(p, std::string::npos) << out;
    summary[side->Name] = out.substr(p, out.find('\n', p) - p);
    EXPECT_EQ(KeptBatch(*side, "K1"), uploaded[side->Name]) << "the batch folder keeps what went out";
  }
  ASSERT_FALSE(uploaded["Windows"].empty());
  EXPECT_EQ(uploaded["Windows"], uploaded["Linux"]);
  EXPECT_EQ(summary["Windows"], summary["Linux"]);
  EXPECT_NE(uploaded["Windows"].find("\r\n"), std::string::npos) << "batch lines end in CR LF";

  // The Windows log and settings file in C:\ProgramData inside the prefix.
  const std::string log = Win.Log();
  EXPECT_NE(log.find("Connected to Tavrio site."), std::string::npos) << log;
  EXPECT_NE(log.find("     ...put completed."), std::string::npos);
  EXPECT_EQ(log.find("prismpassword=sysadmin"), std::string::npos);
  EXPECT_EQ(log.find("ftppassword=pw"), std::string::npos);
  const std::string raw = ReadWholeFile(Win.DataPath("TavrioPrism.cfg"));
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(raw.find("clientids="), std::string::npos) << "the settings file is stored scrambled";
  const std::string plain = Win.PlainSettings();
  EXPECT_NE(plain.find("clientids=1.1=K1\r\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("lastsuccessfulupload="), std::string::npos);
}

// The Windows-1252 code page of the settings file, written by writeconfig from standard input.
TEST_F(WineService, SettingsFileIsWindows1252) {
  ChildProcess p;
  std::vector<std::string> a = Win.Command;
  a.insert(a.end(), {"writeconfig", "-"});
  p.Start(a, Win.Env, Root / "writeconfig.err", /*stdin*/ true);
  // The program reads standard input as UTF-8 text lines.
  p.WriteStdin("workstationname=Kass\xC3\xA9 Nord\nclientids=1.1=K1\n");
  p.CloseStdin();
  ASSERT_EQ(p.Wait(60s), 0) << p.Output() << ReadWholeFile(Root / "writeconfig.err");
  const std::string plain = Win.PlainSettings();
  EXPECT_NE(plain.find("workstationname=Kass\xE9 Nord\r\n"), std::string::npos) << plain;
}

TEST_F(WineService, OnceOverSftpRecordsTheHostKeyAndRefusesAChangedOne) {
  SshdServer server;
  if (!server.Available()) GTEST_SKIP() << "skipped: " << server.SkipReason();
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "300"});
  const std::string inbox = server.Home() + "/inbox";
  std::filesystem::create_directories(inbox);
  server.Chown(inbox);
  auto pairs = BaseConfig(sim.Port(), "127.0.0.1:" + std::to_string(server.Port()));
  pairs.insert(pairs.end(), {"ftpusername=" + server.User(), "ftppassword=" + server.Password(),
                             "ftpdirectory=" + inbox + "/", "usesftp=1", "useftptouploadfiles=1"});
  WriteConfig(Win, pairs);
  std::string out;
  ASSERT_EQ(Win.Run({"once"}, &out, Root / "once.err"), 0) << out << Win.Log();
  EXPECT_NE(out.find("file=K1.csv uploaded"), std::string::npos) << out;
  const std::string sent = ReadWholeFile(inbox + "/K1.csv");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(KeptBatch(Win, "K1"), sent);
  EXPECT_NE(Win.Log().find("trusting and recording its key"), std::string::npos) << Win.Log();
  EXPECT_EQ(Win.Log().find(server.Password()), std::string::npos);
  const std::string known = ReadWholeFile(Win.DataPath("sftp_known_hosts"));
  EXPECT_NE(known.find("[127.0.0.1]:" + std::to_string(server.Port())), std::string::npos) << known;

  // Another key on the same endpoint: refused, and the recorded key stays.
  server.Start("hostkey_ed25519_other");
  std::filesystem::remove(inbox + "/K1.csv");
  EXPECT_EQ(Win.Run({"once"}, &out, Root / "once.err"), 1) << out;
  EXPECT_NE(Win.Log().find("Host key verification failed"), std::string::npos) << Win.Log();
  EXPECT_FALSE(std::filesystem::exists(inbox + "/K1.csv"));
  EXPECT_EQ(ReadWholeFile(Win.DataPath("sftp_known_hosts")), known);
}

// The faults of the once run end on Windows as they do on Linux: the same exit status and
// the same log lines (type, area and message up to the reason, which names the system's
// own error text).
TEST_F(WineService, FaultsEndWithTheSameStatusAndLogLinesAsOnLinux) {
  struct Case {
    const char* name;
    enum { Up, Down, WrongPassword } ftp;
    bool prismDown;
    const char* logText;
  };
  const Case cases[] = {
      {"Prism down", Case::Up, true, "Database could not be properly accessed; skipping this run..."},
      {"FTP server down", Case::Down, false, "SendFTP while connecting to FTP server"},
      {"FTP refuses the login", Case::WrongPassword, false, "The batch file K1.csv was not uploaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "2", "--items", "300"});
    const int deadPort = UnusedLoopbackPort();
    std::map<std::string, int> status;
    std::map<std::string, std::vector<std::string>> lines;
    for (Side* side : {&Win, &Lin}) {
      SCOPED_TRACE(side->Name);
      std::filesystem::remove_all(side->Data);
      const std::string inbox = Root / ("ftp-" + side->Name);
      std::filesystem::remove_all(inbox);
      std::filesystem::create_directories(inbox);
      std::unique_ptr<FtpServer> ftp;
      int ftpPort = deadPort;
      if (c.ftp != Case::Down) {
        ftp = std::make_unique<FtpServer>(inbox, "user", c.ftp == Case::WrongPassword ? "other" : "pw");
        ftpPort = ftp->Port();
      }
      WriteConfig(*side, BaseConfig(c.prismDown ? deadPort : sim.Port(), "127.0.0.1:" + std::to_string(ftpPort)));
      std::string out;
      status[side->Name] = side->Run({"once"}, &out, Root / "once.err");
      lines[side->Name] = LogLinesWith(side->Log(), c.logText);
      EXPECT_FALSE(lines[side->Name].empty()) << side->Log();
      EXPECT_FALSE(std::filesystem::exists(inbox + "/K1.csv"));
    }
    EXPECT_EQ(status["Windows"], 1);
    EXPECT_EQ(status["Windows"], status["Linux"]);
    EXPECT_EQ(lines["Windows"], lines["Linux"]);
  }
}

// --- TLS: FTPS against vsftpd, e-mail through aiosmtpd, the notifier's HTTP ---------------

class WineServiceTls : public WineService {
 protected:
  void SetUp() override {
    if (const std::string why = VsftpdServer::SkipReason(); !why.empty()) GTEST_SKIP() << why;
    WineService::SetUp();
    std::filesystem::create_directories(Inbox);
  }
  // The deployment file of the Windows side: the test CA as tlscafile (or the Windows
  // certificate store when ATrustCA is false) and the support server.
  void Deploy(bool ATrustCA, int ASupportPort = 0) {
    std::ofstream f(Root / "deploy.ini", std::ios::trunc);
    f << "installationid=TEST\n";
    if (ATrustCA) f << "tlscafile=" << WinPath(TestCerts::Get().CA()) << "\n";
    if (ASupportPort > 0)
      f << "supporthost=127.0.0.1\nsupportport=" << ASupportPort << "\nsupportkey=" << kSupportKey
        << "\nsupportiv=" << kSupportIV << "\n";
  }
  std::vector<std::string> FtpsConfig(int APrismPort, const VsftpdServer& AServer) {
    auto pairs = BaseConfig(APrismPort, "127.0.0.1:" + std::to_string(AServer.Port()));
    pairs.insert(pairs.end(), {"ftpusername=" + AServer.User(), "ftppassword=" + AServer.Password(), "useftps=1",
                               "useftptouploadfiles=1"});
    return pairs;
  }
  static constexpr const char* kSupportKey = "K7#pQ2!vR9xZ4mW8";
  static constexpr const char* kSupportIV = "1F2E3D4C5B6A7988";
  std::string Inbox = Root / "ftps";
  std::string Mailbox = Root / "mailbox";
};

// vsftpd requires the data connection to resume the control connection's TLS session;
// the batch goes by FTPS and by e-mail (STARTTLS), both verified against a private CA, and
// support hears of the upload over HTTP.
TEST_F(WineServiceTls, OnceSendsByFtpsAndEmailWithAPrivateCaAndNotifiesSupport) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "2000"});
  auto ftps = StartFtpsServer(Inbox, "valid");
  std::filesystem::create_directories(Mailbox);
  SmtpServer smtp(Mailbox, "valid");
  TSupportServer support(kSupportKey, kSupportIV);
  support.Answer(support.Response("rsSuccess", "ok"));
  Deploy(true, support.Port());
  auto pairs = FtpsConfig(sim.Port(), *ftps);
  pairs.insert(pairs.end(), {"useemailtouploadfiles=1", "smtphost=127.0.0.1:" + std::to_string(smtp.Port()),
                             "smtpusername=" + std::string(SmtpServer::User),
                             "smtppassword=" + std::string(SmtpServer::Password), "smtpusetls=0",
                             "uploadfromaddr=store@retailer.example", "uploademailaddr=upload@listing.example",
                             "notifyonsuccessfulupload=1"});
  WriteConfig(Win, pairs);
  std::string out;
  ASSERT_EQ(Win.Run({"once"}, &out, Root / "once.err"), 0) << out << Win.Log() << ftps->Log();
  EXPECT_NE(out.find("file=K1.csv uploaded"), std::string::npos) << out;
  const std::string batch = KeptBatch(Win, "K1");
  ASSERT_FALSE(batch.empty());
  EXPECT_TRUE(ReadWholeFile(Inbox + "/K1.csv") == batch);
  EXPECT_TRUE(ReadWholeFile(Mailbox + "/msg-1-K1.csv") == batch) << Win.Log();
  int uploads = 0;
  for (const auto& e : support.Envelopes())
    if (e.Field("LogMessage").find("was uploaded") != std::string::npos) ++uploads;
  EXPECT_EQ(uploads, 1) << Win.Log();
  EXPECT_EQ(Win.Log().find(ftps->Password()), std::string::npos);
}

// A certificate that does not hold ends the connection before the login is sent; a pinned
// key stands for the certificate. Without tlscafile the Windows certificate store decides,
// and the tests' private CA is not in it.
TEST_F(WineServiceTls, FtpsRefusesBeforeTheLoginAndTakesAPinnedKey) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "300"});
  struct Case {
    const char* Kind;
    bool TrustCA;
    bool Pin;
    const char* Why;  // empty: uploaded
  };
  const Case cases[] = {
      {"selfsigned", true, false, "the server's certificate is self-signed"},
      {"valid", false, false, "not issued by a trusted authority"},
      {"selfsigned", true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Kind) + (c.TrustCA ? " with tlscafile" : " against the Windows store") +
                 (c.Pin ? ", pinned" : ""));
    std::filesystem::remove_all(Win.Data);
    std::filesystem::remove_all(Inbox);
    std::filesystem::create_directories(Inbox);
    auto ftps = StartFtpsServer(Inbox, c.Kind);
    Deploy(c.TrustCA);
    auto pairs = FtpsConfig(sim.Port(), *ftps);
    if (c.Pin)
      pairs.push_back("ftpspinnedkey=" + PinOfCertificatePEM(ReadWholeFile(TestCerts::Get().Pem(c.Kind))));
    WriteConfig(Win, pairs);
    std::string out;
    const int rc = Win.Run({"once"}, &out, Root / "once.err");
    if (*c.Why) {
      EXPECT_EQ(rc, 1) << out;
      EXPECT_NE(Win.Log().find(c.Why), std::string::npos) << Win.Log();
      EXPECT_FALSE(std::filesystem::exists(Inbox + "/K1.csv"));
      // The server never heard the account (the look at its key logs in as "anonymous").
      EXPECT_EQ(ftps->Log().find("\"USER " + ftps->User()), std::string::npos) << ftps->Log();
    } else {
      EXPECT_EQ(rc, 0) << out << Win.Log();
      EXPECT_TRUE(ReadWholeFile(Inbox + "/K1.csv") == KeptBatch(Win, "K1"));
    }
  }
}

// The program as a real Windows service, driven through wine's service manager.
TEST_F(WineService, ServiceManagerStartsItAndItRunsOnRequestStopsAndUninstalls) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "200"});
  const std::string inbox = Root / "ftp-service";
  std::filesystem::create_directories(inbox);
  FtpServer ftp(inbox, "user", "pw");
  WriteConfig(Win, BaseConfig(sim.Port(), "127.0.0.1:" + std::to_string(ftp.Port())));

  std::string out;
  ASSERT_EQ(Win.Run({"install"}, &out, Root / "install.err"), 0) << out << ReadWholeFile(Root / "install.err");
  EXPECT_NE(Win.Log().find("Service installed."), std::string::npos) << Win.Log();
  // Registered with the program's quoted path (wine's sc has no "qc": read the registry).
  ASSERT_EQ(WineTool({"reg", "query", "HKLM\\System\\CurrentControlSet\\Services\\TavrioPrismConnector", "/v",
                      "ImagePath"},
                     &out),
            0)
      << out;
  EXPECT_NE(out.find("\"" + WinPath(ExePath) + "\""), std::string::npos) << out;

  // Wine's service manager cannot start a service created in its own session, and it lives
  // only while a session does: end this session, then keep a new one open (a command prompt
  // waiting for input). The new service manager reads the registration and, the service
  // being automatic, starts it.
  ChildProcess killer;
  killer.Start({OnPath("wineserver"), "-k"});
  killer.Wait(30s);
  ChildProcess session;
  session.Start({Wine, "cmd"}, {}, Root / "session.err", /*stdin*/ true);
  // Whatever the outcome, nothing stays registered or running in the prefix.
  const std::shared_ptr<void> cleanup(nullptr, [&](void*) {
    WineTool({"sc", "stop", "TavrioPrismConnector"});
    Win.Run({"uninstall"});
    session.WriteStdin("exit\r\n");
    session.CloseStdin();
    session.Wait(30s);
  });
  auto state = [&](const char* AState) {
    return WaitFor([&] {
      WineTool({"sc", "query", "TavrioPrismConnector"}, &out);
      return out.find(AState) != std::string::npos;
    }, 90s);
  };
  auto count = [&](const std::string& AText) {
    const std::string log = Win.Log();
    size_t n = 0;
    for (size_t p = log.find(AText); p != std::string::npos; p = log.find(AText, p + 1)) ++n;
    return n;
  };
  auto loops = [&] { return count("service entering execution loop"); };
  ASSERT_TRUE(state("RUNNING")) << out;
  ASSERT_TRUE(WaitFor([&] { return loops() == 1; }, 90s)) << Win.Log();
  EXPECT_NE(Win.Log().find("Service started."), std::string::npos);

  // Stopped and started again through sc.
  ASSERT_EQ(WineTool({"sc", "stop", "TavrioPrismConnector"}, &out), 0) << out;
  ASSERT_TRUE(state("STOPPED")) << out;
  ASSERT_EQ(WineTool({"sc", "start", "TavrioPrismConnector"}, &out), 0) << out;
  ASSERT_TRUE(state("RUNNING")) << out;
  ASSERT_TRUE(WaitFor([&] { return loops() == 2; }, 90s)) << Win.Log();
  EXPECT_FALSE(std::filesystem::exists(inbox + "/K1.csv")) << "the hourly schedule has not come yet";

  // A run-immediately request in the settings is picked up by the running service.
  WriteConfig(Win, {"runimmediate=1"});
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(inbox + "/K1.csv") &&
                                   Win.PlainSettings().find("runimmediate=1") == std::string::npos; },
                      120s))
      << Win.Log();
  ASSERT_TRUE(WaitFor([&] { return Win.Log().find("     ...put completed.") != std::string::npos; }, 30s));
  EXPECT_EQ(KeptBatch(Win, "K1"), ReadWholeFile(inbox + "/K1.csv"));

  ASSERT_EQ(WineTool({"sc", "stop", "TavrioPrismConnector"}, &out), 0) << out;
  ASSERT_TRUE(WaitFor([&] { return count("service shutting down") == 2; }, 60s)) << Win.Log();
  EXPECT_EQ(count("Service stopping..."), 2u);
  EXPECT_TRUE(state("STOPPED")) << out;

  ASSERT_EQ(Win.Run({"uninstall"}, &out, Root / "uninstall.err"), 0) << out << ReadWholeFile(Root / "uninstall.err");
  EXPECT_NE(Win.Log().find("Service uninstalled."), std::string::npos);
  EXPECT_NE(WineTool({"sc", "query", "TavrioPrismConnector"}, &out), 0) << "the service is gone: " << out;
}

}  // namespace
}  // namespace tavrio::test
