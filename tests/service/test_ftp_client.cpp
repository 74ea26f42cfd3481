// The FTP client against a real FTP server (pyftpdlib) on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "ChildProcess.h"
#include "shared/uKwAbort.h"
#include "shared/uKwStreams.h"
#include "transfer/uKwFTPClient.h"

using namespace tavrio;
using namespace tavrio::test;

namespace {

struct FtpClientTest : ::testing::Test {
  TempFolder Root{"ftpclient"};
  // The order in which the client's callbacks fired, compared as a whole at the end of a test.
  std::vector<std::string> Events;

  void Wire(TKwFTPClient& C) {
    C.OnConnected = [this] { Events.push_back("connected"); };
    C.OnAfterClientLogin = [this] { Events.push_back("login"); };
    C.OnWorkBegin = [this](int64_t n) { Events.push_back("begin " + std::to_string(n)); };
    C.OnWorkEnd = [this] { Events.push_back("end"); };
    C.OnAfterPut = [this] { Events.push_back("put"); };
    C.OnDisconnected = [this] { Events.push_back("disconnected"); };
  }
};

TEST_F(FtpClientTest, StoresFilesOnOneLoginReplacingOldContent) {
  // The password holds '@' and a space, and the login must still succeed with it.
  FtpServer server(Root.Path(), "user", "p@ss word");
  TKwFTPClient c;
  Wire(c);
  c.Host = "127.0.0.1";
  c.Port = server.Port();
  c.Username = "user";
  c.Password = "p@ss word";
  c.Connect();
  ASSERT_TRUE(c.Connected());

  // Binary bytes (CR LF, NUL, high bytes) must arrive unchanged; a longer old file of the
  // same name must be replaced, not appended to.
  { std::ofstream(Root / "K12.csv") << std::string(5000, 'x'); }
  static constexpr char kBytes[] = "0001,5\r\n0002,0\r\n\0\xff\xe9";
  // sizeof minus 1 drops only the literal's closing NUL and keeps the embedded one: 8 + 8 + 3 = 19
  // bytes.
  const std::string payload(kBytes, sizeof kBytes - 1);
  TMemoryStream m;
  m.WriteBuffer(payload.data(), static_cast<int32_t>(payload.size()));
  m.SetPosition(0);
  c.Put(m, "K12.csv");
  // Rewound before the second Put so it also sends all 19 bytes.
  m.SetPosition(0);
  c.Put(m, "A & B(1).csv");  // needs percent-encoding in the URL
  c.Disconnect();
  EXPECT_FALSE(c.Connected());

  EXPECT_EQ(ReadWholeFile(Root / "K12.csv"), payload);
  EXPECT_EQ(ReadWholeFile(Root / "A & B(1).csv"), payload);
  const std::string begin = "begin " + std::to_string(payload.size());
  // One connect and one login serve both uploads. Each Put reports its size, its end and its
  // completion, and the disconnect comes last.
  const std::vector<std::string> expected = {"connected", "login", begin, "end", "put",
                                             begin,       "end",   "put", "disconnected"};
  EXPECT_EQ(Events, expected);
}

TEST_F(FtpClientTest, RefusedLoginRaisesWithTheServersReason) {
  FtpServer server(Root.Path(), "user", "right");
  TKwFTPClient c;
  c.Host = "127.0.0.1";
  c.Port = server.Port();
  c.Username = "user";
  c.Password = "wrong";
  try {
    c.Connect();
    FAIL() << "login with a wrong password succeeded";
  } catch (const EFTPException& e) {
    // 530 is the FTP reply code for a refused login; the exception text must carry it.
    EXPECT_NE(std::string(e.what()).find("530"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(c.Connected());
  c.Disconnect();  // harmless after a failed connect
}

TEST_F(FtpClientTest, ServerDownRaises) {
  TKwFTPClient c;
  c.Host = "127.0.0.1";
  c.Port = UnusedLoopbackPort();
  // A bound on the connect attempt, so the test cannot hang if the refusal never arrives.
  c.ConnectTimeoutMs = 5000;
  EXPECT_THROW(c.Connect(), EFTPException);
  EXPECT_FALSE(c.Connected());
}

TEST_F(FtpClientTest, DropMidTransferRaises) {
  // The server drops the data connection after 64 KiB, well short of the 4 MiB upload below.
  FtpServer server(Root.Path(), "user", "pw", /*drop after*/ 64 * 1024);
  TKwFTPClient c;
  c.Host = "127.0.0.1";
  c.Port = server.Port();
  c.Username = "user";
  c.Password = "pw";
  c.Connect();
  TMemoryStream m;
  const std::string big(4 * 1024 * 1024, 'q');
  m.WriteBuffer(big.data(), static_cast<int32_t>(big.size()));
  m.SetPosition(0);
  EXPECT_THROW(c.Put(m, "big.csv"), EFTPException);
  c.Disconnect();
}

TEST_F(FtpClientTest, RefusesNamesAndHostsThatWouldChangeTheURL) {
  // Refused: empty names, dot names, path separators, and control characters that could inject an
  // FTP command.
  for (const char* bad : {"", ".", "..", "a/b.csv", "..\\x.csv", "a\r\nDELE x", "tab\t.csv"})
    EXPECT_FALSE(TKwFTPClient::ValidRemoteName(bad)) << bad;
  // '%' is allowed as a literal character; percent-encoding is applied later, when the URL is
  // built.
  for (const char* good : {"K12.csv", "A & B.csv", "x%20y.csv", "~[]{}!.csv"})
    EXPECT_TRUE(TKwFTPClient::ValidRemoteName(good)) << good;
  for (const char* bad : {"", "evil.com/x", "user@host", "host name", "h\r\n", "a?b", "a#b"})
    EXPECT_FALSE(TKwFTPClient::ValidHost(bad)) << bad;

  TKwFTPClient c;
  c.Host = "127.0.0.1";
  TMemoryStream m;
  // The bad name raises even though the client never connected, so the check happens before any
  // network use.
  EXPECT_THROW(c.Put(m, "../etc.csv"), EFTPException);
  c.Host = "other.example/x";
  EXPECT_THROW(c.Connect(), EFTPException);
  c.Host = "::1";
  c.Port = 2121;
  // An IPv6 literal is bracketed so that its colons are not read as the port separator.
  EXPECT_EQ(c.URLFor("a%20b"), "ftp://[::1]:2121/a%20b");
}

TEST(FtpClientStop, AStopRequestEndsAWaitForASilentServer) {
  // A server that takes the connection and never greets: the client would wait for a
  // minute; a stop ends the wait.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the system choose a free port; getsockname below reads back the one it picked.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The connection is queued by listen but never accepted or greeted, so the client waits for a
  // greeting that never comes.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

  std::atomic<bool> stop{false};
  // While this scope lives, setting stop ends the client's wait with EOperationAborted, as the
  // expectation below shows.
  TAbortScope scope(stop);
  TKwFTPClient c;
  c.Host = "127.0.0.1";
  c.Port = ntohs(a.sin_port);
  std::thread stopper([&] {
    // The 300 ms delay makes the stop arrive while Connect is already waiting for the greeting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  EXPECT_THROW(c.Connect(), EOperationAborted);
  stopper.join();
  EXPECT_FALSE(c.Connected());
  ::close(listener);
}

}  // namespace
