// Each test: its own data folder (PROGRAMDATA), TEMP folder, deployment file and log
// folder; a view that records what the actions show.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "configurator/core/uTavrioActionView.h"
#include "shared/uKwLogging.h"
#include "shared/uTavrioDeployment.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioPrismFolders.h"

namespace tavrio::test {

// The progress window's calls, in order, as "title:...", "max:N", "gauge:...", "show".
class TRecordingProgress : public TProgressSink {
 public:
  // The progress object appends to a vector held by reference, so the view that owns the vector
  // must outlive every progress object it hands out.
  explicit TRecordingProgress(std::vector<std::string>& ALog) : FLog(ALog) {}
  // "free" is logged on destruction, so a test can see when an action released its progress
  // window.
  ~TRecordingProgress() override { FLog.push_back("free"); }
  void SetTitle(const std::string& ATitle) override { FLog.push_back("title:" + ATitle); }
  void SetMax(int AMax) override { FLog.push_back("max:" + std::to_string(AMax)); }
  void UpdateGauge(const std::string& AStatus) override { FLog.push_back("gauge:" + AStatus); }
  void Show() override { FLog.push_back("show"); }

 private:
  std::vector<std::string>& FLog;
};

// Stands in for the configurator's view: every call is stored and nothing is shown, so a test runs
// an action and then compares these vectors.
class TRecordingView : public TActionView {
 public:
  std::vector<std::string> Messages;  // message boxes, in order
  std::vector<std::string> Errors;    // default error boxes
  std::vector<std::string> Statuses;  // every text the status line took
  std::vector<std::string> Waits;     // wait boxes shown
  std::vector<std::string> Progress;  // progress window calls
  // Counts BeginWait calls minus EndWait calls; an action that closes every wait box leaves it at
  // 0.
  int OpenWaits = 0;

  void ShowMessage(const std::string& AText) override { Messages.push_back(AText); }
  void ShowError(const std::string& AText) override { Errors.push_back(AText); }
  void SetStatus(const std::string& AText) override { Statuses.push_back(AText); }
  void BeginWait(const std::string& AText) override {
    Waits.push_back(AText);
    ++OpenWaits;
  }
  void EndWait() override { --OpenWaits; }
  // Every progress window writes into the same Progress vector, so the entries of successive
  // windows follow one another there.
  std::unique_ptr<TProgressSink> NewProgress() override { return std::make_unique<TRecordingProgress>(Progress); }
  // The last status text, or an empty string when none was set.
  std::string Status() const { return Statuses.empty() ? std::string() : Statuses.back(); }
  int Count(const std::string& AEntry) const {
    int n = 0;
    // Counts entries that begin with AEntry, so Count("gauge:") counts every gauge update whatever
    // its text.
    for (const auto& p : Progress) n += p.rfind(AEntry, 0) == 0;
    return n;
  }
};

class ActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TMPDIR is saved before it is overwritten, so TearDown can put it back or unset it.
    if (const char* t = getenv("TMPDIR")) OldTmpDir = t;
    Root = std::make_unique<TempFolder>("actions");
    Data = *Root / "programdata";
    Temp = *Root / "tmp";
    std::filesystem::create_directories(Data);
    std::filesystem::create_directories(Temp);
    // PROGRAMDATA and TMPDIR point at folders under the test's own root, so no test sees another's
    // data or temporary files.
    setenv("PROGRAMDATA", Data.c_str(), 1);
    setenv("TMPDIR", Temp.c_str(), 1);
    DeployFile = *Root / "deploy.ini";
    WriteDeployment("installationid=INST7\n");
    setenv("TAVRIO_REGISTRY_FILE", (*Root / "registry.ini").c_str(), 1);
    // The cached data folder and settings are reset after the environment variables change, so
    // they are looked up again in the new locations.
    ResetCommonAppDataFolder();
    ResetSettings();
    LogFolder = *Root / "logs";
    std::filesystem::create_directories(LogFolder);
    LogDir = LogFolder + "/";
    StartGlobalLogging("ActionsTest", false);
    SetGlobalLogLevel(9);
    CreateDirectories();
    // Five-second connect and reply limits keep an action against a dead peer from hanging the
    // test.
    ActionConnectTimeoutMs = 5000;
    ActionReplyTimeoutMs = 5000;
  }

  void TearDown() override {
    // Logging is ended before the root folder holding the log files is removed.
    EndGlobalLogging();
    ResetCommonAppDataFolder();
    RestoreTmpDir();
    Root.reset();
  }

  void RestoreTmpDir() {
    if (OldTmpDir.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", OldTmpDir.c_str(), 1);
  }

  void WriteDeployment(const std::string& AText) {
    // The temporary stream is destroyed at the end of this statement, so the file is flushed
    // before LoadDeployment reads it.
    std::ofstream(DeployFile) << AText;
    setenv("TAVRIO_DEPLOY_FILE", DeployFile.c_str(), 1);
    LoadDeployment(DeployFile);
  }

  std::string LogText() {
    // Ending logging flushes the log files before they are read; logging stays off for the rest of
    // the test.
    EndGlobalLogging();
    std::string all;
    // The files are joined in directory iteration order, which the filesystem decides.
    for (auto& e : std::filesystem::directory_iterator(LogFolder)) all += ReadWholeFile(e.path().string());
    return all;
  }

  std::string BatchPath(const std::string& AName) const { return BatchFolder() + "/" + AName; }
  void WriteBatch(const std::string& AName, const std::string& AContent) const {
    // Binary mode writes the content's line ends as given.
    std::ofstream(BatchPath(AName), std::ios::binary) << AContent;
  }

  std::unique_ptr<TempFolder> Root;
  std::string Data, Temp, DeployFile, LogFolder, OldTmpDir;
  TRecordingView View;
};

}  // namespace tavrio::test
