// TTavrioFTP against pyftpdlib, and the remote names of batch files.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "TransferTestEnv.h"
#include "shared/uKwStreams.h"
#include "shared/uKwTextStream.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "transfer/uTavrioFTP.h"

namespace tavrio::test {
namespace {

class TavrioFtpTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    ServerDir = *Root / "ftproot";
    std::filesystem::create_directories(ServerDir);
    std::filesystem::create_directories(*Root / "batch");
  }
  // The batch file and its open ANSI stream, as the configurator's Push Last has them.
  std::unique_ptr<TAnsiTextStream> Batch(const std::string& AName, const std::string& AContent) {
    BatchPath = (*Root / "batch/") + AName;
    std::ofstream(BatchPath, std::ios::binary) << AContent;
    auto s = std::make_unique<TAnsiTextStream>(new TFileStream(BatchPath, TFileMode::fmOpenRead));
    std::string line;
    s->ReadLn(line);  // leave the position away from the start
    return s;
  }
  void UseServer(int APort) {
    Settings().ftphost = "127.0.0.1";
    Settings().ftpusername = "tavrio";
    Settings().ftppassword = "secret";
    Port = APort;
  }

  std::string ServerDir, BatchPath;
  int Port = 21;
};

TEST_F(TavrioFtpTest, TakesTheEndPointAsItIs) {
  Settings().ftphost = " upload.example ";
  Settings().ftpusername = " user ";
  Settings().ftppassword = " pass ";
  TTavrioFTP ftp;
  EXPECT_EQ(ftp.Host, " upload.example ");
  EXPECT_EQ(ftp.Username, " user ");
  EXPECT_EQ(ftp.Password, " pass ");
  EXPECT_EQ(ftp.Port, 21);
  EXPECT_FALSE(ftp.Connected());
}

TEST_F(TavrioFtpTest, UploadsTheWholeStreamUnderTheBareFileName) {
  FtpServer server(ServerDir, "tavrio", "secret");
  UseServer(server.Port());
  std::ofstream(ServerDir + "/K12.csv") << "an older and longer batch file\r\n";
  TTavrioFTP ftp;
  ftp.Port = Port;
  int connected = 0, disconnected = 0;
  ftp.OnConnected = [&] { ++connected; };
  ftp.OnDisconnected = [&] { ++disconnected; };
  ftp.Connect();
  ASSERT_TRUE(ftp.Connected());
  auto stream = Batch("K12.csv", "012345678905,3\r\n036000291452,12\r\n");
  ftp.TransmitBatch(BatchPath, stream.get());
  ftp.Disconnect();
  EXPECT_EQ(ReadWholeFile(ServerDir + "/K12.csv"), "012345678905,3\r\n036000291452,12\r\n");
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(disconnected, 1);
  const std::string log = LogText();
  EXPECT_EQ(log.find(" ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find("Leaving critical section"), std::string::npos);
}

TEST_F(TavrioFtpTest, NotConnectedSendsNothingAndSaysNothing) {
  FtpServer server(ServerDir, "tavrio", "secret");
  UseServer(server.Port());
  TTavrioFTP ftp;
  ftp.Port = Port;
  auto stream = Batch("K12.csv", "012345678905,3\r\n");
  ftp.TransmitBatch(BatchPath, stream.get());
  EXPECT_TRUE(std::filesystem::is_empty(ServerDir));
  const std::string log = LogText();
  EXPECT_EQ(log.find(" ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find("TTavrioFTP.TransmitBatch"), std::string::npos);
}

TEST_F(TavrioFtpTest, AFailedStoreIsLoggedAndSwallowed) {
  FtpServer server(ServerDir, "tavrio", "secret", /*ADropAfter=*/0);
  UseServer(server.Port());
  TTavrioFTP ftp;
  ftp.Port = Port;
  ftp.Connect();
  ASSERT_TRUE(ftp.Connected());
  auto stream = Batch("K12.csv", std::string(256 * 1024, '7'));
  EXPECT_NO_THROW(ftp.TransmitBatch(BatchPath, stream.get()));
  ftp.Disconnect();
  const std::string log = LogText();
  EXPECT_NE(log.find("EFTPException"), std::string::npos) << log;
  EXPECT_NE(log.find("TTavrioFTP.TransmitBatch"), std::string::npos) << log;
}

TEST_F(TavrioFtpTest, AMissingStreamIsLoggedAndSwallowed) {
  TTavrioFTP ftp;
  EXPECT_NO_THROW(ftp.TransmitBatch(*Root / "batch/K12.csv", nullptr));
  EXPECT_NE(LogText().find("No batch stream to upload"), std::string::npos);
}

TEST_F(TavrioFtpTest, LibraryRegistrationOnlyLogsThatSftpIsBuiltIn) {
  RegisterChilkatIfNeeded({".", "./Plugins"});
  const std::string log = LogText();
  EXPECT_NE(log.find("SFTP support is built in (libssh2 "), std::string::npos) << log;
  EXPECT_NE(log.find("RegisterChilkatIfNeeded"), std::string::npos);
}

TEST(BatchRemoteName, DirectoryNormalised) {
  const std::vector<std::tuple<std::string, std::string>> cases = {
      {"", "K12.csv"},
      {"   ", "K12.csv"},
      {"in", "/in/K12.csv"},
      {"/in/", "/in/K12.csv"},
      {"//in//upload//", "/in/upload/K12.csv"},
      {"\\in\\upload\\", "/in/upload/K12.csv"},
      {" /in ", "/in/K12.csv"},
      {"/", "/K12.csv"},
  };
  for (const auto& [dir, expected] : cases) EXPECT_EQ(SFTPRemoteBatchName(dir, "K12.csv"), expected) << '"' << dir << '"';
}

TEST(BatchRemoteName, FileNamePart) {
  EXPECT_EQ(ExtractFileName("/var/lib/OrvexSoftware/TavrioPrism/Batch/K12.csv"), "K12.csv");
  EXPECT_EQ(ExtractFileName("K12.csv"), "K12.csv");
  EXPECT_EQ(ExtractFileName("dir/"), "");
}

}  // namespace
}  // namespace tavrio::test
