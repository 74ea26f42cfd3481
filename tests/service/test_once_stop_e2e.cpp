// "TavrioPrismService once" stopped by SIGTERM while the pages of a store come in, against
// prism-sim and pyftpdlib: the batch in progress is discarded (no ".part" left, nothing
// uploaded), the run is recorded as stopped and the program says so with a non-zero status.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "ServiceSandbox.h"
#include "prism-sim/PrismSimProcess.h"
#include "shared/uTavrioRunHistory.h"

using namespace tavrio;
using namespace tavrio::test;
using namespace std::chrono_literals;

namespace {

class OnceStop : public ::testing::Test, protected ServiceSandbox {
 protected:
  OnceStop() : ServiceSandbox("once-stop") { std::filesystem::create_directories(FtpDir); }
  using ServiceSandbox::Run;  // not ::testing::Test's
  std::string FtpDir = Root / "ftp";
};

TEST_F(OnceStop, SigtermMidPageDiscardsTheBatchAndRecordsTheStop) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "2500"});
  FtpServer ftp(FtpDir, "user", "pw");
  std::string out;
  ASSERT_EQ(Run({"writeconfig", "clientids=1.1=K1", "scanscheduling=0", "scaninterval=3600000",
                 "prismhostname=127.0.0.1", "prismportnum=" + std::to_string(sim.Port()), "prismusername=sysadmin",
                 "prismpassword=sysadmin", "workstationname=TavrioTest",
                 "ftphost=127.0.0.1:" + std::to_string(ftp.Port()), "ftpusername=user", "ftppassword=pw",
                 "loglevel=5"},
                &out),
            0)
      << out;
  httplib::Client control(sim.Host(), sim.Port());
  ASSERT_EQ(control.Post("/sim/faults?delay_ms=1000")->status, 200);  // each page takes a second

  ChildProcess run;
  run.Start({TAVRIO_SERVICE_EXE, "once"}, Env, Root / "once.err");
  bool writing = false;
  for (int i = 0; i < 600 && !writing; ++i) {
    std::this_thread::sleep_for(100ms);
    writing = std::filesystem::exists(DataPath("Batch/.K1.csv.part"));
  }
  ASSERT_TRUE(writing) << "the run never started its batch";
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(30s), 1);  // the bound only stops a hung test
  out = run.Output();
  EXPECT_NE(out.find("Stopped: the run was ended by a stop request"), std::string::npos) << out;
  EXPECT_NE(out.find("K1: FAILED"), std::string::npos) << out;

  EXPECT_FALSE(std::filesystem::exists(DataPath("Batch/.K1.csv.part")));
  EXPECT_FALSE(std::filesystem::exists(DataPath("Batch/K1.csv")));
  EXPECT_FALSE(std::filesystem::exists(FtpDir + "/K1.csv")) << "an incomplete batch was uploaded";
  const TRunHistory h = LoadRunHistory(DataPath(RunHistoryFileName));
  ASSERT_EQ(h.State, TRunHistory::hsOk) << h.Problem;
  ASSERT_EQ(h.Records.size(), 1u);
  EXPECT_EQ(h.Records[0].ClientID, "K1");
  EXPECT_FALSE(h.Records[0].Succeeded);
  EXPECT_EQ(h.Records[0].Reason, "stopped");
  EXPECT_NE(Log().find("Stop requested; ending the run in progress."), std::string::npos);
}

}  // namespace
