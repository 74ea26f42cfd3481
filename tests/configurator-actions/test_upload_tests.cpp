// Test FTP and Push Last against pyftpdlib and a throw-away OpenSSH sshd.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ActionsTestEnv.h"
#include "SshdServer.h"
#include "configurator/core/uTavrioUploadTests.h"
#include "platform/folders.h"

namespace tavrio::test {
namespace {

// A loopback listener that never accepts: connections complete but no greeting comes.
class SilentServer {
 public:
  // Binds to port 0 on loopback so the kernel picks a free port, then listens with a backlog of 4
  // and never calls accept. Clients' TCP handshakes complete from the backlog, but no FTP greeting
  // is ever sent, so a client can only give up by its own timeout.
  SilentServer() {
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FSocket, 4);
    // getsockname needs len set to the buffer size. It rewrites a in place, so a.sin_port then
    // holds the port the kernel chose, in network order.
    socklen_t len = sizeof a;
    ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(FSocket); }
  int Port() const { return FPort; }

 private:
  // Stays -1 until the constructor runs socket(); FPort stays 0 until getsockname has filled the
  // address.
  int FSocket = -1;
  int FPort = 0;
};

// Builds on ActionsTest and gives each test an FTP root with an existing "incoming" subfolder
// under the test's private Root tree.
class UploadTest : public ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    // FtpServer instances in these tests serve this folder, so files that Push Last uploads land
    // directly in it.
    ServerDir = *Root / "ftproot";
    std::filesystem::create_directories(ServerDir + "/incoming");
  }
  std::string ServerDir;
};

// Runs the Test FTP action once per case. The cases cover padded host, user and password, a padded
// directory, a missing directory, a wrong password, a closed port, a server that never greets, and
// an empty host. Each run must show exactly one message.
TEST_F(UploadTest, TestFtpShowsWhatTheServerSaid) {
  FtpServer server(ServerDir, "tavrio", "secret");
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  // This port accepts TCP connections but never replies, so that case can end only by the reply
  // timeout, not by a refused connection.
  SilentServer silent;
  struct Case {
    std::string Host, User, Password, Dir, Expected;
  };
  // A "Failed: " expectation is checked as a prefix only; the server's own text may follow it.
  const std::vector<Case> cases = {
      {" " + host + " ", " tavrio ", " secret ", "", "Success"},
      {host, "tavrio", "secret", " incoming ", "Success"},
      {host, "tavrio", "secret", "missing", "Failed: "},
      {host, "tavrio", "wrong", "", "Failed: "},
      {"127.0.0.1:" + std::to_string(UnusedLoopbackPort()), "tavrio", "secret", "", "Failed: "},
      {"127.0.0.1:" + std::to_string(silent.Port()), "tavrio", "secret", "", "Failed: "},
      {"", "tavrio", "secret", "", "Failed: "},
  };
  // Shortens the wait for a server reply to 2000 ms, so the silent-server case fails after about
  // two seconds.
  ActionReplyTimeoutMs = 2000;
  for (const auto& c : cases) {
    // A fresh view per case keeps the one-message check independent of earlier cases.
    TRecordingView view;
    // The last field is false here, while SftpActions::Edits passes true for its SFTP runs.
    btnTestTavrioFTPClick({c.Host, c.User, c.Password, c.Dir, false}, view);
    ASSERT_EQ(view.Messages.size(), 1u) << c.Host << " " << c.Dir;
    if (c.Expected == "Success")
      EXPECT_EQ(view.Messages[0], "Success") << c.Host << " " << c.Dir;
    else
      EXPECT_EQ(view.Messages[0].rfind("Failed: ", 0), 0u) << view.Messages[0];
    // The trimmed edits are the settings in memory now (Save writes them).
    EXPECT_EQ(Settings().ftphost, Trim(c.Host));
    // Only host and user are compared in trimmed form; the password is not checked here.
    EXPECT_EQ(Settings().ftpusername, Trim(c.User));
  }
  EXPECT_TRUE(std::filesystem::is_empty(ServerDir + "/incoming"));  // the FTP test sends no file
  EXPECT_FALSE(std::filesystem::exists(ConfigFilePath()));           // nor saves anything
}

// A missing directory must be named in the message, and the failure must be logged under
// TestFTPEndpoint.
TEST_F(UploadTest, TestFtpNamesTheMissingDirectory) {
  FtpServer server(ServerDir, "tavrio", "secret");
  btnTestTavrioFTPClick({"127.0.0.1:" + std::to_string(server.Port()), "tavrio", "secret", "nothere", false}, View);
  ASSERT_EQ(View.Messages.size(), 1u);
  EXPECT_NE(View.Messages[0].find("nothere"), std::string::npos) << View.Messages[0];
  EXPECT_NE(LogText().find("TestFTPEndpoint"), std::string::npos);
}

// Push Last reads its host and login from Settings(), not from an edits struct, so this fixture
// writes the server's address and login there.
class PushLastFtp : public UploadTest {
 protected:
  // APassword defaults to the server's real password; passing another one makes the server refuse
  // the login.
  void UseServer(const FtpServer& AServer, const std::string& APassword = "secret") {
    Settings().ftphost = "127.0.0.1:" + std::to_string(AServer.Port());
    Settings().ftpusername = "tavrio";
    Settings().ftppassword = APassword;
  }
};

TEST_F(PushLastFtp, SendsTheBatchFilesOfTheRowsThatHaveOne) {
  FtpServer server(ServerDir, "tavrio", "secret");
  UseServer(server);
  // The CRLF content is compared byte for byte after the upload, so line endings must arrive
  // unchanged.
  const std::string k12 = "012345678905,3\r\n036000291452,12\r\n";
  const std::string k12a = "000000000001,0\r\n";
  WriteBatch("K12.csv", k12);
  WriteBatch("K12a.csv", k12a);
  // A file outside the Batch folder that a crafted client ID would name.
  std::ofstream(DataFolder() + "/x.csv") << "outside";
  TPushLastInput in;
  in.ClientIDs = {" K12 ", "", "   ", "K 12/a", "..\\..\\x", "../x", "NOFILE"};
  // The return value counts the files actually sent: K12.csv and K12a.csv.
  EXPECT_EQ(btnPushLastClick(in, View), 2);
  EXPECT_EQ(ReadWholeFile(ServerDir + "/K12.csv"), k12);
  EXPECT_EQ(ReadWholeFile(ServerDir + "/K12a.csv"), k12a);
  EXPECT_FALSE(std::filesystem::exists(ServerDir + "/x.csv"));
  // Success shows no message box; progress is reported only through the statuses.
  EXPECT_TRUE(View.Messages.empty());
  // There is one connect/connected pair for the whole run and one "Transmission was successful"
  // per file, so both uploads share a single FTP session.
  const std::vector<std::string> statuses = {"Transmitting last set of batches...", "FTP connecting",
                                             "FTP connected, transmitting...", "Transmission was successful",
                                             "Transmission was successful", "FTP disconnected",
                                             "Transmission complete."};
  EXPECT_EQ(View.Statuses, statuses);
  // Batch files are read, never moved.
  EXPECT_TRUE(std::filesystem::exists(BatchPath("K12.csv")));
  const std::string log = LogText();
  EXPECT_NE(log.find("Transmitting last set of batches"), std::string::npos);
  // The five-space indent marks the per-ID log lines. The ID is logged trimmed, and "K 12/a" keeps
  // its space and slash in the log even though its file is K12a.csv.
  EXPECT_NE(log.find("     Client ID: K12"), std::string::npos);
  EXPECT_NE(log.find("     Client ID: K 12/a"), std::string::npos);
  EXPECT_NE(log.find("     No file found for that client ID"), std::string::npos);
}

// With UseFTPToUploadFiles false the run returns 0, shows only the opening and closing statuses,
// and the server folder stays empty.
TEST_F(PushLastFtp, UploadsOffSendsNothing) {
  FtpServer server(ServerDir, "tavrio", "secret");
  UseServer(server);
  WriteBatch("K12.csv", "1,1\r\n");
  TPushLastInput in;
  in.UseFTPToUploadFiles = false;
  in.ClientIDs = {"K12"};
  EXPECT_EQ(btnPushLastClick(in, View), 0);
  EXPECT_EQ(View.Statuses, (std::vector<std::string>{"Transmitting last set of batches...", "Transmission complete."}));
  EXPECT_FALSE(std::filesystem::exists(ServerDir + "/K12.csv"));
}

// A refused login produces one message that starts with the exception class name and a newline.
// The status gives the class and its text, and the log names btnPushLastClick.
TEST_F(PushLastFtp, ARefusedLoginIsShownWithItsClass) {
  FtpServer server(ServerDir, "tavrio", "secret");
  UseServer(server, "wrong");
  WriteBatch("K12.csv", "1,1\r\n");
  TPushLastInput in;
  in.ClientIDs = {"K12"};
  EXPECT_EQ(btnPushLastClick(in, View), 0);
  ASSERT_EQ(View.Messages.size(), 1u);
  EXPECT_EQ(View.Messages[0].rfind("Last batch transmission failed with exception EFTPException\n", 0), 0u)
      << View.Messages[0];
  EXPECT_EQ(View.Status().rfind("Last batch transmission failed: EFTPException: ", 0), 0u) << View.Status();
  EXPECT_NE(LogText().find("btnPushLastClick"), std::string::npos);
}

// ADropAfter 0 has the server cut the data transfer. The 256 KiB file gives it something to cut.
// The run must then return 0, name K12.csv in both the status and the message, and never post the
// success status.
TEST_F(PushLastFtp, ADroppedUploadIsNotReportedAsSent) {
  FtpServer server(ServerDir, "tavrio", "secret", /*ADropAfter=*/0);
  UseServer(server);
  WriteBatch("K12.csv", std::string(256 * 1024, '7'));
  TPushLastInput in;
  in.ClientIDs = {"K12"};
  EXPECT_EQ(btnPushLastClick(in, View), 0);
  EXPECT_EQ(View.Status(), "Last batch transmission failed for K12.csv");
  ASSERT_EQ(View.Messages.size(), 1u);
  EXPECT_NE(View.Messages[0].find("K12.csv"), std::string::npos);
  for (const auto& s : View.Statuses) EXPECT_NE(s, "Transmission was successful");
}

// Starts a throw-away sshd for each test, skipping the test when none can run, and points
// Settings() at it with the test user's login.
class SftpActions : public UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    // The test user must reach its home below this test's folders.
    std::filesystem::permissions(Root->Path(), std::filesystem::perms(0755));
    std::filesystem::permissions(Temp, std::filesystem::perms(0755));
    // Sshd is assigned before the skip check, so TearDown still stops any process that was
    // started.
    Sshd = std::make_unique<SshdServer>();
    if (!Sshd->Available()) GTEST_SKIP() << Sshd->SkipReason();
    // Handing the home folder to the test user lets uploads into it succeed.
    Sshd->Chown(Sshd->Home());
    Settings().ftphost = "127.0.0.1:" + std::to_string(Sshd->Port());
    Settings().ftpusername = Sshd->User();
    Settings().ftppassword = Sshd->Password();
  }
  void TearDown() override {
    // The sshd is stopped before the base TearDown removes the folders it serves.
    Sshd.reset();
    UploadTest::TearDown();
  }
  // Mirrors Settings() with the SFTP flag true. An empty APassword means the server's real
  // password, so a failing login must pass an explicit wrong one.
  TEndpointEdits Edits(const std::string& ADir, const std::string& APassword = {}) {
    return {Settings().ftphost, Settings().ftpusername, APassword.empty() ? Sshd->Password() : APassword, ADir, true};
  }
  // Local SFTP test files left in TEMP.
  int LocalTestFiles() const {
    // Counts entries in Temp whose names start with the local copy's prefix. The bool from the
    // prefix comparison adds 0 or 1.
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(Temp))
      n += e.path().filename().string().rfind("tavrio-sftp-test-", 0) == 0;
    return n;
  }
  std::unique_ptr<SshdServer> Sshd;
};

// A symlink planted at Temp/test.txt must not be written through. The test file is uploaded from a
// uniquely named private copy that is removed afterwards. The victim keeps its content, nothing
// appears in the working directory, and no ".part" name is left on the server.
TEST_F(SftpActions, TestSftpUploadsTheTestFileFromAPrivateLocalCopy) {
  const std::string upload = Sshd->Home() + "/upload";
  std::filesystem::create_directories(upload);
  Sshd->Chown(upload);
  // A link planted where a fixed local name would be: it must not be written through.
  const std::string victim = *Root / "victim.txt";
  std::ofstream(victim) << "precious";
  std::filesystem::create_symlink(victim, Temp + "/test.txt");
  // The working directory is recorded first, so the check at the end can prove no test.txt was
  // written there.
  const auto cwdBefore = std::filesystem::current_path();
  // The upload directory is padded with spaces to show it is trimmed before use.
  btnTestTavrioFTPClick(Edits(" " + upload + " "), View);
  EXPECT_EQ(View.Messages, std::vector<std::string>{"Success"});
  EXPECT_EQ(ReadWholeFile(upload + "/test.txt"), "This is a test file\r\n");
  EXPECT_EQ(ReadWholeFile(victim), "precious");
  // The local copy is gone; the planted link is left alone.
  EXPECT_EQ(LocalTestFiles(), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(Temp + "/test.txt"));
  EXPECT_FALSE(std::filesystem::exists(cwdBefore / "test.txt"));
  // Uploaded as the service uploads: under a temporary name, then renamed.
  EXPECT_FALSE(std::filesystem::exists(upload + "/.test.txt.part"));
}

// With no directory given, the test file lands in the login (home) directory.
TEST_F(SftpActions, TestSftpWithoutADirectoryWritesWhereTheServiceUploads) {
  btnTestTavrioFTPClick(Edits(""), View);
  EXPECT_EQ(View.Messages, std::vector<std::string>{"Success"});
  EXPECT_EQ(ReadWholeFile(Sshd->Home() + "/test.txt"), "This is a test file\r\n");
}

// Each SFTP failure shows two messages: a fixed summary, then the detail. A second view keeps the
// put-failure count apart from the login-failure count.
TEST_F(SftpActions, TestSftpFailuresShowTwoBoxes) {
  btnTestTavrioFTPClick(Edits("", "wrong-password"), View);
  ASSERT_EQ(View.Messages.size(), 2u);
  EXPECT_EQ(View.Messages[0], "Connection failed -- check host name and credentials");
  EXPECT_NE(View.Messages[1].find("Login to 127.0.0.1:"), std::string::npos) << View.Messages[1];

  TRecordingView view;
  btnTestTavrioFTPClick(Edits(Sshd->Home() + "/no/such/folder"), view);
  ASSERT_EQ(view.Messages.size(), 2u);
  EXPECT_EQ(view.Messages[0], "Put failed");
  EXPECT_NE(view.Messages[1].find("no such file"), std::string::npos) << view.Messages[1];
  // The private local copy is removed on the failure path too.
  EXPECT_EQ(LocalTestFiles(), 0);
}

// Runs once with ftpdirectory empty and once set to inbox. K2 has no batch file, so each run
// returns 1. The SFTP statuses have no "connected, transmitting" step.
TEST_F(SftpActions, PushLastSendsTheBatchFilesWhereTheServiceDoes) {
  const std::string inbox = Sshd->Home() + "/inbox";
  std::filesystem::create_directories(inbox);
  Sshd->Chown(inbox);
  const std::string k1 = "012345678905,3\r\n";
  WriteBatch("K1.csv", k1);
  // ftpdirectory empty: the login directory; set: that directory.
  for (const std::string& dir : {std::string(), inbox}) {
    SCOPED_TRACE(dir);
    Settings().ftpdirectory = dir;
    TRecordingView view;
    TPushLastInput in;
    in.SFTP = true;
    in.ClientIDs = {"K1", "K2"};
    EXPECT_EQ(btnPushLastClick(in, view), 1);
    EXPECT_EQ(ReadWholeFile((dir.empty() ? Sshd->Home() : dir) + "/K1.csv"), k1);
    EXPECT_EQ(view.Statuses, (std::vector<std::string>{"Transmitting last set of batches...", "SFTP connecting",
                                                       "Transmission was successful", "Transmission complete."}));
  }
}

TEST_F(SftpActions, PushLastShowsWhySftpCouldNotConnect) {
  Settings().ftppassword = "wrong";
  WriteBatch("K1.csv", "1,1\r\n");
  TPushLastInput in;
  in.SFTP = true;
  in.ClientIDs = {"K1"};
  EXPECT_EQ(btnPushLastClick(in, View), 0);
  ASSERT_EQ(View.Messages.size(), 1u);
  EXPECT_EQ(View.Messages[0].rfind("Last batch transmission failed with exception ESFTPException\nLogin to 127.0.0.1:", 0),
            0u)
      << View.Messages[0];
  EXPECT_EQ(View.Status().rfind("Last batch transmission failed: ESFTPException: Login to 127.0.0.1:", 0), 0u)
      << View.Status();
  EXPECT_NE(LogText().find("Login to 127.0.0.1:"), std::string::npos);
}

// Without rename permission, the default atomic upload fails and leaves no K12.csv. Turning
// AtomicUpload off on the same input sends the file directly, and the log records "FTP upload of
// ".
TEST_F(PushLastFtp, WithAtomicUploadsOffAServerThatCannotRenameTakesTheBatch) {
  FtpServer server(ServerDir, "tavrio", "secret", -1, {"--perm", "elradmwMT"});  // no renames
  UseServer(server);
  WriteBatch("K12.csv", "012345678905,3\r\n");
  TPushLastInput in;
  in.ClientIDs = {"K12"};
  EXPECT_EQ(btnPushLastClick(in, View), 0);
  EXPECT_EQ(View.Status(), "Last batch transmission failed for K12.csv");
  EXPECT_FALSE(std::filesystem::exists(ServerDir + "/K12.csv"));
  in.AtomicUpload = false;
  TRecordingView view;
  EXPECT_EQ(btnPushLastClick(in, view), 1);
  EXPECT_EQ(ReadWholeFile(ServerDir + "/K12.csv"), "012345678905,3\r\n");
  EXPECT_NE(LogText().find("FTP upload of "), std::string::npos);
}

}  // namespace
}  // namespace tavrio::test
