// The engine's SFTP route (TransmitBatch with usesftp on) against a real sshd: where the
// batch file lands, what a failure leaves in the log, and lastsuccessfulupload.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "SshdServer.h"
#include "service/dTavrioPrismConnectorLogic.h"
#include "shared/uKwLogging.h"
#include "shared/uKwTextStream.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioPrismFolders.h"

namespace tavrio::test {
namespace {

class SftpRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Server = std::make_unique<SshdServer>();
    if (!Server->Available()) GTEST_SKIP() << "skipped: " << Server->SkipReason();
    Root = std::make_unique<TempFolder>("sftproute");
    setenv("PROGRAMDATA", Root->Path().c_str(), 1);
    ResetCommonAppDataFolder();
    ResetSettings();
    ConsoleMode = true;
    Engine = std::make_unique<TdlgConnectorLogic>(IO);
    SetGlobalLogLevel(9);
    auto& S = Settings();
    S.useftptouploadfiles = true;
    S.usesftp = true;
    S.ftphost = "127.0.0.1:" + std::to_string(Server->Port());
    S.ftpusername = Server->User();
    S.ftppassword = Server->Password();
    S.debug = true;
    S.lastsuccessfulupload = 0;
  }
  void TearDown() override {
    Engine.reset();
    EndGlobalLogging();
    ResetCommonAppDataFolder();
    Server.reset();
    Root.reset();
  }

  // Writes the batch file through the engine's own stream and transmits it.
  void Transmit(const std::string& AClientID, const std::string& ALine) {
    std::unique_ptr<TAnsiTextStream> stream;
    Path = Engine->OpenStream(AClientID, stream);
    stream->WriteLn(ALine);
    Engine->CommitBatchfile(Path, stream);  // the complete batch takes its name, as in a run
    EXPECT_NO_THROW(Engine->TransmitBatch(AClientID, "", Path, stream));
    EXPECT_EQ(stream, nullptr);  // the route closes the batch file
  }
  std::string LogText() {
    EndGlobalLogging();
    std::string all;
    for (auto& e : std::filesystem::directory_iterator(LogFolder())) all += ReadWholeFile(e.path().string());
    return all;
  }

  asio::io_context IO;
  std::unique_ptr<SshdServer> Server;
  std::unique_ptr<TempFolder> Root;
  std::unique_ptr<TdlgConnectorLogic> Engine;
  std::string Path;
};

TEST_F(SftpRouteTest, UploadsIntoTheConfiguredDirectoryOrTheLoginDirectory) {
  std::filesystem::create_directories(Server->Home() + "/in/upload");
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
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    Settings().ftpdirectory = c.directory;
    Settings().lastsuccessfulupload = 0;
    const std::string id = "K" + std::to_string(++n);
    Transmit(id, "012345678905," + std::to_string(n));
    EXPECT_EQ(ReadWholeFile(c.landsIn + "/" + id + ".csv"), "012345678905," + std::to_string(n) + "\r\n");
    EXPECT_GT(Settings().lastsuccessfulupload, 0);
  }
  const std::string log = LogText();
  EXPECT_EQ(log.find("Unable to"), std::string::npos) << log;
  EXPECT_NE(log.find("Done, last error message: \"\""), std::string::npos);
}

TEST_F(SftpRouteTest, FailuresAreLoggedAtLevel0AndLeaveLastSuccessfulUploadAlone) {
  struct Case {
    std::string password, directory, expect;
  };
  const std::vector<Case> cases = {
      {"wrong", "", "Unable to connect to SFTP server: Login to 127.0.0.1"},
      {Server->Password(), "/no/such/dir", "Unable to upload K1.csv to /no/such/dir/K1.csv on the SFTP server: "},
  };
  for (const auto& c : cases) {
    Settings().ftppassword = c.password;
    Settings().ftpdirectory = c.directory;
    Transmit("K1", "012345678905,1");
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
  EXPECT_NE(log.find("no such file"), std::string::npos);
}

}  // namespace
}  // namespace tavrio::test
