// Client IDs in one run, with the program as a real process against prism-sim and
// pyftpdlib: client IDs whose batch files would share a name are refused before anything is
// written, and with isolateclientids one client ID's failure leaves the others to go on
// while a Prism that stops answering still ends the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "ServiceSandbox.h"
#include "prism-sim/PrismSimProcess.h"
#include "shared/uTavrioRunHistory.h"

using namespace tavrio;
using namespace tavrio::test;
using namespace std::chrono_literals;

namespace {

// Generated SIDs of subsidiary 1's stores (see tools/prism-sim/README.md).
std::string StoreSID(int AStore) { return std::to_string(600000000000100000ULL + AStore); }

class ClientIDsProcess : public ::testing::Test, protected ServiceSandbox {
 protected:
  ClientIDsProcess() : ServiceSandbox("client-ids-e2e") { std::filesystem::create_directories(FtpDir()); }
  using ServiceSandbox::Run;  // not ::testing::Test's
  std::string FtpDir() const { return Root / "ftp"; }

  // A fresh data folder and an empty FTP folder, and the settings of a run against APrismPort.
  void Setup(int APrismPort, int AFtpPort, const std::string& AClientIDs, bool AIsolate) {
    std::filesystem::remove_all(Data);
    std::filesystem::create_directories(Data);
    for (const auto& e : std::filesystem::directory_iterator(FtpDir())) std::filesystem::remove_all(e.path());
    std::string out;
    // --force: writeconfig itself refuses client IDs that share a file name.
    ASSERT_EQ(Run({"writeconfig", "--force", "clientids=" + AClientIDs, "scanscheduling=0", "scaninterval=3600000",
                   "prismhostname=127.0.0.1", "prismportnum=" + std::to_string(APrismPort), "prismusername=sysadmin",
                   "prismpassword=sysadmin", "workstationname=TavrioTest",
                   "ftphost=127.0.0.1:" + std::to_string(AFtpPort), "ftpusername=user", "ftppassword=pw",
                   "loglevel=5", std::string("isolateclientids=") + (AIsolate ? "1" : "0")},
                  &out),
              0)
        << out << ReadWholeFile(Root / "stderr.txt");
  }

  // The run history's record of AClientID (the last one); fails the test when there is none.
  TRunRecord Record(const std::string& AClientID) const {
    const TRunHistory h = LoadRunHistory(DataPath(RunHistoryFileName));
    for (auto it = h.Records.rbegin(); it != h.Records.rend(); ++it)
      if (it->ClientID == AClientID) return *it;
    ADD_FAILURE() << "no history record for " << AClientID;
    return {};
  }

  // The names of the files on the FTP server.
  std::set<std::string> Uploaded() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(FtpDir())) names.insert(e.path().filename().string());
    return names;
  }

  static size_t Count(const std::string& AText, const std::string& APart) {
    size_t n = 0;
    for (size_t p = 0; (p = AText.find(APart, p)) != std::string::npos; p += APart.size()) ++n;
    return n;
  }
};

TEST_F(ClientIDsProcess, ClientIDsThatShareAFileNameAreRefusedAndTheOthersGoOn) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "3", "--items", "150"});
  FtpServer ftp(FtpDir(), "user", "pw");
  // K"12 and k;12 both give K12.csv (letter case aside); the quote is kept by the list's rules.
  Setup(sim.Port(), ftp.Port(), "1.1=K\"12|1.2=k;12|1.3=K3", false);
  // Batches collected earlier: neither client ID may replace them.
  std::filesystem::create_directories(DataPath("Batch"));
  std::ofstream(DataPath("Batch/K12.csv"), std::ios::binary) << "earlier\r\n";
  std::ofstream(FtpDir() + "/K12.csv", std::ios::binary) << "earlier\r\n";

  std::string out;
  EXPECT_EQ(Run({"once"}, &out), 1) << out;
  const std::string why = "its batch file name is not unique: \"K\"12\" and \"k;12\" both give the file K12.csv";
  EXPECT_NE(out.find("K\"12: FAILED processed=0 skipped=0 zero=0 rejected=0 -- " + why), std::string::npos) << out;
  EXPECT_NE(out.find("k;12: FAILED processed=0 skipped=0 zero=0 rejected=0 -- " + why), std::string::npos) << out;
  EXPECT_NE(out.find("K3: OK"), std::string::npos) << out;
  EXPECT_GT(ReadWholeFile(FtpDir() + "/K3.csv").size(), 0u);
  EXPECT_EQ(ReadWholeFile(FtpDir() + "/K12.csv"), "earlier\r\n");
  EXPECT_EQ(ReadWholeFile(DataPath("Batch/K12.csv")), "earlier\r\n");
  EXPECT_EQ(Uploaded(), (std::set<std::string>{"K12.csv", "K3.csv"}));

  const std::string log = Log();
  EXPECT_EQ(Count(log, "Client IDs \"K\"12\" and \"k;12\" both give the file K12.csv; none of them is processed"), 1u)
      << log;
  EXPECT_EQ(Count(log, "Processing Client K"), 1u) << "only K3 is scanned";
  for (const char* id : {"K\"12", "k;12"}) {
    const TRunRecord r = Record(id);
    EXPECT_FALSE(r.Succeeded);
    EXPECT_EQ(r.Reason, why);
    EXPECT_EQ(r.FileName, "");
  }
  EXPECT_TRUE(Record("K3").Succeeded);
}

// One client ID fails on its own; isolateclientids decides whether the later ones go on.
TEST_F(ClientIDsProcess, OneClientIDsFailureEndsTheRunOnlyWithoutIsolateclientids) {
  struct TCase {
    const char* Name;
    std::vector<std::string> SimArgs;
    std::string Failing;  // the client ID that fails, mapped to store 2
    const char* Error;    // in its outcome line; null: any error
  };
  const std::string longID(300, 'L');  // a file name longer than any file system takes
  const std::vector<TCase> cases = {
      {"its store's page answers 500", {"--error-page", "1", "--fault-store", StoreSID(2)}, "B",
       "HTTP/1.1 500 Internal Server Error"},
      {"its store's page is cut short", {"--drop-page", "1", "--fault-store", StoreSID(2)}, "B", nullptr},
      {"its file name is too long", {}, longID, "File name too long"},
  };
  for (const TCase& c : cases) {
    for (const bool isolate : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (isolate ? ", isolateclientids=1" : ", isolateclientids=0"));
      std::vector<std::string> simArgs = {"--subsidiaries", "1", "--stores", "3", "--items", "150"};
      simArgs.insert(simArgs.end(), c.SimArgs.begin(), c.SimArgs.end());
      TPrismSimProcess sim(simArgs);
      FtpServer ftp(FtpDir(), "user", "pw");
      Setup(sim.Port(), ftp.Port(), "1.1=A|1.2=" + c.Failing + "|1.3=C", isolate);
      std::string out;
      EXPECT_EQ(Run({"once"}, &out), 1) << out;
      EXPECT_NE(out.find(c.Failing + ": FAILED"), std::string::npos) << out;
      if (c.Error) {
        EXPECT_NE(out.find(c.Error), std::string::npos) << out;
      }
      EXPECT_NE(out.find("A: OK"), std::string::npos) << out;
      EXPECT_FALSE(Record(c.Failing).Succeeded);
      const TRunRecord later = Record("C");
      if (isolate) {
        EXPECT_EQ(Uploaded(), (std::set<std::string>{"A.csv", "C.csv"}));
        EXPECT_NE(out.find("C: OK"), std::string::npos) << out;
        EXPECT_TRUE(later.Succeeded) << later.Reason;
        EXPECT_NE(Log().find("Client ID " + c.Failing + " failed: "), std::string::npos);
        EXPECT_EQ(out.find("Run: "), std::string::npos) << "the run itself did not fail\n" << out;
      } else {
        EXPECT_EQ(Uploaded(), (std::set<std::string>{"A.csv"}));
        EXPECT_NE(out.find("C: FAILED processed=0"), std::string::npos) << out;
        EXPECT_FALSE(later.Succeeded);
        EXPECT_EQ(later.Reason.rfind("not processed: ", 0), 0u) << later.Reason;
      }
    }
  }
}

// With isolateclientids on, a Prism that stops answering still ends the run: the client
// IDs not reached are recorded as failed with the reason.
TEST_F(ClientIDsProcess, APrismThatStopsAnsweringEndsTheRunEvenWithIsolateclientids) {
  // Every request waits, so the run is still at B or C when Prism goes.
  auto sim = std::make_unique<TPrismSimProcess>(
      std::vector<std::string>{"--subsidiaries", "1", "--stores", "4", "--items", "20", "--delay-ms", "1500"});
  FtpServer ftp(FtpDir(), "user", "pw");
  Setup(sim->Port(), ftp.Port(), "1.1=A|1.2=B|1.3=C|1.4=D", true);
  ChildProcess once;
  once.Start({TAVRIO_SERVICE_EXE, "once"}, Env, Root / "once.err");
  bool atB = false;
  for (int i = 0; i < 1200 && !atB; ++i) {
    std::this_thread::sleep_for(100ms);
    atB = std::filesystem::exists(DataPath("Logs")) && Log().find("Processing Client B") != std::string::npos;
  }
  ASSERT_TRUE(atB) << Log();
  sim.reset();  // Prism is gone: connections are refused from now on
  EXPECT_EQ(once.Wait(120s), 1);
  const std::string out = once.Output();
  EXPECT_NE(out.find("A: OK"), std::string::npos) << out;
  EXPECT_NE(out.find("Run: "), std::string::npos) << out;
  EXPECT_NE(Log().find("Prism does not answer the store query any more"), std::string::npos);
  EXPECT_EQ(Log().find("the other client IDs go on"), std::string::npos) << "Prism's failure was taken for one store's";
  const TRunRecord d = Record("D");
  EXPECT_FALSE(d.Succeeded);
  EXPECT_EQ(d.Reason.rfind("not processed: ", 0), 0u) << d.Reason;
  EXPECT_GT(d.Reason.size(), std::string("not processed: ").size());
  // B's request may still have been answered while Prism shut down; nothing after it was.
  EXPECT_EQ(Uploaded().count("C.csv") + Uploaded().count("D.csv"), 0u);
}

}  // namespace
