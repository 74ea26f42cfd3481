// FTPS and the e-mail route against real TLS peers on loopback (vsftpd, aiosmtpd with
// STARTTLS and a login): what arrives is the batch file byte for byte, and
// every refused certificate, pin, login, address or size ends as a failure that says what
// was wrong, with nothing taken as sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TlsPeers.h"
#include "TransferTestEnv.h"
#include "shared/uKwStreams.h"
#include "shared/uTavrioDeployment.h"
#include "transfer/uKwTLS.h"
#include "transfer/uTavrioEmail.h"
#include "transfer/uTavrioUpload.h"

namespace tavrio::test {
namespace {

// Tests the FTPS and e-mail upload routes against loopback TLS peers. Each fixture writes a
// generated batch to Local and fills in a client with Prepare. Send then wraps that client in a
// route and requires that the Connect and SendFile verdict agrees with LastError. TlsTest rewrites
// the deployment file around every test so the test CA is trusted only while the test runs, and a
// test can switch it off to fall back to the system store. SilentAfterAuthTls is a hand-made peer
// that stalls once TLS is requested, so the client's read limit can be checked.
std::string Batch(size_t ABytes) {
  std::string s;
  // Each line is a counter from 100000000000 plus fixed fields, including non-ASCII bytes and a
  // CRLF ending, so any transfer that rewrites line ends or bytes changes the content.
  for (int i = 0; s.size() < ABytes; ++i) s += "K" + std::to_string(100000000000 + i) + ",7,\xE9t\xE9\r\n";
  // The loop can overshoot by most of a line; resize cuts to exactly ABytes, so for example
  // Batch(1000) may end in the middle of a line.
  s.resize(ABytes);
  return s;
}

class TlsTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    // Runs after the base SetUp because the deployment file lives under Root.
    TrustTestCA(true);
    Local = *Root / "K1.csv";
  }
  void TearDown() override {
    // Undoes the trust before the base teardown, so the next test starts from the system's store.
    TrustTestCA(false);
    TransferTest::TearDown();
  }
  // The deployment's tlscafile names the test CA, or nothing (the system's store).
  void TrustTestCA(bool ATrust) {
    const std::string deploy = *Root / "deploy.ini";
    // Truncating with an empty string leaves deploy.ini empty, so LoadDeployment sees no tlscafile
    // at all.
    std::ofstream(deploy, std::ios::trunc) << (ATrust ? "tlscafile=" + TestCerts::Get().CA() + "\n" : "");
    LoadDeployment(deploy);
  }
  void WriteLocal(const std::string& AContent) {
    std::ofstream(Local, std::ios::binary | std::ios::trunc) << AContent;
  }
  std::string Local;
  std::string Error;
};

// --- FTPS -----------------------------------------------------------------------------

class FtpsRoute : public TlsTest {
 protected:
  void SetUp() override {
    // Checked before any setup, so a test is skipped with the reason vsftpd gives rather than
    // failing.
    if (const std::string why = VsftpdServer::SkipReason(); !why.empty()) GTEST_SKIP() << why;
    TlsTest::SetUp();
    Dir = *Root / "ftproot";
    std::filesystem::create_directories(Dir);
  }
  void Prepare(TKwFTPClient& AFtp, int APort, const std::string& APin = "") {
    AFtp.Host = "127.0.0.1";
    AFtp.Port = APort;
    AFtp.Username = "tavrio";
    AFtp.Password = "secret";
    AFtp.ConnectTimeoutMs = 5000;
    AFtp.ReadTimeoutMs = 5000;
    AFtp.UseTLS = true;
    AFtp.PinnedPublicKey = APin;
  }
  // Same settings, but the credentials come from the running server instead of the fixed pair.
  void Prepare(TKwFTPClient& AFtp, const VsftpdServer& AServer, const std::string& APin = "") {
    Prepare(AFtp, AServer.Port(), APin);
    AFtp.Username = AServer.User();
    AFtp.Password = AServer.Password();
  }
  // Connects and sends the local file as K1.csv; the route's verdict (its reason in Error).
  bool Send(TKwFTPClient& AFtp, bool AAtomic = true) {
    // The second field switches atomic upload on or off for the route.
    TFTPUploadRoute route(AFtp, {"", AAtomic});
    EXPECT_STREQ(route.Name(), "FTPS");
    bool ok = route.Connect() && route.SendFile(Local, "K1.csv");
    Error = route.LastError();
    // The route's contract: true exactly when LastError is empty, on success and on every failure.
    EXPECT_EQ(ok, Error.empty()) << Error;
    // Disconnects even after a failure, so a loop's next pass starts on a fresh connection.
    route.Disconnect();
    return ok;
  }
  std::string Dir;
};

TEST_F(FtpsRoute, AVerifiedServerGetsTheBatchAtomicallyAndShowsItsKey) {
  auto server = StartFtpsServer(Dir, "valid");
  // A stale K1.csv must be replaced, and Chown lets the server's user overwrite it.
  std::ofstream(Dir + "/K1.csv") << "old";
  server->Chown(Dir);
  const std::string batch = Batch(300000);
  WriteLocal(batch);
  // Both modes run against one server. FolderFiles must then show only K1.csv, so neither mode may
  // leave a temporary file behind.
  for (bool atomic : {true, false}) {
    TKwFTPClient ftp;
    Prepare(ftp, *server);
    ASSERT_TRUE(Send(ftp, atomic)) << Error << server->Log();
    EXPECT_EQ(FolderFiles(Dir), (std::map<std::string, std::string>{{"K1.csv", batch}}));
    // The pin the client reports equals the one derived from the served certificate's PEM.
    EXPECT_EQ(ftp.ServerKeyPin(), PinOfCertificatePEM(ReadWholeFile(TestCerts::Get().Pem("valid"))));
  }
}

TEST_F(FtpsRoute, ARefusedCertificateSaysWhyAndSendsNothing) {
  struct Case {
    const char* Kind;
    const char* Why;
  };
  // Each certificate kind is paired with the text its refusal must contain.
  for (const Case& c : {Case{"expired", "has expired"}, Case{"selfsigned", "self-signed"},
                        Case{"othername", "for another name"}}) {
    SCOPED_TRACE(c.Kind);
    auto server = StartFtpsServer(Dir, c.Kind);
    WriteLocal(Batch(1000));
    TKwFTPClient ftp;
    Prepare(ftp, *server);
    EXPECT_FALSE(Send(ftp));
    EXPECT_NE(Error.find(c.Why), std::string::npos) << Error;
    EXPECT_NE(Error.find("FTPS login to 127.0.0.1"), std::string::npos) << Error;
    // What the user would pin, had they checked it is their server.
    EXPECT_EQ(ftp.ServerKeyPin(), PinOfCertificatePEM(ReadWholeFile(TestCerts::Get().Pem(c.Kind))));
    // Nothing may reach the folder when the handshake is refused.
    EXPECT_TRUE(FolderFiles(Dir).empty());
  }
}

TEST_F(FtpsRoute, APinnedKeyStandsForTheCertificate) {
  TrustTestCA(false);  // the system's store: the test CA is unknown there
  auto server = StartFtpsServer(Dir, "selfsigned");
  const std::string batch = Batch(5000);
  WriteLocal(batch);
  const std::string pin = PinOfCertificatePEM(ReadWholeFile(TestCerts::Get().Pem("selfsigned")));
  ASSERT_FALSE(pin.empty());
  {
    TKwFTPClient ftp;
    // Spaces around the pin must be tolerated, so a pasted value still matches.
    Prepare(ftp, *server, " " + pin + " ");
    ASSERT_TRUE(Send(ftp)) << Error;
    EXPECT_EQ(FolderFiles(Dir), (std::map<std::string, std::string>{{"K1.csv", batch}}));
  }
  // Removed so the next block's empty-folder check concerns only its own attempt.
  std::filesystem::remove(Dir + "/K1.csv");
  {
    // Another key (a server in between, or a replaced certificate).
    TKwFTPClient ftp;
    Prepare(ftp, *server, PinOfCertificatePEM(ReadWholeFile(TestCerts::Get().Pem("valid"))));
    EXPECT_FALSE(Send(ftp));
    EXPECT_NE(Error.find("does not match the pinned key"), std::string::npos) << Error;
    EXPECT_TRUE(FolderFiles(Dir).empty());
  }
  {
    // A pin that is not a hash (libcurl would read a file path) is refused before any I/O.
    TKwFTPClient ftp;
    Prepare(ftp, *server, "/etc/passwd");
    EXPECT_FALSE(Send(ftp));
    EXPECT_NE(Error.find("sha256//"), std::string::npos) << Error;
  }
}

TEST_F(FtpsRoute, APlainServerIsRefusedBeforeTheLogin) {
  // A plain FTP server with no TLS, so AUTH TLS is refused and the route must stop before sending
  // the password.
  FtpServer server(Dir, "tavrio", "secret");
  WriteLocal(Batch(1000));
  TKwFTPClient ftp;
  Prepare(ftp, server.Port());
  EXPECT_FALSE(Send(ftp));
  EXPECT_NE(Error.find("does not offer TLS"), std::string::npos) << Error;
  EXPECT_TRUE(FolderFiles(Dir).empty());
}

// Answers AUTH TLS and then says nothing more: the handshake never starts.
class SilentAfterAuthTls {
 public:
  SilentAfterAuthTls() {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // len must start as the full structure size for getsockname to fill it.
    socklen_t len = sizeof a;
    // sin_port is left at zero, so the kernel picks a free port; getsockname reads it back for
    // FPort.
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListen, 1) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("the silent server could not listen");
    FPort = ntohs(a.sin_port);
    // Started last, once the socket listens, so a client connecting through Port() is always
    // accepted.
    FThread = std::thread([this] { Serve(); });
  }
  ~SilentAfterAuthTls() {
    ::shutdown(FListen, SHUT_RDWR);
    ::close(FListen);
    // shutdown on the listening socket wakes an accept still waiting in Serve, so this join does
    // not wait for a client that never came.
    if (FThread.joinable()) FThread.join();
  }
  int Port() const { return FPort; }
  // What the client sent, once it has closed the connection.
  std::string Heard() {
    // Serve ends only when recv returns zero or an error, that is once the client has closed.
    // After this join, the destructor's joinable check skips a second join.
    FThread.join();
    return FHeard;
  }

 private:
  void Serve() {
    const int s = ::accept(FListen, nullptr, nullptr);
    if (s < 0) return;
    const std::string hello = "220 ready\r\n", proceed = "234 Proceed with negotiation.\r\n";
    ::send(s, hello.data(), hello.size(), MSG_NOSIGNAL);
    char buf[512];
    ssize_t n;
    bool answered = false;
    // Records everything until the peer closes, including the handshake bytes that follow AUTH
    // TLS, which are never answered.
    while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) {
      FHeard.append(buf, static_cast<size_t>(n));
      // Searches the whole buffer because the command may arrive split across several recv calls.
      if (!answered && FHeard.find("AUTH TLS\r\n") != std::string::npos) {
        ::send(s, proceed.data(), proceed.size(), MSG_NOSIGNAL);
        answered = true;
      }
    }
    ::close(s);
  }
  int FListen = -1;
  int FPort = 0;
  std::thread FThread;
  std::string FHeard;
};

// The handshake after AUTH TLS is bounded by the client's read limit like every other
// wait (no connect limit of its own is set here, as in the service).
TEST_F(FtpsRoute, AServerSilentAfterAuthTlsIsGivenUpAtTheReadLimit) {
  WriteLocal(Batch(1000));
  SilentAfterAuthTls server;
  TKwFTPClient ftp;
  Prepare(ftp, server.Port());
  // With no connect limit, only the 1500 ms read limit can end the stalled handshake, which keeps
  // the test short.
  ftp.ConnectTimeoutMs = 0;
  ftp.ReadTimeoutMs = 1500;
  EXPECT_FALSE(Send(ftp));
  EXPECT_NE(Error.find("FTPS login to 127.0.0.1"), std::string::npos) << Error;
  EXPECT_NE(Error.find("SSL connection timeout"), std::string::npos) << Error;
  const std::string heard = server.Heard();
  EXPECT_NE(heard.find("AUTH TLS"), std::string::npos) << heard;
  // No USER shows the login was never sent in the clear after the handshake failed.
  EXPECT_EQ(heard.find("USER"), std::string::npos) << heard;
}

// --- E-mail ---------------------------------------------------------------------------

class EmailRoute : public TlsTest {
 protected:
  void SetUp() override {
    TlsTest::SetUp();
    Mailbox = *Root / "mailbox";
    std::filesystem::create_directories(Mailbox);
  }
  void Prepare(TKwSMTPClient& ASmtp, int APort, bool AImplicit, const std::string& APassword = SmtpServer::Password) {
    PresetSMTPClient(ASmtp, "127.0.0.1:" + std::to_string(APort), SmtpServer::User, APassword, AImplicit, false);
    ASmtp.ConnectTimeoutMs = 5000;
    ASmtp.ReadTimeoutMs = 10000;
  }
  bool Send(TKwSMTPClient& ASmtp, const std::string& ATo = "upload@listing.example") {
    // The quoted display name checks header escaping, as matched at the From line below.
    TEmailUploadRoute route(ASmtp, {"store@retailer.example", "Corner Store \"North\"", ATo});
    bool ok = route.Connect() && route.SendFile(Local, "K1.csv");
    Error = route.LastError();
    EXPECT_EQ(ok, Error.empty()) << Error;
    return ok;
  }
  std::string Mailbox;
};

TEST_F(EmailRoute, TheBatchArrivesAsACsvAttachmentByteForByte) {
  const std::string batch = Batch(200000);
  WriteLocal(batch);
  for (bool implicit : {false, true}) {
    SCOPED_TRACE(implicit ? "implicit TLS" : "STARTTLS");
    // A fresh mailbox per mode restarts the server's numbering, so both passes expect msg-1.
    std::filesystem::remove_all(Mailbox);
    std::filesystem::create_directories(Mailbox);
    SmtpServer server(Mailbox, "valid", implicit ? std::vector<std::string>{"--implicit"} : std::vector<std::string>{});
    TKwSMTPClient smtp;
    Prepare(smtp, server.Port(), implicit);
    ASSERT_TRUE(Send(smtp)) << Error;
    EXPECT_NE(smtp.LastReply().find("250 2.0.0 Message 1 accepted"), std::string::npos) << smtp.LastReply();
    const auto files = FolderFiles(Mailbox);
    ASSERT_EQ(files.count("msg-1-K1.csv"), 1u);
    // Compared with == so a mismatch does not print 200000 bytes of content.
    EXPECT_TRUE(files.at("msg-1-K1.csv") == batch) << "the attachment differs from the batch file";
    EXPECT_EQ(files.at("msg-1-K1.csv.type"), "text/csv");
    const std::string& raw = files.at("msg-1.eml");
    EXPECT_NE(raw.find("X-Envelope-From: store@retailer.example"), std::string::npos);
    EXPECT_NE(raw.find("X-Envelope-To: upload@listing.example"), std::string::npos);
    // The inner quotes of the display name appear backslash-escaped inside the quoted phrase.
    EXPECT_NE(raw.find("From: \"Corner Store \\\"North\\\"\" <store@retailer.example>"), std::string::npos) << raw;
  }
}

TEST_F(EmailRoute, EveryRefusalIsAFailureThatSaysWhy) {
  WriteLocal(Batch(50000));
  struct Case {
    const char* Name;
    const char* Cert;
    std::vector<std::string> ServerArgs;
    std::string Password;
    std::string To;
    const char* Why;
  };
  // Each case changes one thing from a working send. "too large" pairs a 10000-byte limit with the
  // 50000-byte batch, and the bad address holds a line break and a second command that must be
  // refused as an address.
  const std::vector<Case> cases = {
      {"wrong password", "valid", {}, "wrong", "upload@listing.example", "refused the login"},
      {"sender refused", "valid", {"--refuse-sender", "store@retailer.example"}, SmtpServer::Password,
       "upload@listing.example", "550 5.7.1 Sender refused"},
      {"recipient refused", "valid", {"--refuse-recipient", "upload@listing.example"}, SmtpServer::Password,
       "upload@listing.example", "550 5.1.1 Recipient refused"},
      {"no STARTTLS", "valid", {"--no-tls"}, SmtpServer::Password, "upload@listing.example", "TLS"},
      {"too large", "valid", {"--size-limit", "10000"}, SmtpServer::Password, "upload@listing.example", "552"},
      {"expired certificate", "expired", {}, SmtpServer::Password, "upload@listing.example", "has expired"},
      {"certificate for another name", "othername", {}, SmtpServer::Password, "upload@listing.example",
       "for another name"},
      {"bad recipient address", "valid", {}, SmtpServer::Password, "upload@listing.example>\r\nRCPT TO:<x@y",
       "not a valid e-mail address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SmtpServer server(Mailbox, c.Cert, c.ServerArgs);
    TKwSMTPClient smtp;
    Prepare(smtp, server.Port(), false, c.Password);
    EXPECT_FALSE(Send(smtp, c.To));
    EXPECT_NE(Error.find(c.Why), std::string::npos) << Error;
    // The mailbox is shared across cases, so a message kept by one case would also fail every
    // later one.
    EXPECT_TRUE(FolderFiles(Mailbox).empty());
  }
}

TEST_F(EmailRoute, TheDebugConversationMasksTheLogin) {
  WriteLocal(Batch(1000));
  SmtpServer server(Mailbox, "valid");
  // Settings are filled here instead of through Prepare, because PresetSMTPClient with no
  // arguments reads them.
  Settings().smtphost = "127.0.0.1:" + std::to_string(server.Port());
  Settings().smtpusername = SmtpServer::User;
  Settings().smtppassword = SmtpServer::Password;
  Settings().debugsmtp = true;
  TKwSMTPClient smtp;
  PresetSMTPClient(smtp);
  std::string said, error;
  // The test message goes through the same client with debugsmtp on, so the conversation lands in
  // the log.
  ASSERT_TRUE(SendTestEmail(smtp, {"store@retailer.example", "", "upload@listing.example"}, said, error)) << error;
  EXPECT_NE(said.find("250"), std::string::npos) << said;
  const std::string log = LogText();
  EXPECT_NE(log.find("SMTP > STARTTLS"), std::string::npos) << log;
  EXPECT_NE(log.find("SMTP > AUTH"), std::string::npos) << log;
  // The login line is logged with a mask in place of the credentials.
  EXPECT_NE(log.find("****"), std::string::npos);
  // Neither the password nor any base64 form of the login reaches the log.
  EXPECT_EQ(log.find(SmtpServer::Password), std::string::npos);
  EXPECT_EQ(log.find("bWFtvV4VBGNrRSZaKps"), std::string::npos);  // base64 of the password
  EXPECT_EQ(log.find("AG1haWxlcgBtYWlsLVNlY3JldC03Nw"), std::string::npos);  // PLAIN's response
  const auto files = FolderFiles(Mailbox);
  ASSERT_EQ(files.count("msg-1.eml"), 1u);
  EXPECT_NE(files.at("msg-1.eml").find("Subject: Tavrio connector test message"), std::string::npos);
}

}  // namespace
}  // namespace tavrio::test
