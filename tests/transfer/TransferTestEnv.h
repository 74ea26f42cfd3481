// A private data folder (PROGRAMDATA) and log folder per test; LogText ends logging and
// returns what was written.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "ChildProcess.h"
#include "shared/uKwLogging.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioPrismFolders.h"

namespace tavrio::test {

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = std::make_unique<TempFolder>("transfer");
    // PROGRAMDATA is pointed at this test's folder and created before ResetCommonAppDataFolder and
    // ResetSettings run, so each test starts from its own empty data folder.
    setenv("PROGRAMDATA", (*Root / "programdata").c_str(), 1);
    std::filesystem::create_directories(*Root / "programdata");
    ResetCommonAppDataFolder();
    ResetSettings();
    LogFolder = *Root / "logs";
    std::filesystem::create_directories(LogFolder);
    // LogDir gets the folder with a trailing slash; LogFolder keeps it without, for LogText's
    // directory walk.
    LogDir = LogFolder + "/";
    StartGlobalLogging("TransferTest", false);
    SetGlobalLogLevel(9);
  }

  void TearDown() override {
    EndGlobalLogging();
    ResetCommonAppDataFolder();
    Root.reset();
  }

  // Ends logging first so the files are complete; every later line of the test goes unlogged, and
  // TearDown's second EndGlobalLogging follows it. Files are joined in directory order.
  std::string LogText() {
    EndGlobalLogging();
    std::string all;
    for (auto& e : std::filesystem::directory_iterator(LogFolder)) all += ReadWholeFile(e.path().string());
    return all;
  }

  // The SFTP client's known-hosts file as the tests expect to find it in the data folder.
  std::string KnownHostsFile() const { return DataFolder() + "/sftp_known_hosts"; }

  std::unique_ptr<TempFolder> Root;
  std::string LogFolder;
};

}  // namespace tavrio::test
