// TSFTP and TTavrioSFTP against a real OpenSSH sshd on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SshdServer.h"
#include "TransferTestEnv.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "transfer/uKwSFTP.h"
#include "transfer/uTavrioFTP.h"

namespace tavrio::test {
namespace {

std::string RandomBytes(size_t ALen) {
  // A fixed seed gives the same bytes on every run, so a failing size or content repeats.
  std::mt19937 gen(12345);
  std::string s(ALen, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

class SftpTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    Server = std::make_unique<SshdServer>();
    // A skip in SetUp still runs TearDown, which copes with the unstarted server.
    if (!Server->Available()) GTEST_SKIP() << "skipped: " << Server->SkipReason();
  }
  void TearDown() override {
    // The server goes first, ending sshd and deleting its user while the test's folders still
    // exist.
    Server.reset();
    TransferTest::TearDown();
  }

  std::unique_ptr<TSFTP> Client() {
    // GlobalLogger is the logger TransferTest started, so the client's lines reach LogText.
    auto c = std::make_unique<TSFTP>("127.0.0.1", Server->Port(), GlobalLogger);
    c->SetConnectTimeout(5000);
    c->SetIdleTimeout(5000);
    return c;
  }
  std::string LocalFile(const std::string& AName, const std::string& AContent) {
    // Local sources live under Root, apart from the server's home, so a read-back of the home sees
    // only what was uploaded.
    std::string path = *Root / AName;
    WriteFile(path, AContent);
    return path;
  }
  static void WriteFile(const std::string& APath, const std::string& AContent) {
    // Binary and truncating, so CRLF and random bytes land unchanged and a shorter rewrite leaves
    // no tail.
    std::ofstream(APath, std::ios::binary | std::ios::trunc) << AContent;
  }

  std::unique_ptr<SshdServer> Server;
};

// --- uploads --------------------------------------------------------------------------

TEST_F(SftpTest, UploadsFilesOfAnySizeAndReportsProgressEndingAt100) {
  struct Case {
    const char* name;
    std::string content;
  };
  // The empty file must still report a final 100; 3 MiB + 17 bytes (3145745) is not a multiple of
  // any power-of-two block size, so a partial last block is sent.
  const std::vector<Case> cases = {
      {"empty.csv", ""},
      {"small.csv", "012345678905,3\r\n036000291452,12\r\n"},
      {"large.bin", RandomBytes(3 * 1024 * 1024 + 17)},
  };
  auto sftp = Client();
  ASSERT_TRUE(sftp->Connect(Server->User(), Server->Password())) << sftp->LastErrorMessage();
  EXPECT_EQ(sftp->LastStatus(), 1);
  EXPECT_TRUE(sftp->Connected());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> events;
    // Replaced on each pass so every case collects only its own events.
    sftp->OnPercentDone = [&](int p, bool&) { events.push_back(p); };
    ASSERT_TRUE(sftp->Put(LocalFile(c.name, c.content), c.name)) << sftp->LastErrorMessage();
    EXPECT_EQ(sftp->LastStatus(), 1);
    EXPECT_EQ(sftp->LastErrorMessage(), "");
    EXPECT_EQ(ReadWholeFile(Server->Home() + "/" + c.name), c.content);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), 100);
    // Progress may repeat a value but never goes back.
    EXPECT_TRUE(std::is_sorted(events.begin(), events.end()));
    EXPECT_EQ(sftp->PercentComplete(), 100);
    // For the empty file both counters are checked at 0 bytes and 100 percent.
    EXPECT_EQ(sftp->BytesTransferred(), static_cast<int64_t>(c.content.size()));
  }
  sftp->Disconnect();
  EXPECT_FALSE(sftp->Connected());
  // The progress handler's log line.
  EXPECT_NE(LogText().find("UploadCompleted: "), std::string::npos);
}

TEST_F(SftpTest, ReplacesTheContentOfAnExistingRemoteFile) {
  // A 5000-byte file replaced by 7 bytes shows the remote file is truncated, not just overwritten
  // from the start.
  const std::string remote = Server->Home() + "/K12.csv";
  WriteFile(remote, std::string(5000, 'x'));
  // The user must own the file for sshd to let it be replaced.
  Server->Chown(remote);
  auto sftp = Client();
  ASSERT_TRUE(sftp->Connect(Server->User(), Server->Password())) << sftp->LastErrorMessage();
  ASSERT_TRUE(sftp->Put(LocalFile("K12.csv", "new,1\r\n"), "K12.csv")) << sftp->LastErrorMessage();
  EXPECT_EQ(ReadWholeFile(remote), "new,1\r\n");
}

TEST_F(SftpTest, HostWithPortTextConnectsThere) {
  // The port in the host text wins over the 22 given as the separate argument.
  TSFTP sftp("127.0.0.1:" + std::to_string(Server->Port()), 22, nullptr);
  ASSERT_TRUE(sftp.Connect(Server->User(), Server->Password())) << sftp.LastErrorMessage();
  EXPECT_EQ(sftp.Host(), "127.0.0.1");
  EXPECT_EQ(sftp.Port(), Server->Port());
  sftp.Disconnect();
  // The shortened host is what a later Connect uses.
  ASSERT_TRUE(sftp.Connect(Server->User(), Server->Password())) << sftp.LastErrorMessage();
}

TEST(SftpPortText, DecimalOr2022) {
  // Only plain decimal digits that fit give a port; a leading blank, a trailing letter, empty text
  // or an overflowing number all fall back to 2022.
  const std::vector<std::pair<std::string, int>> cases = {
      {"2222", 2222}, {"22", 22}, {"abc", 2022}, {"", 2022}, {"22x", 2022}, {" 22", 2022}, {"99999999999", 2022}};
  for (const auto& [text, port] : cases) EXPECT_EQ(SFTPPortFromText(text), port) << '"' << text << '"';
}

// --- host key -------------------------------------------------------------------------

TEST_F(SftpTest, RecordsANewHostKeyAndRefusesAChangedOne) {
  // The bracketed host:port form is how known_hosts names a host on a port other than 22.
  const std::string entry = "[127.0.0.1]:" + std::to_string(Server->Port());
  const std::string recorded = Server->Fingerprint("hostkey_ed25519");
  {
    auto sftp = Client();
    ASSERT_TRUE(sftp->Connect(Server->User(), Server->Password())) << sftp->LastErrorMessage();
    EXPECT_EQ(sftp->ServerFingerprint(), recorded);
  }
  const std::string known = ReadWholeFile(KnownHostsFile());
  // rfind at position 0 tests that the file starts with the entry.
  EXPECT_EQ(known.rfind(entry + " ssh-ed25519 ", 0), 0u) << known;
  {
    auto sftp = Client();  // the same key again: accepted, not recorded twice
    ASSERT_TRUE(sftp->Connect(Server->User(), Server->Password())) << sftp->LastErrorMessage();
  }
  EXPECT_EQ(ReadWholeFile(KnownHostsFile()), known);

  // Another key of the same type, and a key of another type.
  for (const char* key : {"hostkey_ed25519_other", "hostkey_ecdsa"}) {
    SCOPED_TRACE(key);
    // Restarts sshd on the same port, so the recorded entry for that port now meets a different
    // key.
    Server->Start(key);
    auto sftp = Client();
    EXPECT_FALSE(sftp->Connect(Server->User(), Server->Password()));
    EXPECT_EQ(sftp->LastStatus(), 0);
    EXPECT_FALSE(sftp->Connected());
    const std::string& msg = sftp->LastErrorMessage();
    EXPECT_NE(msg.find("127.0.0.1:" + std::to_string(Server->Port())), std::string::npos) << msg;
    EXPECT_NE(msg.find("expects ssh-ed25519 " + recorded), std::string::npos) << msg;
    // ssh-keygen makes 256-bit ECDSA keys by default, whose type is ecdsa-sha2-nistp256.
    EXPECT_NE(msg.find("offered " + std::string(key == std::string("hostkey_ecdsa") ? "ecdsa-sha2-nistp256 " : "ssh-ed25519 ") +
                       Server->Fingerprint(key)),
              std::string::npos)
        << msg;
    // A refused key is never written over the recorded one.
    EXPECT_EQ(ReadWholeFile(KnownHostsFile()), known);
    // The login was never attempted: sshd saw no password.
    EXPECT_EQ(Server->Log().find("password"), std::string::npos) << Server->Log();
  }
  const std::string log = LogText();
  EXPECT_NE(log.find("trusting and recording its key ssh-ed25519 " + recorded), std::string::npos) << log;
  EXPECT_NE(log.find("Host key verification failed"), std::string::npos);
}

TEST_F(SftpTest, AnUnreadableKnownHostsFileRefusesTheConnection) {
  std::filesystem::create_directories(DataFolder());
  // The comment line is skipped; the lone word is what makes the file unreadable, and the client
  // then refuses rather than trusting any key.
  WriteFile(KnownHostsFile(), "# a comment is fine, a lone word is not\nnot-a-known-hosts-line\n");
  auto sftp = Client();
  EXPECT_FALSE(sftp->Connect(Server->User(), Server->Password()));
  EXPECT_EQ(sftp->LastStatus(), 0);
  EXPECT_NE(sftp->LastErrorMessage().find("known hosts file"), std::string::npos) << sftp->LastErrorMessage();
  // No password reached sshd: the refusal comes before the login.
  EXPECT_EQ(Server->Log().find("password"), std::string::npos);
}

// --- failures -------------------------------------------------------------------------

TEST_F(SftpTest, WrongPasswordFailsWithTheReason) {
  auto sftp = Client();
  EXPECT_FALSE(sftp->Connect(Server->User(), "not-" + Server->Password()));
  EXPECT_EQ(sftp->LastStatus(), 0);
  EXPECT_FALSE(sftp->Connected());
  EXPECT_NE(sftp->LastErrorMessage().find("Login to 127.0.0.1"), std::string::npos) << sftp->LastErrorMessage();
  EXPECT_NE(sftp->LastErrorMessage().find("Authentication failed"), std::string::npos) << sftp->LastErrorMessage();
  // The object stays usable.
  EXPECT_TRUE(sftp->Connect(Server->User(), Server->Password())) << sftp->LastErrorMessage();
}

TEST_F(SftpTest, MissingRemoteDirectory) {
  auto sftp = Client();
  ASSERT_TRUE(sftp->Connect(Server->User(), Server->Password())) << sftp->LastErrorMessage();
  // ChDir only reports; the status and message still hold the successful Connect's values.
  EXPECT_FALSE(sftp->ChDir("no-such-dir"));
  EXPECT_FALSE(sftp->HasDirHandle());
  EXPECT_EQ(sftp->LastStatus(), 1);  // ChDir leaves the status alone
  EXPECT_EQ(sftp->LastErrorMessage(), "");

  std::filesystem::create_directories(Server->Home() + "/in");
  EXPECT_TRUE(sftp->ChDir("in"));
  EXPECT_TRUE(sftp->HasDirHandle());

  // The remote path names a missing folder, giving -2 rather than the 0 of a failed session.
  EXPECT_FALSE(sftp->Put(LocalFile("K12.csv", "a,1\r\n"), "no-such-dir/K12.csv"));
  EXPECT_EQ(sftp->LastStatus(), -2);
  EXPECT_NE(sftp->LastErrorMessage().find("no such file"), std::string::npos) << sftp->LastErrorMessage();
  EXPECT_TRUE(sftp->Connected());  // the session survives a refused file
  EXPECT_NE(LogText().find("Unable to open the remote directory \"no-such-dir\""), std::string::npos);
}

TEST_F(SftpTest, VanishedLocalFileLeavesTheRemoteFileAlone) {
  const std::string remote = Server->Home() + "/K12.csv";
  WriteFile(remote, "old,1\r\n");
  Server->Chown(remote);
  auto sftp = Client();
  ASSERT_TRUE(sftp->Connect(Server->User(), Server->Password())) << sftp->LastErrorMessage();
  const std::string missing = *Root / "gone/K12.csv";
  // The local source is missing, so the upload fails before the remote file is opened and its old
  // content stays.
  EXPECT_FALSE(sftp->Put(missing, "K12.csv"));
  EXPECT_EQ(sftp->LastStatus(), 0);
  EXPECT_NE(sftp->LastErrorMessage().find(missing), std::string::npos) << sftp->LastErrorMessage();
  EXPECT_EQ(ReadWholeFile(remote), "old,1\r\n");
}

TEST_F(SftpTest, ServerGoneMidUploadFails) {
  auto sftp = Client();
  ASSERT_TRUE(sftp->Connect(Server->User(), Server->Password())) << sftp->LastErrorMessage();
  bool killed = false;
  // Killing the session at 5 percent of 16 MiB cuts the upload well before its end; the flag keeps
  // later events from killing again.
  sftp->OnPercentDone = [&](int p, bool&) {
    if (p >= 5 && !killed) {
      Server->KillSessions();
      killed = true;
    }
  };
  EXPECT_FALSE(sftp->Put(LocalFile("big.bin", RandomBytes(16 * 1024 * 1024)), "big.bin"));
  EXPECT_TRUE(killed);
  EXPECT_EQ(sftp->LastStatus(), 0);
  EXPECT_NE(sftp->LastErrorMessage().find("Upload to \"big.bin\" failed after"), std::string::npos)
      << sftp->LastErrorMessage();
  EXPECT_FALSE(sftp->Connected());
  EXPECT_LT(sftp->PercentComplete(), 100);
}

TEST_F(SftpTest, AbortFromTheProgressEventEndsWithStatusMinus3) {
  auto sftp = Client();
  ASSERT_TRUE(sftp->Connect(Server->User(), Server->Password())) << sftp->LastErrorMessage();
  // Setting abort from 60 percent on stops the upload with -3 and an exact message built from the
  // percent reached; the session stays open.
  sftp->OnPercentDone = [&](int p, bool& abort) { abort = p >= 60; };
  EXPECT_FALSE(sftp->Put(LocalFile("big.bin", RandomBytes(8 * 1024 * 1024)), "big.bin"));
  EXPECT_EQ(sftp->LastStatus(), -3);
  EXPECT_EQ(sftp->LastErrorMessage(),
            "Upload was interrupted at " + std::to_string(sftp->PercentComplete()) + "%; no errors reported");
  EXPECT_GE(sftp->PercentComplete(), 60);
  EXPECT_TRUE(sftp->Connected());
}

TEST_F(SftpTest, PutWithoutAConnectionIsMinus2) {
  auto sftp = Client();
  // No Connect was made, so Put fails at once with -2.
  EXPECT_FALSE(sftp->Put(LocalFile("K12.csv", "a,1\r\n"), "K12.csv"));
  EXPECT_EQ(sftp->LastStatus(), -2);
  EXPECT_NE(sftp->LastErrorMessage().find("not connected"), std::string::npos);
}

TEST_F(SftpTest, DropAfterConnectShowsInConnected) {
  auto sftp = Client();
  ASSERT_TRUE(sftp->Connect(Server->User(), Server->Password())) << sftp->LastErrorMessage();
  ASSERT_TRUE(sftp->Connected());
  Server->KillSessions();
  bool gone = false;
  // Polls for up to 200 × 10 ms = 2 s for the client to notice the dropped session.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !sftp->Connected();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

// Peers that are not an SSH server at all; no sshd needed.
class SftpNoServerTest : public TransferTest {};

TEST_F(SftpNoServerTest, ServerThatAcceptsButNeverSpeaksTimesOut) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, read back by getsockname.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The listening socket is never accepted on: the backlog completes the TCP connect, but no SSH
  // banner ever comes, so the 300 ms handshake limit fires.
  ASSERT_EQ(::listen(s, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  TSFTP sftp("127.0.0.1", ntohs(a.sin_port), GlobalLogger);
  sftp.SetConnectTimeout(300);
  sftp.SetIdleTimeout(300);
  EXPECT_FALSE(sftp.Connect("user", "pass"));
  EXPECT_EQ(sftp.LastStatus(), 0);
  EXPECT_NE(sftp.LastErrorMessage().find("SSH handshake with 127.0.0.1"), std::string::npos) << sftp.LastErrorMessage();
  EXPECT_NE(sftp.LastErrorMessage().find("did not answer within 300 ms"), std::string::npos)
      << sftp.LastErrorMessage();
  EXPECT_FALSE(sftp.Connected());
  ::close(s);
}

TEST_F(SftpNoServerTest, ClosedPortAndUnknownHost) {
  struct Case {
    std::string host;
    const char* expect;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + std::to_string(UnusedLoopbackPort()), "Connection refused"},
      {"no-such-host.invalid", "Unable to find the SFTP host no-such-host.invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    TSFTP sftp(c.host, 22, GlobalLogger);
    EXPECT_FALSE(sftp.Connect("user", "pass"));
    EXPECT_EQ(sftp.LastStatus(), 0);
    EXPECT_NE(sftp.LastErrorMessage().find(c.expect), std::string::npos) << sftp.LastErrorMessage();
  }
}

// --- TTavrioSFTP ----------------------------------------------------------------------

TEST_F(SftpTest, TavrioClientTakesTheTrimmedEndPointAndAccount) {
  // Blanks and a tab around host, user and password must be trimmed by TTavrioSFTP before use.
  Settings().ftphost = "  127.0.0.1:" + std::to_string(Server->Port()) + " ";
  Settings().ftpusername = " " + Server->User() + "\t";
  Settings().ftppassword = " " + Server->Password() + " ";
  TTavrioSFTP sftp;
  EXPECT_EQ(sftp.Host(), "127.0.0.1:" + std::to_string(Server->Port()));
  // The port stays 22 until Connect splits the port off the host text.
  EXPECT_EQ(sftp.Port(), 22);
  ASSERT_TRUE(sftp.Connect()) << sftp.LastErrorMessage();
  EXPECT_EQ(sftp.Port(), Server->Port());
  sftp.Disconnect();
}

}  // namespace
}  // namespace tavrio::test
