// The upload routes against real servers (pyftpdlib, OpenSSH sshd): an upload replaces the
// remote file only when complete, a failed one leaves the good file in place and nothing
// a "*.csv" reader would take, and atomic uploads can be turned off for a server that
// cannot rename.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "SshdServer.h"
#include "TransferTestEnv.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "transfer/uTavrioUpload.h"

namespace tavrio::test {
namespace {

// Batch-like lines, AKind making each content distinct.
std::string Batch(size_t ABytes, char AKind) {
  std::string s;
  for (int i = 0; s.size() < ABytes; ++i) s += std::string(1, AKind) + std::to_string(100000000000 + i) + ",7\r\n";
  s.resize(ABytes);
  return s;
}

// A short stand-in for a file's content (a failure message then stays readable).
std::string Digest(const std::string& AContent) {
  return std::to_string(AContent.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(AContent));
}

// Every file of a remote folder with the digest of its content.
std::map<std::string, std::string> Listing(const std::string& ADir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(ADir))
    files[e.path().filename().string()] = Digest(ReadWholeFile(e.path().string()));
  return files;
}

// What a collector that takes "*.csv" would take.
std::map<std::string, std::string> CsvFiles(const std::string& ADir) {
  std::map<std::string, std::string> files;
  for (const auto& [name, content] : Listing(ADir))
    if (name.size() > 4 && name.substr(name.size() - 4) == ".csv") files[name] = content;
  return files;
}

using Files = std::map<std::string, std::string>;

class RouteTest : public TransferTest {
 protected:
  // Connects ARoute and sends AContent as K1.csv; the route's verdict (its reason in Error).
  bool SendOver(TUploadRoute& ARoute, const std::string& AContent) {
    const std::string local = *Root / "K1.csv";
    std::ofstream(local, std::ios::binary | std::ios::trunc) << AContent;
    if (!ARoute.Connect()) {
      Error = ARoute.LastError();
      return false;
    }
    const bool ok = ARoute.SendFile(local, "K1.csv").Ok;
    Error = ARoute.LastError();
    EXPECT_EQ(ok, Error.empty()) << Error;
    ARoute.Disconnect();
    return ok;
  }
  std::string Error;
};

// --- FTP ------------------------------------------------------------------------------

class FtpRoute : public RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    Dir = *Root / "ftproot";
    std::filesystem::create_directories(Dir);
  }
  bool Send(const FtpServer& AServer, const std::string& AContent, bool AAtomic = true) {
    TKwFTPClient ftp;
    ftp.Host = "127.0.0.1";
    ftp.Port = AServer.Port();
    ftp.Username = "tavrio";
    ftp.Password = "secret";
    ftp.ConnectTimeoutMs = 5000;
    ftp.ReadTimeoutMs = 5000;
    TFTPUploadRoute route(ftp, {"", AAtomic});
    return SendOver(route, AContent);
  }
  std::string Dir;
};

TEST_F(FtpRoute, AnUploadReplacesTheFileAndLeavesNothingElse) {
  // A server that renames over an existing file, and one that refuses to (the route
  // deletes the old file first).
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--rename-keeps-target"}}) {
    SCOPED_TRACE(extra.empty() ? "plain" : extra[0]);
    FtpServer server(Dir, "tavrio", "secret", -1, extra);
    std::ofstream(Dir + "/K1.csv") << Batch(5000, 'o');
    const std::string fresh = Batch(3000, 'n');
    ASSERT_TRUE(Send(server, fresh)) << Error;
    EXPECT_EQ(Listing(Dir), (Files{{"K1.csv", Digest(fresh)}}));
  }
}

TEST_F(FtpRoute, AnUploadCutOffMidwayLeavesTheGoodFileInPlace) {
  const std::string good = Batch(491619, 'g');
  {
    FtpServer server(Dir, "tavrio", "secret");
    ASSERT_TRUE(Send(server, good)) << Error;
  }
  {
    // The next server drops the connection after 64 KB of the upload.
    FtpServer dropping(Dir, "tavrio", "secret", 65536);
    EXPECT_FALSE(Send(dropping, Batch(491619, 'b')));
    EXPECT_FALSE(Error.empty());
    // The temporary file was removed on a new connection.
    EXPECT_EQ(Listing(Dir), (Files{{"K1.csv", Digest(good)}}));
  }
  FtpServer server(Dir, "tavrio", "secret");
  const std::string next = Batch(200000, 'n');
  ASSERT_TRUE(Send(server, next)) << Error;
  EXPECT_EQ(Listing(Dir), (Files{{"K1.csv", Digest(next)}}));
}

TEST_F(FtpRoute, AServerThatCannotRenameNeedsAtomicUploadsOff) {
  FtpServer server(Dir, "tavrio", "secret", -1, {"--perm", "elradmwMT"});  // no "f": no renames
  const std::string old = Batch(4000, 'o');
  std::ofstream(Dir + "/K1.csv") << old;
  EXPECT_FALSE(Send(server, Batch(3000, 'a')));
  EXPECT_NE(Error.find("550"), std::string::npos) << Error;  // the server's reason
  EXPECT_EQ(Listing(Dir), (Files{{"K1.csv", Digest(old)}}));

  const std::string fresh = Batch(3000, 'n');
  ASSERT_TRUE(Send(server, fresh, /*AAtomic=*/false)) << Error;
  EXPECT_EQ(Listing(Dir), (Files{{"K1.csv", Digest(fresh)}}));
}

// --- SFTP -----------------------------------------------------------------------------

class SftpRoute : public RouteTest {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    Server = std::make_unique<SshdServer>();
    if (!Server->Available()) GTEST_SKIP() << "skipped: " << Server->SkipReason();
    Inbox = Server->Home() + "/inbox";
    std::filesystem::create_directories(Inbox);
    Server->Chown(Inbox);
    Settings().ftphost = "127.0.0.1:" + std::to_string(Server->Port());
    Settings().ftpusername = Server->User();
    Settings().ftppassword = Server->Password();
  }
  void TearDown() override {
    Server.reset();
    RouteTest::TearDown();
  }
  bool Send(const std::string& AContent, bool AAtomic = true, TSFTP::TPercentDoneEvent AOnPercent = {}) {
    TSFTPUploadRoute route({Inbox, AAtomic});
    route.Client().SetConnectTimeout(5000);
    route.Client().SetIdleTimeout(5000);
    route.Client().OnPercentDone = std::move(AOnPercent);
    return SendOver(route, AContent);
  }
  // Restarts the server with other SFTP server options.
  void Restart(const std::string& AFlags) {
    Server->SftpServerFlags = AFlags;
    Server->Start("hostkey_ed25519");
  }

  std::unique_ptr<SshdServer> Server;
  std::string Inbox;
};

TEST_F(SftpRoute, AnUploadReplacesTheFileAndLeavesNothingElse) {
  // OpenSSH's server does not rename over an existing file: the route removes it first.
  std::ofstream(Inbox + "/K1.csv") << Batch(5000, 'o');
  Server->Chown(Inbox);
  const std::string fresh = Batch(3000, 'n');
  ASSERT_TRUE(Send(fresh)) << Error;
  EXPECT_EQ(Listing(Inbox), (Files{{"K1.csv", Digest(fresh)}}));
}

TEST_F(SftpRoute, AFailedUploadLeavesTheGoodFileInPlace) {
  const std::string good = Batch(491619, 'g');
  ASSERT_TRUE(Send(good)) << Error;

  // The session is killed a quarter of the way through: nothing can be cleaned up, but
  // only a temporary file that no "*.csv" reader takes is left.
  EXPECT_FALSE(Send(Batch(8 << 20, 'b'), true, [&](int APercent, bool&) {
    if (APercent >= 25) Server->KillSessions();
  }));
  EXPECT_FALSE(Error.empty());
  EXPECT_EQ(CsvFiles(Inbox), (Files{{"K1.csv", Digest(good)}}));

  // A server that refuses writes: the temporary file is removed.
  Restart("-P write");
  EXPECT_FALSE(Send(Batch(300000, 'w')));
  EXPECT_NE(Error.find("permission denied"), std::string::npos) << Error;
  EXPECT_EQ(Listing(Inbox), (Files{{"K1.csv", Digest(good)}}));

  // The next good upload replaces the file and overwrites any leftover.
  Restart("");
  const std::string next = Batch(200000, 'n');
  ASSERT_TRUE(Send(next)) << Error;
  EXPECT_EQ(Listing(Inbox), (Files{{"K1.csv", Digest(next)}}));
}

TEST_F(SftpRoute, AServerThatCannotRenameNeedsAtomicUploadsOff) {
  const std::string old = Batch(4000, 'o');
  std::ofstream(Inbox + "/K1.csv") << old;
  Server->Chown(Inbox);
  Restart("-P rename,posix-rename");
  EXPECT_FALSE(Send(Batch(3000, 'a')));
  EXPECT_NE(Error.find("Unable to rename"), std::string::npos) << Error;
  EXPECT_NE(Error.find("permission denied"), std::string::npos) << Error;
  EXPECT_EQ(Listing(Inbox), (Files{{"K1.csv", Digest(old)}}));

  const std::string fresh = Batch(3000, 'n');
  ASSERT_TRUE(Send(fresh, /*AAtomic=*/false)) << Error;
  EXPECT_EQ(Listing(Inbox), (Files{{"K1.csv", Digest(fresh)}}));
}

}  // namespace
}  // namespace tavrio::test
