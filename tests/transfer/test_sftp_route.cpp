// The engine's upload routes (TransmitBatch) against a real sshd and pyftpdlib: where the
// batch file lands, what a failure leaves on the server and in the log, and
// lastsuccessfulupload.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio.hpp>
#include <filesystem>
#include <memory>
#include <map>
#include <string>

#include "ChildProcess.h"
#include "SshdServer.h"
#include "TlsPeers.h"
#include "service/dTavrioPrismConnectorLogic.h"
#include "service/uTavrioTransmission.h"
#include "shared/uKwLogging.h"
#include "shared/uKwTextStream.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioDeployment.h"
#include "shared/uTavrioPrismFolders.h"

namespace tavrio::test {
namespace {

// The engine with a private data folder; Transmit writes a batch file through the
// engine's own stream and transmits it.
class EngineRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = std::make_unique<TempFolder>("sftproute");
    // PROGRAMDATA is overwritten before ResetCommonAppDataFolder so that the data folder is
    // recomputed inside this test's temporary Root, and every batch, log and settings file of the
    // test lands there.
    setenv("PROGRAMDATA", Root->Path().c_str(), 1);
    ResetCommonAppDataFolder();
    ResetSettings();
    ConsoleMode = true;
    // The engine is built after the settings are reset, so it starts from defaults and not from
    // what an earlier test left behind.
    Engine = std::make_unique<TdlgConnectorLogic>(IO);
    SetGlobalLogLevel(9);
    auto& S = Settings();
    S.useftptouploadfiles = true;
    S.debug = true;
    // Each test starts from 0, so EXPECT_GT(…, 0) proves that an upload moved the value and
    // EXPECT_EQ(…, 0) proves that a failure left it alone.
    S.lastsuccessfulupload = 0;
  }
  void TearDown() override {
    // Teardown runs in this order: release the engine, end logging so the log files are finished,
    // reset the data folder, and only then delete Root, which holds those files.
    Engine.reset();
    EndGlobalLogging();
    ResetCommonAppDataFolder();
    Root.reset();
  }

  // This writes the batch the way a run does: open the client's stream, write the content, commit
  // it under its batch name, then transmit. StreamClosed records whether TransmitBatch reset the
  // caller's stream pointer.
  void Transmit(const std::string& AClientID, const std::string& AContent) {
    std::unique_ptr<TAnsiTextStream> stream;
    Path = Engine->OpenStream(AClientID, stream);
    stream->Stream()->WriteBuffer(AContent.data(), static_cast<int32_t>(AContent.size()));
    Engine->CommitBatchfile(Path, stream);  // the complete batch takes its name, as in a run
    // Failures must surface in the log and in lastsuccessfulupload, never as an exception escaping
    // TransmitBatch.
    EXPECT_NO_THROW(Engine->TransmitBatch(AClientID, "", Path, stream));
    StreamClosed = stream == nullptr;
  }
  std::string LogText() {
    // Logging is ended before reading so the files hold every line written so far. After this call
    // nothing more is logged, so tests call this once, at their end.
    EndGlobalLogging();
    std::string all;
    // Every file in the log folder is concatenated in directory order, which is unspecified, so
    // callers only search the text with find.
    for (auto& e : std::filesystem::directory_iterator(LogFolder())) all += ReadWholeFile(e.path().string());
    return all;
  }
  // Every file of a remote folder, with its size.
  static std::map<std::string, uintmax_t> Sizes(const std::string& ADir) {
    std::map<std::string, uintmax_t> files;
    // Keying by name lets one map comparison catch an extra file left on the server (for example
    // an unfinished upload) as well as a changed size.
    for (const auto& e : std::filesystem::directory_iterator(ADir)) files[e.path().filename().string()] = e.file_size();
    return files;
  }
  // Batch lines. Large contents are compared with ==: gtest's line diff of two large
  // texts needs gigabytes.
  static std::string Lines(int ACount, char AKind) {
    std::string s;
    // Each line is 17 bytes: the kind letter, 12 digits, then ",3\r\n". Lines(2,'g') gives
    // "g100000000000,3\r\ng100000000001,3\r\n", and 20000 lines give 340000 bytes.
    for (int i = 0; i < ACount; ++i) s += std::string(1, AKind) + std::to_string(100000000000 + i) + ",3\r\n";
    return s;
  }

  // IO is declared before Engine, so it outlives the engine, which is constructed on it.
  asio::io_context IO;
  std::unique_ptr<TempFolder> Root;
  std::unique_ptr<TdlgConnectorLogic> Engine;
  std::string Path;
  bool StreamClosed = false;
};

class SftpRouteTest : public EngineRouteTest {
 protected:
  void SetUp() override {
    Server = std::make_unique<SshdServer>();
    // The skip comes before the base SetUp, so no data folder or engine is set up when no sshd can
    // run.
    if (!Server->Available()) GTEST_SKIP() << "skipped: " << Server->SkipReason();
    EngineRouteTest::SetUp();
    auto& S = Settings();
    S.usesftp = true;
    // The port travels in ftphost after a colon, the form TTavrioFTP splits into Host and Port.
    S.ftphost = "127.0.0.1:" + std::to_string(Server->Port());
    S.ftpusername = Server->User();
    S.ftppassword = Server->Password();
  }
  void TearDown() override {
    EngineRouteTest::TearDown();
    Server.reset();
  }
  void Transmit(const std::string& AClientID, const std::string& ALine) {
    // The CRLF added here is why the expected file content is the line plus "\r\n".
    EngineRouteTest::Transmit(AClientID, ALine + "\r\n");
    EXPECT_TRUE(StreamClosed);  // the route closes the batch file
  }
  // Restarts the server with other SFTP server options.
  void Restart(const std::string& AFlags) {
    // The flags must be set before Start so that the restarted server process runs with them.
    Server->SftpServerFlags = AFlags;
    Server->Start("hostkey_ed25519");
  }

  std::unique_ptr<SshdServer> Server;
};

TEST_F(SftpRouteTest, UploadsIntoTheConfiguredDirectoryOrTheLoginDirectory) {
  std::filesystem::create_directories(Server->Home() + "/in/upload");
  // The login user must own the directory, or the upload into it would be refused for lack of
  // permission rather than for the reason under test.
  Server->Chown(Server->Home() + "/in");
  struct Case {
    std::string directory;
    std::string landsIn;
  };
  // The directory is absolute on the server; its own slashes are normalised.
  const std::vector<Case> cases = {
      {"", Server->Home()},
      {Server->Home() + "/in/upload/", Server->Home() + "/in/upload"},
      {"//" + Server->Home().substr(1) + "\\in\\", Server->Home() + "/in"},
  };
  // Each case gets its own client ID (K1, K2, K3), so a file left by an earlier case cannot make a
  // later case pass.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    Settings().ftpdirectory = c.directory;
    // Resetting this for each case makes the EXPECT_GT below depend on this case's upload alone.
    Settings().lastsuccessfulupload = 0;
    const std::string id = "K" + std::to_string(++n);
    Transmit(id, "012345678905," + std::to_string(n));
    EXPECT_EQ(ReadWholeFile(c.landsIn + "/" + id + ".csv"), "012345678905," + std::to_string(n) + "\r\n");
    EXPECT_GT(Settings().lastsuccessfulupload, 0);
  }
  const std::string log = LogText();
  // No "Unable to" anywhere means none of the three directories led to a failed connect or upload.
  EXPECT_EQ(log.find("Unable to"), std::string::npos) << log;
  EXPECT_NE(log.find("Done, last error message: \"\""), std::string::npos);
}

TEST_F(SftpRouteTest, FailuresAreLoggedAtLevel0AndLeaveLastSuccessfulUploadAlone) {
  struct Case {
    std::string password, directory, expect;
  };
  // The first case fails at login because of the wrong password. The second logs in but names a
  // missing directory, so it fails at the upload, and the message carries the full remote path.
  const std::vector<Case> cases = {
      {"wrong", "", "Unable to connect to SFTP server: Login to 127.0.0.1"},
      {Server->Password(), "/no/such/dir", "Unable to upload K1.csv to /no/such/dir/K1.csv on the SFTP server: "},
  };
  for (const auto& c : cases) {
    Settings().ftppassword = c.password;
    Settings().ftpdirectory = c.directory;
    Transmit("K1", "012345678905,1");
    // Still 0 from SetUp after each failure: a failed route never writes the timestamp.
    EXPECT_EQ(Settings().lastsuccessfulupload, 0);
  }
  const std::string log = LogText();
  for (const auto& c : cases) {
    auto at = log.find(c.expect);
    ASSERT_NE(at, std::string::npos) << c.expect << "\n" << log;
    // Level 0 lines carry the ERROR tag.
    auto lineStart = log.rfind('\n', at);
    EXPECT_NE(log.substr(lineStart, at - lineStart).find(" ERROR"), std::string::npos);
  }
  // This is the server's own reason for the missing directory, passed through into the log.
  EXPECT_NE(log.find("no such file"), std::string::npos);
}

TEST_F(SftpRouteTest, ARefusedUploadLeavesTheGoodBatchOnTheServer) {
  const std::string inbox = Server->Home() + "/inbox";
  std::filesystem::create_directories(inbox);
  Server->Chown(inbox);
  Settings().ftpdirectory = inbox;
  // 20000 lines give a 340000-byte batch. The later refused batch (30000 lines) is larger, so any
  // partial overwrite would change the size.
  const std::string good = Lines(20000, 'g');
  EngineRouteTest::Transmit("K1", good);
  // This uses == inside ASSERT_TRUE rather than ASSERT_EQ, because a failing ASSERT_EQ on texts
  // this large would make gtest build a huge diff.
  ASSERT_TRUE(ReadWholeFile(inbox + "/K1.csv") == good);

  // The next run meets a server that refuses writes.
  Restart("-P write");
  Settings().lastsuccessfulupload = 0;
  EngineRouteTest::Transmit("K1", Lines(30000, 'b'));
  EXPECT_EQ(Settings().lastsuccessfulupload, 0);
  // Exactly one file with the good size: the refused upload left no partial or temporary file and
  // did not truncate K1.csv.
  EXPECT_EQ(Sizes(inbox), (std::map<std::string, uintmax_t>{{"K1.csv", good.size()}}));
  EXPECT_TRUE(ReadWholeFile(inbox + "/K1.csv") == good);
  EXPECT_NE(LogText().find("Unable to upload K1.csv to " + inbox + "/K1.csv on the SFTP server: "), std::string::npos);
}

TEST_F(SftpRouteTest, WithAtomicUploadsOffTheBatchGoesStraightToItsName) {
  // A server that refuses renames takes the batch only with atomicupload off.
  Restart("-P rename,posix-rename");
  const std::string batch = Lines(100, 'a');
  EngineRouteTest::Transmit("K1", batch);
  // With the default settings the rename step is refused, so K1.csv never appears.
  EXPECT_FALSE(std::filesystem::exists(Server->Home() + "/K1.csv"));
  Settings().atomicupload = false;
  // With atomicupload off, the batch is written straight to K1.csv, so no rename is needed.
  EngineRouteTest::Transmit("K1", batch);
  EXPECT_TRUE(ReadWholeFile(Server->Home() + "/K1.csv") == batch);
  EXPECT_GT(Settings().lastsuccessfulupload, 0);
}

// --- FTP ------------------------------------------------------------------------------

class FtpRouteTest : public EngineRouteTest {
 protected:
  void SetUp() override {
    EngineRouteTest::SetUp();
    // The FTP server's root sits inside Root, so it is deleted with the test's other files. The
    // user name and password set below match those passed to each FtpServer.
    Dir = *Root / "ftproot";
    std::filesystem::create_directories(Dir);
    auto& S = Settings();
    S.usesftp = false;
    S.ftpusername = "tavrio";
    S.ftppassword = "secret";
  }
  // FtpServer takes its credentials from the test, so only the port changes. VsftpdServer brings
  // its own user and password.
  void Use(const FtpServer& AServer) { Settings().ftphost = "127.0.0.1:" + std::to_string(AServer.Port()); }
  void Use(const VsftpdServer& AServer) {
    Settings().ftphost = "127.0.0.1:" + std::to_string(AServer.Port());
    Settings().ftpusername = AServer.User();
    Settings().ftppassword = AServer.Password();
  }
  std::string Dir;
};

TEST_F(FtpRouteTest, AnUploadCutOffMidwayLeavesTheGoodBatchOnTheServer) {
  const std::string good = Lines(30000, 'g');
  {
    FtpServer server(Dir, "tavrio", "secret");
    Use(server);
    EngineRouteTest::Transmit("K1", good);
    ASSERT_TRUE(ReadWholeFile(Dir + "/K1.csv") == good);
  }
  FtpServer dropping(Dir, "tavrio", "secret", 65536);
  Use(dropping);
  Settings().lastsuccessfulupload = 0;
  EngineRouteTest::Transmit("K1", Lines(30000, 'b'));
  EXPECT_EQ(Settings().lastsuccessfulupload, 0);
  // After the upload was cut off, the server holds only the earlier good batch, at its full size,
  // and no partial file.
  EXPECT_EQ(Sizes(Dir), (std::map<std::string, uintmax_t>{{"K1.csv", good.size()}}));
  EXPECT_TRUE(ReadWholeFile(Dir + "/K1.csv") == good);
  const std::string log = LogText();
  EXPECT_NE(log.find("SendFTP while calling FTP Put"), std::string::npos) << log;
  EXPECT_NE(log.find("The batch file K1.csv was not uploaded"), std::string::npos);
}

TEST_F(FtpRouteTest, WithAtomicUploadsOffTheBatchGoesStraightToItsName) {
  FtpServer server(Dir, "tavrio", "secret", -1, {"--perm", "elradmwMT"});  // no renames
  Use(server);
  const std::string batch = Lines(100, 'a');
  EngineRouteTest::Transmit("K1", batch);
  // An empty folder means the failed atomic upload left no file behind, not even a partial one.
  EXPECT_TRUE(std::filesystem::is_empty(Dir));
  Settings().atomicupload = false;
  EngineRouteTest::Transmit("K1", batch);
  EXPECT_TRUE(ReadWholeFile(Dir + "/K1.csv") == batch);
  EXPECT_GT(Settings().lastsuccessfulupload, 0);
}

TEST_F(FtpRouteTest, FtpsSendsTheBatchOnlyToAServerWhoseCertificateHolds) {
  if (const std::string why = VsftpdServer::SkipReason(); !why.empty()) GTEST_SKIP() << why;
  const std::string deploy = *Root / "deploy.ini";
  // The deployment names the test CA in tlscafile, so the FTPS client checks server certificates
  // against it.
  std::ofstream(deploy) << "tlscafile=" << TestCerts::Get().CA() << "\n";
  LoadDeployment(deploy);
  Settings().useftps = true;
  const std::string batch = Lines(2000, 's');
  {
    // Each server lives in its own scope, so the "valid" server is stopped before the "expired"
    // one starts on the same Dir.
    auto server = StartFtpsServer(Dir, "valid");
    Use(*server);
    EngineRouteTest::Transmit("K1", batch);
    EXPECT_TRUE(ReadWholeFile(Dir + "/K1.csv") == batch);
    EXPECT_GT(Settings().lastsuccessfulupload, 0);
  }
  // Removing the file and zeroing the timestamp make the checks below depend only on the
  // expired-certificate attempt.
  std::filesystem::remove(Dir + "/K1.csv");
  Settings().lastsuccessfulupload = 0;
  {
    auto server = StartFtpsServer(Dir, "expired");
    Use(*server);
    EngineRouteTest::Transmit("K1", batch);
  }
  // The deployment is reloaded from a path that was never written.
  LoadDeployment(*Root / "none.ini");
  EXPECT_TRUE(std::filesystem::is_empty(Dir));
  EXPECT_EQ(Settings().lastsuccessfulupload, 0);
  const std::string log = LogText();
  // The certificate error must be logged at level 0 (ERROR), with the server's reason after it.
  const size_t at = log.find("The batch file K1.csv was not uploaded: FTPS login to 127.0.0.1");
  ASSERT_NE(at, std::string::npos) << log;
  const size_t lineStart = log.rfind('\n', at);
  EXPECT_NE(log.substr(lineStart, at - lineStart).find(" ERROR"), std::string::npos);
  EXPECT_NE(log.find("the server's certificate has expired", at), std::string::npos) << log;
}

// The transmission on its own: each route's result is kept with the server's reason, and
// the batch counts as sent only when every route in use took it.
TEST_F(FtpRouteTest, EveryRouteInUseReportsItsOwnResult) {
  const std::string deploy = *Root / "deploy.ini";
  std::ofstream(deploy) << "tlscafile=" << TestCerts::Get().CA() << "\n";
  LoadDeployment(deploy);
  const std::string mailbox = *Root / "mailbox";
  std::filesystem::create_directories(mailbox);
  FtpServer server(Dir, "tavrio", "secret");
  Use(server);
  // This SMTP server refuses the configured recipient, so the e-mail route fails while the FTP
  // route succeeds.
  SmtpServer refusing(mailbox, "valid", {"--refuse-recipient", "upload@listing.example"});
  auto& S = Settings();
  S.smtphost = "127.0.0.1:" + std::to_string(refusing.Port());
  S.smtpusername = SmtpServer::User;
  S.smtppassword = SmtpServer::Password;
  S.uploadfromaddr = "store@retailer.example";
  S.uploademailaddr = "upload@listing.example";
  const std::string batch = Lines(500, 'e');
  std::unique_ptr<TAnsiTextStream> stream;
  Path = Engine->OpenStream("K1", stream);
  stream->Stream()->WriteBuffer(batch.data(), static_cast<int32_t>(batch.size()));
  // The batch is committed but not handed to the engine's TransmitBatch: TBatchTransmission drives
  // the routes directly below.
  Engine->CommitBatchfile(Path, stream);

  TTransmitRoutes routes;
  routes.Upload = true;
  routes.Email = true;
  // The route names are joined with '+'. useftps is off here, so the upload route is named "ftp".
  EXPECT_EQ(HistoryRouteNames(routes), "ftp+email");
  TBatchTransmission transmission(Engine->IdFTP1);
  std::string step;
  const TTransmitResult r = transmission.Transmit(routes, Path, stream, step);
  // The overall result fails because one route failed, even though the FTP route delivered every
  // byte.
  EXPECT_FALSE(r.Ok);
  // The byte count is the batch size: 500 lines × 17 bytes = 8500.
  EXPECT_EQ(r.Bytes, static_cast<int64_t>(batch.size()));
  ASSERT_EQ(r.Routes.size(), 2u);
  EXPECT_EQ(r.Routes[0].Route, "ftp");
  EXPECT_TRUE(r.Routes[0].Result.Ok) << r.Routes[0].Result.Reason;
  EXPECT_EQ(r.Routes[0].Result.Bytes, static_cast<int64_t>(batch.size()));
  EXPECT_EQ(r.Routes[1].Route, "email");
  EXPECT_FALSE(r.Routes[1].Result.Ok);
  EXPECT_NE(r.Reason.find("550 5.1.1 Recipient refused"), std::string::npos) << r.Reason;
  // The overall reason is taken from the route that failed.
  EXPECT_EQ(r.Reason, r.Routes[1].Result.Reason);
  EXPECT_TRUE(ReadWholeFile(Dir + "/K1.csv") == batch);
  EXPECT_EQ(S.lastsuccessfulupload, 0) << "the transmission writes no setting";
}

}  // namespace
}  // namespace tavrio::test
