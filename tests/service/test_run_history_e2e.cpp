// The run history and "TavrioPrismService status" with the program as a real process:
// the records of successful, failed and skipped runs against prism-sim and pyftpdlib, the
// status's exit codes for healthy, failed, stale and missing or damaged histories, its
// next run and the service's state, and unknown command words.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ServiceSandbox.h"
#include "prism-sim/PrismSimProcess.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uTavrioRunHistory.h"

using namespace tavrio;
using namespace tavrio::test;
using namespace std::chrono_literals;

namespace {

class RunHistoryProcess : public ::testing::Test, protected ServiceSandbox {
 protected:
  RunHistoryProcess() : ServiceSandbox("history-e2e") { std::filesystem::create_directories(FtpDir); }
  std::string FtpDir = Root / "ftp";

  std::string HistoryPath() const { return DataPath(RunHistoryFileName); }

  using ServiceSandbox::Run;  // not ::testing::Test's
  // The run with its standard error in AErr as well.
  int Run(const std::vector<std::string>& args, std::string* AOut, std::string* AErr) {
    const int rc = Run(args, AOut);
    if (AErr) *AErr = ReadWholeFile(Root / "stderr.txt");
    return rc;
  }

  void WriteConfig(std::vector<std::string> pairs) {
    pairs.insert(pairs.begin(), "writeconfig");
    ASSERT_EQ(Run(pairs), 0) << ReadWholeFile(Root / "stderr.txt");
  }

  TRunHistory History() const { return LoadRunHistory(HistoryPath()); }
};

TEST_F(RunHistoryProcess, RunsLeaveRecordsThatStatusReads) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "2", "--items", "300"});
  FtpServer ftp(FtpDir, "user", "pw");
  const std::string ftpHost = "127.0.0.1:" + std::to_string(ftp.Port());
  WriteConfig({"clientids=1.1=K1|1.2=K2", "scanscheduling=0", "scaninterval=3600000", "prismhostname=127.0.0.1",
               "prismportnum=" + std::to_string(sim.Port()), "prismusername=sysadmin", "prismpassword=sysadmin",
               "workstationname=TavrioTest", "ftphost=" + ftpHost, "ftpusername=user", "ftppassword=pw"});

  // A successful run: one record per client ID, with what was sent.
  std::string out;
  ASSERT_EQ(Run({"once"}, &out), 0) << out;
  TRunHistory h = History();
  ASSERT_EQ(h.State, TRunHistory::hsOk) << h.Problem;
  ASSERT_EQ(h.Records.size(), 2u);
  for (const auto& r : h.Records) {
    SCOPED_TRACE(r.ClientID);
    EXPECT_TRUE(r.Succeeded) << r.Reason;
    EXPECT_EQ(r.Trigger, TRunTrigger::Once);
    EXPECT_EQ(r.Route, "ftp");
    EXPECT_EQ(r.FileName, r.ClientID + ".csv");
    EXPECT_EQ(r.FileSize, static_cast<int64_t>(std::filesystem::file_size(FtpDir + "/" + r.FileName)));
    EXPECT_GT(r.Processed, 0);
    EXPECT_NE(out.find(r.ClientID + ": OK processed=" + std::to_string(r.Processed) + " skipped=" +
                       std::to_string(r.Skipped) + " zero=" + std::to_string(r.Zero)),
              std::string::npos)
        << out;
    EXPECT_LE(r.Start, r.End);
    EXPECT_EQ(r.RunStart, h.Records[0].RunStart) << "one run";
  }
  EXPECT_EQ(h.Records[0].Stores, "1:1");
  EXPECT_EQ(h.Records[1].Stores, "1:2");
  ASSERT_EQ(Run({"status"}, &out), 0) << out;
  EXPECT_NE(out.find("K1: OK"), std::string::npos) << out;
  EXPECT_NE(out.find("Status: OK"), std::string::npos) << out;

  // A failed run: the upload server is gone.
  WriteConfig({"ftphost=127.0.0.1:" + std::to_string(UnusedLoopbackPort())});
  ASSERT_EQ(Run({"once"}, &out), 1) << out;
  h = History();
  ASSERT_EQ(h.Records.size(), 4u);
  for (size_t i = 2; i < 4; ++i) {
    EXPECT_FALSE(h.Records[i].Succeeded);
    EXPECT_NE(h.Records[i].Reason.find("not uploaded"), std::string::npos) << h.Records[i].Reason;
    EXPECT_GT(h.Records[i].Processed, 0) << "the batch was written";
  }
  ASSERT_EQ(Run({"status"}, &out), 1) << out;
  EXPECT_NE(out.find("K2: FAILED"), std::string::npos) << out;
  EXPECT_NE(out.find("Status: NOT OK"), std::string::npos) << out;

  // A run skipped before its scan (Prism down) still says so for every client ID.
  WriteConfig({"ftphost=" + ftpHost, "prismportnum=" + std::to_string(UnusedLoopbackPort())});
  ASSERT_EQ(Run({"once"}, &out), 1) << out;
  h = History();
  ASSERT_EQ(h.Records.size(), 6u);
  EXPECT_EQ(h.Records[5].Reason, "Prism could not be reached; the run was skipped");
  EXPECT_EQ(h.Records[5].FileSize, -1);

  // Back to health; a client ID taken out of the settings no longer counts.
  WriteConfig({"prismportnum=" + std::to_string(sim.Port()), "clientids=1.1=K1"});
  ASSERT_EQ(Run({"once"}, &out), 0) << out;
  ASSERT_EQ(Run({"status", "--json"}, &out), 0) << out;
  EXPECT_NE(out.find("\"status\":\"ok\",\"exitCode\":0"), std::string::npos) << out;
  EXPECT_NE(out.find("\"clientid\":\"K1\""), std::string::npos) << out;
  EXPECT_EQ(out.find("\"clientid\":\"K2\""), std::string::npos) << out;
}

TEST_F(RunHistoryProcess, StatusExitCodes) {
  WriteConfig({"clientids=1.1=K1|1.2=K2", "scanscheduling=0", "scaninterval=3600000"});
  // Whole seconds, so that the expected next run is exact.
  const TDateTime nowUTC = std::floor(LocalToUTC(Now()) * 86400) / 86400;
  auto rec = [&](const std::string& id, double ageDays, bool ok) {
    TRunRecord r;
    r.End = nowUTC - ageDays;
    r.Start = r.RunStart = r.End - 30.0 / 86400;
    r.ClientID = id;
    r.Stores = "1:1";
    r.Processed = 500;
    r.Route = "ftp";
    r.Succeeded = ok;
    if (!ok) r.Reason = "the batch file was not uploaded (see the log)";
    return FormatRunRecord(r) + "\n";
  };
  const std::string header = RunHistoryHeader() + "\n";
  const double tenMinutes = 10.0 / 1440;
  struct Case {
    const char* name;
    std::string bytes;  // "<missing>": no file; "<folder>": a folder in its place
    int exitCode;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"healthy", header + rec("K1", 1, false) + rec("K1", tenMinutes, true) + rec("K2", tenMinutes, true), 0,
       "Status: OK"},
      {"a client ID failed last", header + rec("K1", tenMinutes, true) + rec("K2", 1, true) + rec("K2", tenMinutes, false),
       1, "K2: the last run failed: the batch file was not uploaded"},
      {"uploads stale", header + rec("K1", 3, true) + rec("K2", 3, true), 1, "more than 2 days old"},
      {"a client ID never ran", header + rec("K1", tenMinutes, true), 1, "K2: no run recorded yet"},
      {"missing", "<missing>", 2, "there is no history file yet"},
      {"empty", "", 2, "the history file is empty"},
      {"header only", header, 2, "no run has been recorded yet"},
      {"cut off mid-record", header + rec("K1", tenMinutes, true) + rec("K2", tenMinutes, true).substr(0, 50), 2,
       "the last record is incomplete"},
      {"garbled line", header + rec("K1", tenMinutes, true) + "{\"clientid\n" + rec("K2", tenMinutes, true), 2,
       "1 line is not a readable record"},
      {"newer version", "{\"format\":\"TavrioPrismRunHistory\",\"version\":3}\n" + rec("K1", tenMinutes, true), 2,
       "written by a newer version"},
      {"not readable", "<folder>", 2, "cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(HistoryPath());
    if (c.bytes == "<folder>") {
      std::filesystem::create_directories(HistoryPath());
    } else if (c.bytes != "<missing>") {
      std::ofstream(HistoryPath(), std::ios::binary) << c.bytes;
    }
    std::string out;
    EXPECT_EQ(Run({"status"}, &out), c.exitCode) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    std::string json;
    EXPECT_EQ(Run({"status", "--json"}, &json), c.exitCode) << json;
    EXPECT_NE(json.find("\"exitCode\":" + std::to_string(c.exitCode)), std::string::npos) << json;
    if (std::string(c.name) == "healthy") {
      // The engine's interval schedule from the end of the last run: one hour later.
      const std::string next = FormatDateTime("yyyy-mm-dd hh:nn:ss", UTCToLocal(nowUTC - tenMinutes) + 1.0 / 24);
      EXPECT_NE(out.find("Next scheduled run: " + next), std::string::npos) << out;
      EXPECT_NE(out.find("Last successful upload: " +
                         FormatDateTime("yyyy-mm-dd hh:nn:ss", UTCToLocal(nowUTC - tenMinutes))),
                std::string::npos)
          << out;
    }
    // status only reads: the file is as it was.
    if (c.bytes != "<missing>" && c.bytes != "<folder>") {
      EXPECT_EQ(ReadWholeFile(HistoryPath()), c.bytes);
    }
  }
}

TEST_F(RunHistoryProcess, StatusSaysWhetherTheServiceRuns) {
  if (std::filesystem::exists("/run/systemd/system")) GTEST_SKIP() << "systemd answers for the service here";
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "10"});
  WriteConfig({"clientids=1.1=K1", "scanscheduling=0", "scaninterval=3600000", "prismhostname=127.0.0.1",
               "prismportnum=" + std::to_string(sim.Port()), "prismusername=sysadmin", "prismpassword=sysadmin"});
  std::string out;
  Run({"status"}, &out);
  EXPECT_NE(out.find("Service TavrioPrismConnector: stopped"), std::string::npos) << out;
  ChildProcess svc;
  svc.Start({TAVRIO_SERVICE_EXE}, Env, Root / "svc.err");
  bool running = false;
  for (int i = 0; i < 300 && !running; ++i) {
    std::this_thread::sleep_for(100ms);
    Run({"status"}, &out);
    running = out.find("Service TavrioPrismConnector: running") != std::string::npos;
  }
  EXPECT_TRUE(running) << out;
  // The service starts the history file once it is enabled.
  for (int i = 0; i < 300 && History().State != TRunHistory::hsOk; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(History().State, TRunHistory::hsOk);
  svc.Signal(SIGTERM);
  EXPECT_EQ(svc.Wait(30s), 0);
}

// A run the service could not record leaves status NOT OK, with the reason, until a later
// record is written. A folder in the place of the history's lock file makes the history
// unwritable for every account, root included.
TEST_F(RunHistoryProcess, StatusIsNotOkWhileARunCouldNotBeRecorded) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "50"});
  FtpServer ftp(FtpDir, "user", "pw");
  const std::string ftpHost = "127.0.0.1:" + std::to_string(ftp.Port());
  WriteConfig({"clientids=1.1=K1", "scanscheduling=0", "scaninterval=3600000", "prismhostname=127.0.0.1",
               "prismportnum=" + std::to_string(sim.Port()), "prismusername=sysadmin", "prismpassword=sysadmin",
               "workstationname=TavrioTest", "ftphost=" + ftpHost, "ftpusername=user", "ftppassword=pw"});
  std::string out;
  ASSERT_EQ(Run({"once"}, &out), 0) << out;
  ASSERT_EQ(Run({"status"}, &out), 0) << out;

  // A failed run that cannot be recorded: the history still shows only the success.
  const std::string lock = HistoryPath() + ".lock";
  std::filesystem::remove(lock);
  std::filesystem::create_directory(lock);
  WriteConfig({"ftphost=127.0.0.1:" + std::to_string(UnusedLoopbackPort())});
  ASSERT_EQ(Run({"once"}, &out), 1) << out;
  ASSERT_EQ(History().Records.size(), 1u);
  for (const bool json : {false, true}) {
    ASSERT_EQ(Run(json ? std::vector<std::string>{"status", "--json"} : std::vector<std::string>{"status"}, &out), 1)
        << out;
    EXPECT_NE(out.find("the run history could not be written: "), std::string::npos) << out;
    EXPECT_NE(out.find("the record of K1 was not written to " + HistoryPath()), std::string::npos) << out;
  }
  EXPECT_NE(out.find("\"writeError\":\"20"), std::string::npos) << "the time comes first: " << out;

  // The next record written clears it.
  std::filesystem::remove(lock);
  WriteConfig({"ftphost=" + ftpHost});
  ASSERT_EQ(Run({"once"}, &out), 0) << out;
  EXPECT_EQ(History().Records.size(), 2u);
  ASSERT_EQ(Run({"status"}, &out), 0) << out;
  EXPECT_EQ(out.find("could not be written"), std::string::npos) << out;
}

TEST_F(RunHistoryProcess, UnknownCommandWordsPrintTheUsage) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"stauts"}, {"status", "--verbose"}, {"-frobnicate"}}) {
    std::string out, err;
    EXPECT_EQ(Run(args, &out, &err), 2) << args[0];
    EXPECT_NE(err.find("Usage: TavrioPrismService"), std::string::npos) << err;
    EXPECT_NE(err.find("status [--json]"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(DataPath("TavrioPrism.cfg"))) << "nothing was started";
  }
  std::string out;
  EXPECT_EQ(Run({"--help"}, &out), 0);
  EXPECT_NE(out.find("Usage: TavrioPrismService"), std::string::npos) << out;
}

}  // namespace
