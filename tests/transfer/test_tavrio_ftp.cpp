// TTavrioFTP's end-point, and the remote names of batch files.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "TransferTestEnv.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "transfer/uTavrioFTP.h"

namespace tavrio::test {
namespace {

using TavrioFtpTest = TransferTest;

// The host is trimmed, a missing port defaults to 21, a bracketed IPv6 host loses its brackets,
// and a bare "::1" counts as having no port. The user name and password are kept untrimmed.
TEST_F(TavrioFtpTest, TakesTheEndPointOfTheSettings) {
  struct Case {
    std::string host, expectHost;
    int expectPort;
  };
  const std::vector<Case> cases = {
      {" upload.example ", "upload.example", 21},
      {"upload.example:2121", "upload.example", 2121},
      {"[::1]:2121", "::1", 2121},
      {"::1", "::1", 21},
      {"upload.example:x1", "upload.example", -1},  // refused by the client's port check
  };
  Settings().ftpusername = " user ";
  Settings().ftppassword = " pass ";
  for (const auto& c : cases) {
    Settings().ftphost = c.host;
    // A fresh TTavrioFTP is built in each case because it reads ftphost from the settings when it
    // is constructed.
    TTavrioFTP ftp;
    EXPECT_EQ(ftp.Host, c.expectHost) << c.host;
    EXPECT_EQ(ftp.Port, c.expectPort) << c.host;
    EXPECT_EQ(ftp.Username, " user ");
    EXPECT_EQ(ftp.Password, " pass ");
    EXPECT_TRUE(ftp.Passive);
    EXPECT_FALSE(ftp.Connected());
  }
}

TEST_F(TavrioFtpTest, LibraryRegistrationOnlyLogsThatSftpIsBuiltIn) {
  RegisterChilkatIfNeeded({".", "./Plugins"});
  const std::string log = LogText();
  // The registration call finds nothing to load; it only logs that SFTP is built in, and the log
  // line names the function.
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
  // An empty or blank directory gives the bare file name. Otherwise a leading slash is added,
  // repeated slashes collapse, backslashes become slashes and the trailing slash is dropped. For
  // example "//in//upload//" becomes "/in/upload/K12.csv".
  for (const auto& [dir, expected] : cases) EXPECT_EQ(SFTPRemoteBatchName(dir, "K12.csv"), expected) << '"' << dir << '"';
}

TEST(BatchRemoteName, FileNamePart) {
  EXPECT_EQ(ExtractFileName("/var/lib/OrvexSoftware/TavrioPrism/Batch/K12.csv"), "K12.csv");
  EXPECT_EQ(ExtractFileName("K12.csv"), "K12.csv");
  // A path that ends in a separator has no file-name part, so the result is empty.
  EXPECT_EQ(ExtractFileName("dir/"), "");
}

}  // namespace
}  // namespace tavrio::test
