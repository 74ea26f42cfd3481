// A private data tree per test: PROGRAMDATA points at a fresh temporary folder, the
// deployment values come from a file written here, and the log goes to a folder that
// the test can read back once logging has ended.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../common/TestFiles.h"
#include "shared/uKwDateTime.h"
#include "shared/uKwLogging.h"
#include "shared/uTavrioDeployment.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioPrismFolders.h"

namespace tavrio::test {

inline std::string MakeTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavrio-settings-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// One log entry as the log file holds it after the timestamp.
inline std::string LogEntry(const std::string& type, const std::string& area, const std::string& msg) {
  std::string a = area.substr(0, 50);
  a.resize(50, ' ');
  return type + "|" + a + "| " + msg + "\r\n";
}

class DataTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = MakeTempDir();
    ProgramData = Root + "/programdata";
    std::filesystem::create_directory(ProgramData);
    setenv("PROGRAMDATA", ProgramData.c_str(), 1);
    ResetCommonAppDataFolder();
    DeployFile = Root + "/TavrioPrismDeploy.ini";
    WriteAll(DeployFile,
             "ftphost=upload.deploy.example\nftpusername=deployuser\nftppassword=deploypass\n"
             "prismusername=deployadmin\nprismpassword=deployadminpass\n"
             "orvexftpusername=supportuser\norvexftppassword=supportpass\n");
    LoadDeployment(DeployFile);
    ResetSettings();
    ConfigLog = "[not loaded]";
    LogFolderPath = Root + "/logs";
    std::filesystem::create_directory(LogFolderPath);
    LogDir = LogFolderPath;
    StartGlobalLogging("SettingsTest", false);
    SetGlobalLogLevel(9);
  }

  void TearDown() override {
    EndGlobalLogging();
    ResetClock();
    ResetCommonAppDataFolder();
    std::error_code ec;
    std::filesystem::remove_all(Root, ec);
  }

  // Ends logging (so every queued line is written) and returns all log text.
  std::string LogText() {
    EndGlobalLogging();
    std::string all;
    for (auto& e : std::filesystem::directory_iterator(LogFolderPath)) all += ReadAll(e.path().string());
    return all;
  }

  std::string Root, ProgramData, DeployFile, LogFolderPath;
};

}  // namespace tavrio::test
