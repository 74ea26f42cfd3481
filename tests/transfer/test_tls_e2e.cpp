// TavrioPrismService "once" as a real process with FTPS and the e-mail route on: prism-sim
// for Prism, vsftpd with TLS, aiosmtpd with STARTTLS and a login, and a support
// server for the upload notification. What the FTPS server and the mailbox hold must be
// the batch file the service kept, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "ServiceSandbox.h"
#include "TlsPeers.h"
#include "notifier/SupportServer.h"
#include "prism-sim/PrismSimProcess.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioRunHistory.h"

namespace tavrio::test {
namespace {

// The same key and IV go into deploy.ini and into TSupportServer, so the service and the support
// server read each other's messages.
constexpr const char* kKey = "K7#pQ2!vR9xZ4mW8";
constexpr const char* kIV = "1F2E3D4C5B6A7988";

class ServiceOverTls : public ::testing::Test, protected ServiceSandbox {
 protected:
  // FtpDir and Mailbox can be built from Root because the ServiceSandbox base, which holds Root,
  // is initialised before these members.
  ServiceOverTls() : ServiceSandbox("tls-e2e") {
    for (const auto& d : {FtpDir, Mailbox}) std::filesystem::create_directories(d);
  }
  using ServiceSandbox::Run;  // not ::testing::Test's
  void Deploy(int ASupportPort) {
    std::ofstream(Root / "deploy.ini") << "installationid=TEST-E2E\ntlscafile=" << TestCerts::Get().CA()
                                       << "\nsupporthost=127.0.0.1\nsupportport=" << ASupportPort
                                       << "\nsupportkey=" << kKey << "\nsupportiv=" << kIV << "\n";
  }
  // This returns the first file under Batch, at any depth, named "<id>.csv" or starting with
  // "<id>-". It returns an empty string when there is none, which the callers reject.
  std::string Archived(const std::string& AClientID) const {
    for (auto& e : std::filesystem::recursive_directory_iterator(DataPath("Batch"))) {
      const std::string name = e.path().filename().string();
      if (name == AClientID + ".csv" || name.rfind(AClientID + "-", 0) == 0) return ReadWholeFile(e.path().string());
    }
    return {};
  }

  std::string FtpDir = Root / "ftp";
  std::string Mailbox = Root / "mailbox";
};

TEST_F(ServiceOverTls, OnceSendsTheBatchByFtpsAndByEmailAndNotifiesSupport) {
  if (const std::string why = VsftpdServer::SkipReason(); !why.empty()) GTEST_SKIP() << why;
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "300"});
  auto ftps = StartFtpsServer(FtpDir, "valid");
  SmtpServer smtp(Mailbox, "valid");
  TSupportServer support(kKey, kIV);
  support.Answer(support.Response("rsSuccess", "ok"));
  // The support server's port is only known once it is running, so deploy.ini is written after it
  // starts and before the service runs.
  Deploy(support.Port());
  ASSERT_EQ(Run({"writeconfig", "clientids=1.1=K1", "scanscheduling=0", "scaninterval=3600000",
                 "prismhostname=127.0.0.1", "prismportnum=" + std::to_string(sim.Port()), "prismusername=sysadmin",
                 "prismpassword=sysadmin", "workstationname=TavrioTest",
                 "ftphost=127.0.0.1:" + std::to_string(ftps->Port()), "ftpusername=" + ftps->User(), "ftppassword=" + ftps->Password(),
                 "useftps=1", "useftptouploadfiles=1", "useemailtouploadfiles=1",
                 "smtphost=127.0.0.1:" + std::to_string(smtp.Port()), "smtpusername=" + std::string(SmtpServer::User),
                 "smtppassword=" + std::string(SmtpServer::Password), "smtpusetls=0",
                 "uploadfromaddr=store@retailer.example", "uploadfromname=Corner Store",
                 "uploademailaddr=upload@listing.example", "notifyonsuccessfulupload=1", "debugsmtp=1",
                 "upcpadlength=12", "loglevel=9"}),
            0)
      << ReadWholeFile(Root / "stderr.txt");
  // writeconfig takes "loglevel=" for its own log: the SMTP conversation needs level 9
  // in the file.
  std::string plain = ScrambleConfigBytes(ReadWholeFile(DataPath("TavrioPrism.cfg")));
  // "loglevel=1" is 10 characters, so the replace swaps exactly that text. The same
  // ScrambleConfigBytes call both decodes and re-encodes the file.
  const size_t at = plain.find("loglevel=1");
  ASSERT_NE(at, std::string::npos);
  plain.replace(at, 10, "loglevel=9");
  // The file is opened in binary mode with truncate, so the re-scrambled bytes replace the file
  // exactly.
  std::ofstream(DataPath("TavrioPrism.cfg"), std::ios::binary | std::ios::trunc) << ScrambleConfigBytes(plain);
  std::string out;
  ASSERT_EQ(Run({"once"}, &out), 0) << out << Log();
  EXPECT_NE(out.find("file=K1.csv uploaded"), std::string::npos) << out;

  const std::string batch = Archived("K1");
  ASSERT_FALSE(batch.empty());
  EXPECT_TRUE(ReadWholeFile(FtpDir + "/K1.csv") == batch);
  const auto mail = FolderFiles(Mailbox);
  // The mailbox holds one message file, and its name carries the message number and the attachment
  // name.
  ASSERT_EQ(mail.count("msg-1-K1.csv"), 1u) << Log();
  EXPECT_TRUE(mail.at("msg-1-K1.csv") == batch);

  // One upload notification with the client ID, the rows and the bytes.
  int uploads = 0;
  // Only envelopes whose message says "was uploaded" count, so other log envelopes sent to support
  // do not affect the count.
  for (const auto& e : support.Envelopes()) {
    const std::string text = e.Field("LogMessage");
    if (text.find("was uploaded") == std::string::npos) continue;
    ++uploads;
    EXPECT_EQ(e.Field("LogType"), "INFO") << e.XML;
    EXPECT_NE(text.find("client ID K1"), std::string::npos) << text;
    EXPECT_NE(text.find(std::to_string(batch.size()) + " bytes"), std::string::npos) << text;
    EXPECT_NE(text.find(" rows"), std::string::npos) << text;
  }
  EXPECT_EQ(uploads, 1);

  const std::string log = Log();
  EXPECT_NE(log.find("The batch file K1.csv was sent by e-mail to upload@listing.example; the server said: "
                     "250 2.0.0 Message 1 accepted"),
            std::string::npos)
      << log;
  // At level 9 with debugsmtp on, the log records the SMTP conversation.
  EXPECT_NE(log.find("SMTP > STARTTLS"), std::string::npos) << log;
  // The SMTP password must never reach the log, even with the conversation logged.
  EXPECT_EQ(log.find(SmtpServer::Password), std::string::npos);
}

TEST_F(ServiceOverTls, ARefusedEmailIsAFailedTransmission) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "150"});
  SmtpServer smtp(Mailbox, "valid", {"--refuse-recipient", "upload@listing.example"});
  TSupportServer support(kKey, kIV);
  support.Answer(support.Response("rsSuccess", "ok"));
  Deploy(support.Port());
  ASSERT_EQ(Run({"writeconfig", "clientids=1.1=K1", "scanscheduling=0", "scaninterval=3600000",
                 "prismhostname=127.0.0.1", "prismportnum=" + std::to_string(sim.Port()), "prismusername=sysadmin",
                 "prismpassword=sysadmin", "workstationname=TavrioTest", "useftptouploadfiles=0",
                 "useemailtouploadfiles=1", "smtphost=127.0.0.1:" + std::to_string(smtp.Port()),
                 "smtpusername=" + std::string(SmtpServer::User), "smtppassword=" + std::string(SmtpServer::Password),
                 "uploadfromaddr=store@retailer.example", "uploademailaddr=upload@listing.example",
                 "notifyonsuccessfulupload=1", "upcpadlength=12", "loglevel=9"}),
            0)
      << ReadWholeFile(Root / "stderr.txt");
  std::string out;
  // The exit code is not checked here; the run's failure shows in the output, the mailbox, the
  // notifications and the log.
  Run({"once"}, &out);
  EXPECT_EQ(out.find("file=K1.csv uploaded"), std::string::npos) << out;
  EXPECT_TRUE(FolderFiles(Mailbox).empty());
  // A failed transmission must send no upload notification to support.
  for (const auto& e : support.Envelopes())
    EXPECT_EQ(e.Field("LogMessage").find("was uploaded"), std::string::npos) << e.XML;
  const std::string log = Log();
  const size_t at = log.find("The batch file K1.csv was not sent by e-mail: ");
  ASSERT_NE(at, std::string::npos) << log;
  const size_t lineStart = log.rfind('\n', at);
  EXPECT_NE(log.substr(lineStart, at - lineStart).find(" ERROR"), std::string::npos);
  EXPECT_NE(log.find("550 5.1.1 Recipient refused", at), std::string::npos) << log;
}

// The history names every route in use, and a batch counts as uploaded (and moves
// lastsuccessfulupload) only when each of them took it.
TEST_F(ServiceOverTls, ABatchIsUploadedOnlyWhenEveryRouteInUseTookIt) {
  if (const std::string why = VsftpdServer::SkipReason(); !why.empty()) GTEST_SKIP() << why;
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "150"});
  auto ftps = StartFtpsServer(FtpDir, "valid");
  SmtpServer smtp(Mailbox, "valid");
  // Both SMTP servers write to the same Mailbox. Each case picks one by port, so the rest of the
  // setup stays the same.
  SmtpServer refusing(Mailbox, "valid", {"--refuse-recipient", "upload@listing.example"});
  // Support points at a loopback port that nothing listens on.
  Deploy(UnusedLoopbackPort());
  ASSERT_EQ(Run({"writeconfig", "clientids=1.1=K1", "scanscheduling=0", "scaninterval=3600000",
                 "prismhostname=127.0.0.1", "prismportnum=" + std::to_string(sim.Port()), "prismusername=sysadmin",
                 "prismpassword=sysadmin", "workstationname=TavrioTest",
                 "ftphost=127.0.0.1:" + std::to_string(ftps->Port()), "ftpusername=" + ftps->User(), "ftppassword=" + ftps->Password(),
                 "useftps=1", "smtpusername=" + std::string(SmtpServer::User),
                 "smtppassword=" + std::string(SmtpServer::Password), "smtpusetls=0",
                 "uploadfromaddr=store@retailer.example", "uploademailaddr=upload@listing.example"}),
            0)
      << ReadWholeFile(Root / "stderr.txt");
  // This reads the saved lastsuccessfulupload straight from the config file: unscramble it, then
  // look up the name=value line.
  auto lastUpload = [&] {
    TStringList cfg;
    cfg.SetText(ScrambleConfigBytes(ReadWholeFile(DataPath("TavrioPrism.cfg"))));
    return cfg.Values("lastsuccessfulupload");
  };
  struct Case {
    const char* Name;
    bool Ftp;
    int SmtpPort;
    const char* Route;
    bool Uploaded;
  };
  const Case cases[] = {
      {"FTPS and e-mail both take it", true, smtp.Port(), "ftps+email", true},
      {"FTPS takes it, e-mail refuses", true, refusing.Port(), "ftps+email", false},
      {"e-mail alone takes it", false, smtp.Port(), "email", true},
      {"e-mail alone refuses", false, refusing.Port(), "email", false},
  };
  size_t records = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case rewrites only the routes and the SMTP host; the other settings stay as the first
    // writeconfig left them.
    ASSERT_EQ(Run({"writeconfig", std::string("useftptouploadfiles=") + (c.Ftp ? "1" : "0"), "useemailtouploadfiles=1",
                   "smtphost=127.0.0.1:" + std::to_string(c.SmtpPort)}),
              0);
    const std::string before = lastUpload();
    std::string out;
    // The run exits with 0 when the batch was uploaded and 1 when any route in use refused it.
    EXPECT_EQ(Run({"once"}, &out), c.Uploaded ? 0 : 1) << out;
    const TRunHistory h = LoadRunHistory(DataPath(RunHistoryFileName));
    // Each "once" appends one record to the history, so the count grows by exactly one per case.
    ASSERT_EQ(h.Records.size(), ++records) << h.Problem;
    EXPECT_EQ(h.Records.back().Route, c.Route);
    EXPECT_EQ(h.Records.back().Succeeded, c.Uploaded) << h.Records.back().Reason;
    // The timestamp changes only on the runs where every route took the batch.
    EXPECT_EQ(lastUpload() != before, c.Uploaded) << before;
  }
}

}  // namespace
}  // namespace tavrio::test
