// Test FTP over FTPS, Test Email and Push Last by e-mail against pyftpdlib's TLS server
// and aiosmtpd (STARTTLS with a login): the message says what the server said, which key
// it showed and what failed, and a failure never reads as success.
#include <filesystem>
#include <fstream>

#include "ActionsTestEnv.h"
#include "TlsPeers.h"
#include "configurator/core/uTavrioUploadTests.h"
#include "transfer/uKwTLS.h"

namespace tavrio::test {
namespace {

// The deployment names the test CA as tlscafile, so certificates signed by it verify. SetUp also
// creates the FTP root and the mailbox and sets ActionReplyTimeoutMs to 10000.
class TlsButtons : public ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    WriteDeployment("installationid=INST7\ntlscafile=" + TestCerts::Get().CA() + "\n");
    ServerDir = *Root / "ftproot";
    Mailbox = *Root / "mailbox";
    std::filesystem::create_directories(ServerDir);
    std::filesystem::create_directories(Mailbox);
    ActionReplyTimeoutMs = 10000;
  }
  // Gives the key pin of a test certificate kind, computed from its PEM file; the messages must
  // show this same value.
  static std::string PinOf(const std::string& AKind) {
    return PinOfCertificatePEM(ReadWholeFile(TestCerts::Get().Pem(AKind)));
  }
  // The password and the recipient are padded with spaces, so the sends below succeed only if both
  // are trimmed.
  TEmailEdits Email(int APort, const std::string& APassword = SmtpServer::Password) const {
    return {"127.0.0.1:" + std::to_string(APort), SmtpServer::User, " " + APassword + " ", false,
            "store@retailer.example", "Corner Store", " upload@listing.example ", true};
  }
  std::string ServerDir, Mailbox;
};

// Each case starts an FTPS server with one certificate kind. A valid certificate verifies, and a
// self-signed one passes only when its own pin is given. Expired, unpinned self-signed and
// wrong-name certificates fail with the reason and the server's key in the message.
TEST_F(TlsButtons, TestFtpOverFtpsShowsTheServersKeyAndWhatFailed) {
  if (const std::string why = VsftpdServer::SkipReason(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* Kind;
    bool Pin;
    std::string Expected;
  };
  const std::vector<Case> cases = {
      {"valid", false, "Success\nServer key: " + PinOf("valid") + " (certificate verified)"},
      {"selfsigned", true, "Success\nServer key: " + PinOf("selfsigned") + " (the pinned key)"},
      {"selfsigned", false, "self-signed"},
      {"expired", false, "has expired"},
      {"othername", false, "for another name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Kind) + (c.Pin ? " pinned" : ""));
    // A fresh server is started for each case so that it presents only that case's certificate.
    auto server = StartFtpsServer(ServerDir, c.Kind);
    View.Messages.clear();
    btnTestTavrioFTPClick({"127.0.0.1:" + std::to_string(server->Port()), server->User(), server->Password(), "", false,
                           true, true, c.Pin ? PinOf(c.Kind) : ""},
                          View);
    ASSERT_EQ(View.Messages.size(), 1u);
    const std::string& m = View.Messages[0];
    // Success cases compare the whole message, while failure cases check only the "Failed: "
    // prefix and the reason text.
    if (c.Expected.rfind("Success", 0) == 0) {
      EXPECT_EQ(m, c.Expected);
    } else {
      EXPECT_EQ(m.rfind("Failed: ", 0), 0u) << m;
      EXPECT_NE(m.find(c.Expected), std::string::npos) << m;
      // The key to pin, had the user checked it is their server.
      EXPECT_NE(m.find("The server's key is " + PinOf(c.Kind)), std::string::npos) << m;
    }
  }
  // The FTP test leaves no file on the server.
  EXPECT_TRUE(std::filesystem::is_empty(ServerDir));
}

TEST_F(TlsButtons, TestEmailShowsWhatTheServerSaid) {
  {
    SmtpServer server(Mailbox, "valid");
    btnTestTavrioEmailClick(Email(server.Port()), View);
    ASSERT_EQ(View.Messages.size(), 1u);
    // The message quotes the server's reply, and the envelope recipient arrives trimmed.
    EXPECT_EQ(View.Messages[0], "Success\nThe server said: 250 2.0.0 Message 1 accepted");
    EXPECT_NE(ReadWholeFile(Mailbox + "/msg-1.eml").find("X-Envelope-To: upload@listing.example"), std::string::npos);
  }
  struct Case {
    std::vector<std::string> ServerArgs;
    std::string Password;
    std::string Expected;
  };
  // The cases are a wrong password, a refused recipient and a server without TLS.
  const std::vector<Case> cases = {
      {{}, "wrong", "refused the login"},
      {{"--refuse-recipient", "upload@listing.example"}, SmtpServer::Password, "550 5.1.1 Recipient refused"},
      {{"--no-tls"}, SmtpServer::Password, "TLS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expected);
    // The mailbox is recreated empty for each case, so an empty mailbox afterwards shows that
    // nothing was delivered.
    std::filesystem::remove_all(Mailbox);
    std::filesystem::create_directories(Mailbox);
    SmtpServer server(Mailbox, "valid", c.ServerArgs);
    View.Messages.clear();
    btnTestTavrioEmailClick(Email(server.Port(), c.Password), View);
    ASSERT_EQ(View.Messages.size(), 1u);
    EXPECT_EQ(View.Messages[0].rfind("Failed: ", 0), 0u) << View.Messages[0];
    EXPECT_NE(View.Messages[0].find(c.Expected), std::string::npos) << View.Messages[0];
    EXPECT_TRUE(std::filesystem::is_empty(Mailbox));
  }
  // "SMTP debug" was ticked: the conversation is in the log, the password is not.
  const std::string log = LogText();
  EXPECT_NE(log.find("SMTP > AUTH"), std::string::npos);
  EXPECT_EQ(log.find(SmtpServer::Password), std::string::npos);
}

TEST_F(TlsButtons, PushLastSendsByFtpsAndByEmail) {
  if (const std::string why = VsftpdServer::SkipReason(); !why.empty()) GTEST_SKIP() << why;
  auto ftps = StartFtpsServer(ServerDir, "valid");
  SmtpServer smtp(Mailbox, "valid");
  Settings().ftphost = "127.0.0.1:" + std::to_string(ftps->Port());
  Settings().ftpusername = ftps->User();
  Settings().ftppassword = ftps->Password();
  std::string batch;
  // The batch has 4000 CRLF-ended lines, each a 12-digit number and a digit from 0 to 8. It is
  // compared byte for byte at both ends.
  for (int i = 0; i < 4000; ++i) batch += std::to_string(400000000000 + i) + "," + std::to_string(i % 9) + "\r\n";
  WriteBatch("K12.csv", batch);
  TPushLastInput in;
  in.FTPS = true;
  in.UseEmailToUploadFiles = true;
  in.Email = Email(smtp.Port());
  in.ClientIDs = {"K12"};
  // The result is 2 when both the FTPS push and the e-mail push succeed, and 1 below when the
  // e-mail is refused.
  EXPECT_EQ(btnPushLastClick(in, View), 2);
  EXPECT_TRUE(View.Messages.empty()) << View.Messages[0];
  // The comparison is wrapped in EXPECT_TRUE so that a mismatch does not print the whole batch.
  EXPECT_TRUE(ReadWholeFile(ServerDir + "/K12.csv") == batch);
  EXPECT_TRUE(ReadWholeFile(Mailbox + "/msg-1-K12.csv") == batch);

  // A refused e-mail is a failed push, named in the message.
  View.Messages.clear();
  // A wrong SMTP password makes the e-mail push fail while the FTPS push still goes through.
  in.Email = Email(smtp.Port(), "wrong");
  EXPECT_EQ(btnPushLastClick(in, View), 1);
  ASSERT_EQ(View.Messages.size(), 1u);
  EXPECT_NE(View.Messages[0].find("Last batch transmission failed for K12.csv"), std::string::npos) << View.Messages[0];
  EXPECT_NE(LogText().find("e-mail upload of"), std::string::npos);
}

}  // namespace
}  // namespace tavrio::test
