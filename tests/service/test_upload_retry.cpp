// A failed upload retried before the next run: the engine in-process against prism-sim,
// pyftpdlib that refuses its first uploads and sshd, with time moved through the engine's
// clock; the service program itself for a stop while a retry waits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ServiceSandbox.h"
#include "SshdServer.h"
#include "SupportServer.h"
#include "prism-sim/PrismSimProcess.h"
#include "service/dTavrioPrismConnectorLogic.h"
#include "service/uTavrioRunStatus.h"
#include "service/uTavrioUploadRetry.h"
#include "shared/uKwDateTime.h"
#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uTavrioDeployment.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioPrismFolders.h"
#include "shared/uTavrioRunHistory.h"

using namespace tavrio;
using namespace tavrio::test;

namespace {

// Day-based date-time values count one day as 1.0, so a minute is 1/1440 of a day; T0 + 2 * Minute
// is two minutes after T0.
constexpr double Minute = 1.0 / 1440.0;

// The expected delays double from 2 minutes with each attempt until 32. The sixth attempt would be
// 64, and it is held at 60, as is every attempt after it.
TEST(UploadRetryBackoff, TwoFourEightSixteenThirtyTwoThenHourly) {
  std::vector<int> delays;
  // Attempts count from 1. Eight of them cover the five doubling steps and three capped ones.
  for (int attempt = 1; attempt <= 8; ++attempt) delays.push_back(RetryDelayMinutes(attempt));
  EXPECT_EQ(delays, (std::vector<int>{2, 4, 8, 16, 32, 60, 60, 60}));
}

// The engine with a private data folder, prism-sim and the clock in the test's hand.
class UploadRetryEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = std::make_unique<TempFolder>("retry");
    FtpDir = *Root / "ftp";
    std::filesystem::create_directories(FtpDir);
    // The variable must be set before ResetCommonAppDataFolder, because the data folder is cached
    // once it is read. The whole data tree then lies under this test's temporary root.
    setenv("PROGRAMDATA", Root->Path().c_str(), 1);
    ResetCommonAppDataFolder();
    ResetSettings();
    ConsoleMode = true;
    DatabaseReady = false;
    // The logger's writer thread reads the clock too.
    SetClock([this] { return Clock.load(); });
    // This creates the data, batch, log and data archive folders but not the batch archive folder,
    // so a batch stays in the batch folder unless a test creates that folder itself.
    CreateDirectories();
    InitConnectorCommon("TavrioPrismService");
  }
  void TearDown() override {
    // The engine goes first so that nothing logs or reads the test clock once logging ends and the
    // clock is restored. The temporary tree is removed last.
    Engine.reset();
    EndGlobalLogging();
    ResetClock();
    ResetCommonAppDataFolder();
    Root.reset();
  }

  // Settings for client IDs K1..Kn of prism-sim's stores 1..n, uploading to AHost.
  void Configure(int AClients, const std::string& AHost, const std::string& AUser, const std::string& APassword) {
    auto& S = Settings();
    std::string ids;
    // For AClients = 3 this builds "1.1=K1|1.2=K2|1.3=K3".
    for (int i = 1; i <= AClients; ++i) ids += (i > 1 ? "|" : "") + std::string("1.") + std::to_string(i) + "=K" + std::to_string(i);
    S.ClientIDList.SetDelimitedText(ids);
    S.scanscheduling = 0;
    S.scaninterval = 3600000;  // the next run an hour after the last
    S.prismhostname = "127.0.0.1";
    // Sim is a member initializer, so prism-sim is already running when a test calls Configure.
    S.prismportnum = Sim->Port();
    S.prismusername = "sysadmin";
    S.prismpassword = "sysadmin";
    S.workstationname = "TavrioTest";
    S.ftphost = AHost;
    S.ftpusername = AUser;
    S.ftppassword = APassword;
    // The settings are written to the config file. The first test reads them back with LoadConfig.
    SaveConfig();
  }
  void StartEngine() {
    Engine = std::make_unique<TdlgConnectorLogic>(IO);
    Engine->SkipSettlePauses = true;
    Engine->ConfigWaitLimit = 0;
    Engine->Enable();
    // A failed ASSERT here leaves only this helper, not the calling test.
    ASSERT_TRUE(Engine->FEnabled);
  }
  // The engine's idle tick at ANow.
  void IdleAt(TDateTime ANow) {
    Clock = ANow;
    Engine->tmIdleTimer();
  }
  // The number of batches waiting for a retry step.
  size_t Pending() const { return Engine->UploadRetry()->Pending().size(); }
  // The history is read from its file on each call, so it shows what the engine has saved so far.
  static std::vector<TRunRecord> Records() { return LoadRunHistory(RunHistoryFilePath()).Records; }
  // The complete batch of a record: archived when the archive folder exists, else still in
  // the batch folder.
  static std::string BatchOf(const TRunRecord& R) {
    return R.ArchiveName.empty() ? JoinPath({BatchFolder(), R.FileName}) : JoinPath({BatchArchiveFolder(), R.ArchiveName});
  }
  static std::string LogText() {
    // Each call logs a new marker. If the marker were reused, an earlier call's marker already on
    // disk would end the wait at once.
    static int markers = 0;
    const std::string marker = "retry test marker " + std::to_string(++markers);
    LogMsg(0, marker, LOG_INFO, "test");
    std::string all;
    // The loop polls for up to 2000 × 10 ms (about 20 s) until the marker shows in the log files.
    // The lines logged before the marker are then taken to be written as well.
    for (int i = 0; i < 2000 && all.find(marker) == std::string::npos; ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // The text is rebuilt from scratch on each pass so that no file is counted twice.
      all.clear();
      for (auto& e : std::filesystem::directory_iterator(LogFolder())) all += ReadWholeFile(e.path().string());
    }
    EXPECT_NE(all.find(marker), std::string::npos) << "the log was not written";
    return all;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Matches don't overlap, because the search resumes after each match: Count("aaaa", "aa") is
    // 2.
    for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
    return n;
  }

  // A fixed 06:00 start. Clock begins here, so each test's first run happens at T0.
  const TDateTime T0 = EncodeDate(2024, 5, 7) + EncodeTime(6, 0, 0, 0);
  // The value is atomic because the logger's writer thread reads it while the test thread sets it.
  std::atomic<TDateTime> Clock{T0};
  std::unique_ptr<TempFolder> Root;
  std::string FtpDir;
  // The member is built with the fixture, before SetUp. Its three stores back client IDs K1..K3.
  std::unique_ptr<TPrismSimProcess> Sim = std::make_unique<TPrismSimProcess>(
      std::vector<std::string>{"--subsidiaries", "1", "--stores", "3", "--items", "300"});
  // Engine is declared after IO, so on destruction it goes before the context it was built on.
  asio::io_context IO;
  std::unique_ptr<TdlgConnectorLogic> Engine;
};

TEST_F(UploadRetryEngine, TheArchivedBatchGoesThroughOnRetryAndStatusTurnsHealthy) {
  // The deployment file below gives the engine the same key and IV, so the notices it sends can be
  // read back from Envelopes().
  TSupportServer support("K7#pQ2!vR9xZ4mW8", "1F2E3D4C5B6A7988");
  const std::string deploy = *Root / "deploy.ini";
  std::ofstream(deploy) << "supporthost=127.0.0.1\nsupportport=" << support.Port()
                        << "\nsupportkey=K7#pQ2!vR9xZ4mW8\nsupportiv=1F2E3D4C5B6A7988\ninstallationid=T\n";
  LoadDeployment(deploy);
  auto notices = [&](const std::string& AText) {
    int n = 0;
    // The lambda counts the notices whose LogMessage field contains AText.
    for (const auto& e : support.Envelopes()) n += e.Field("LogMessage").find(AText) != std::string::npos;
    return n;
  };
  // The run's upload and the first retry are refused.
  FtpServer ftp(FtpDir, "user", "pw", -1, {"--refuse-first", "2"});
  Configure(1, "127.0.0.1:" + std::to_string(ftp.Port()), "user", "pw");
  StartEngine();
  // The run at T0 is refused. It leaves one failed record and one pending retry.
  Engine->tmProcessTimer();
  std::vector<TRunRecord> h = Records();
  ASSERT_EQ(h.size(), 1u);
  ASSERT_FALSE(h[0].Succeeded);
  ASSERT_EQ(h[0].ArchiveName, "") << "no archive folder: the batch stays in the batch folder";
  // The batch is read now so that the bytes the server finally receives can be compared with it.
  const std::string archived = ReadWholeFile(BatchOf(h[0]));
  ASSERT_EQ(static_cast<int64_t>(archived.size()), h[0].FileSize);
  EXPECT_EQ(Pending(), 1u);
  EXPECT_FALSE(std::filesystem::exists(FtpDir + "/K1.csv"));

  // Nothing before the first step; each step at most once, however often the tick comes.
  IdleAt(T0 + 1.9 * Minute);
  // Attempt 1 is due 2 minutes after the run. Three ticks at that exact moment still make only one
  // attempt.
  for (int i = 0; i < 3; ++i) IdleAt(T0 + 2 * Minute);
  // Attempt 2 is due 4 minutes after attempt 1, at minute 6, so minute 5.9 is still too early.
  IdleAt(T0 + 5.9 * Minute);
  std::string log = LogText();
  EXPECT_EQ(Count(log, "Retrying the upload of client ID K1's batch K1.csv, attempt"), 1u) << log;
  EXPECT_NE(log.find("attempt 1; the last failure: the batch file was not uploaded"), std::string::npos) << log;
  // The run and the failed first retry.
  EXPECT_EQ(Records().size(), 2u);
  ASSERT_EQ(Pending(), 1u);
  // A second refusal adds no new notice. Notices are counted per batch, not per attempt.
  EXPECT_EQ(notices("The batch file for client ID K1 was not uploaded"), 1) << "once per failed batch";

  // At minute 6 attempt 2 runs. Both refusals are used up, so the upload goes through.
  IdleAt(T0 + 6 * Minute);
  EXPECT_EQ(Pending(), 0u);
  EXPECT_EQ(ReadWholeFile(FtpDir + "/K1.csv"), archived) << "the bytes the run archived";
  log = LogText();
  // The reason given is attempt 1's failure, which names the temporary .part file of the put.
  EXPECT_NE(log.find("attempt 2; the last failure: FTP put of .K1.csv.part to 127.0.0.1:" + std::to_string(ftp.Port()) + " failed"), std::string::npos) << log;
  EXPECT_NE(log.find("K1.csv of client ID K1 was uploaded on retry 2"), std::string::npos) << log;
  h = Records();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[1].Trigger, TRunTrigger::Retry);
  EXPECT_FALSE(h[1].Succeeded);
  EXPECT_EQ(h[2].Trigger, TRunTrigger::Retry);
  EXPECT_TRUE(h[2].Succeeded) << h[2].Reason;
  EXPECT_EQ(h[2].Route, "ftp");
  // The retry record carries the run's item count and file size, not new ones.
  EXPECT_EQ(h[2].Processed, h[0].Processed);
  EXPECT_EQ(h[2].FileSize, h[0].FileSize);
  // The time of the last successful upload is the clock at the retry's success, not the time of
  // the run.
  EXPECT_DOUBLE_EQ(Settings().lastsuccessfulupload, T0 + 6 * Minute);
  bool changed = false;
  ASSERT_TRUE(LoadConfig(changed));
  EXPECT_DOUBLE_EQ(Settings().lastsuccessfulupload, T0 + 6 * Minute) << "saved";

  // The status is taken one minute after the success. Exit code 0 means healthy, and the text
  // mentions the retry.
  const TRunStatus st = ComputeRunStatus(RunHistoryFilePath(), LoadRunHistory(RunHistoryFilePath()), &Settings(), -1,
                                         T0 + 7 * Minute);
  EXPECT_EQ(st.ExitCode, 0) << RunStatusText(st);
  EXPECT_NE(RunStatusText(st).find("retry"), std::string::npos) << RunStatusText(st);
  EXPECT_EQ(notices("The batch file for client ID K1 was not uploaded"), 1);
  EXPECT_EQ(notices("The batch file for client ID K1 was uploaded on retry 2"), 1);
  // The global deployment is set back to one without a support host, so nothing after this test
  // uses the support server, which ends with the test.
  std::ofstream(deploy, std::ios::trunc) << "installationid=T\n";
  LoadDeployment(deploy);
}

TEST_F(UploadRetryEngine, ANewerRunOrTheDueRunEndsTheRetriesAndAFailingServerCostsOneAttemptPerStep) {
  // A refusal count of 1000 means that every upload in this test fails.
  FtpServer ftp(FtpDir, "user", "pw", -1, {"--refuse-first", "1000"});
  Configure(1, "127.0.0.1:" + std::to_string(ftp.Port()), "user", "pw");
  StartEngine();
  Engine->tmProcessTimer();
  ASSERT_EQ(Pending(), 1u);
  // The run start of the first batch is kept to tell it apart from the newer run's batch later.
  const TDateTime firstRun = Engine->UploadRetry()->Pending()[0].Batch.RunStart;

  // Ticks every 30 seconds for 31 minutes: attempts at 2, 6, 14 and 30 minutes only.
  for (double m = 0.5; m <= 31; m += 0.5) IdleAt(T0 + m * Minute);
  // Steps come at 2, 2+4=6, 6+8=14 and 14+16=30 minutes. The next one, at 30+32=62, is past the 31
  // minutes covered.
  std::string log = LogText();
  EXPECT_EQ(Count(log, "Retrying the upload of client ID K1's batch K1.csv, attempt"), 4u);
  EXPECT_NE(log.find("attempt 4; the last failure: FTP put of .K1.csv.part"), std::string::npos) << log;
  // The run and its four failed retries.
  EXPECT_EQ(Records().size(), 5u);

  // A newer run supersedes the pending retry; its own failed batch is the one retried.
  Clock = T0 + 40 * Minute;
  // At minute 40 a new run starts. It ends the old retry, and since its own upload fails too, its
  // batch is pending with no attempts yet.
  Engine->tmProcessTimer();
  log = LogText();
  EXPECT_NE(log.find("The retry of client ID K1's batch K1.csv ends: a new run starts."), std::string::npos) << log;
  ASSERT_EQ(Pending(), 1u);
  EXPECT_GT(Engine->UploadRetry()->Pending()[0].Batch.RunStart, firstRun);
  EXPECT_EQ(Engine->UploadRetry()->Pending()[0].Attempts, 0);

  // The next run being due ends it without an attempt.
  ASSERT_GT(Engine->FNextRun, Clock.load());
  // A tick exactly at the next run time ends the retry without another attempt. The count of
  // attempt lines below stays at 4.
  IdleAt(Engine->FNextRun);
  EXPECT_EQ(Pending(), 0u);
  log = LogText();
  EXPECT_NE(log.find("ends: the next run is due."), std::string::npos) << log;
  EXPECT_EQ(Count(log, "Retrying the upload of client ID K1's batch K1.csv, attempt"), 4u);
  EXPECT_FALSE(std::filesystem::exists(FtpDir + "/K1.csv"));
}

TEST_F(UploadRetryEngine, ARestartResumesThePendingRetriesAndNeverSendsAChangedOrVanishedBatch) {
  // Three refusals cover the run's three uploads, one per client, so every retry after the restart
  // is accepted.
  FtpServer ftp(FtpDir, "user", "pw", -1, {"--refuse-first", "3"});
  Configure(3, "127.0.0.1:" + std::to_string(ftp.Port()), "user", "pw");
  // With the batch archive folder present, each batch is archived and its record gets an
  // ArchiveName.
  std::filesystem::create_directories(BatchArchiveFolder());
  StartEngine();
  Engine->tmProcessTimer();
  ASSERT_EQ(Pending(), 3u);
  Engine->Disable();
  // Destroying the engine stands for a service stop. Only the run history carries the pending
  // retries across it.
  Engine.reset();  // the service stops
  const std::vector<TRunRecord> h = Records();
  ASSERT_EQ(h.size(), 3u);
  for (const auto& r : h) ASSERT_FALSE(r.ArchiveName.empty()) << "archived";
  const std::string k1 = ReadWholeFile(BatchOf(h[0]));
  {
    // K2's archived batch changes (same size, other bytes), K3's vanishes.
    std::string k2 = ReadWholeFile(BatchOf(h[1]));
    // Flipping the first byte between '9' and '8' keeps the size the same, so only the checksum
    // can tell the change.
    k2[0] = k2[0] == '9' ? '8' : '9';
    std::ofstream(BatchOf(h[1]), std::ios::binary | std::ios::trunc) << k2;
    std::filesystem::remove(BatchOf(h[2]));
  }

  Clock = T0 + 1 * Minute;
  // The restart happens at minute 1. The engine takes the three retries up again from the history.
  StartEngine();
  EXPECT_EQ(Pending(), 3u) << "picked up from the history";
  // At minute 3, attempt 1 (due at minute 2) is past due for all three. Only K1's batch is
  // unchanged and present, so only K1 is sent.
  IdleAt(T0 + 3 * Minute);
  EXPECT_EQ(Pending(), 0u);
  EXPECT_EQ(ReadWholeFile(FtpDir + "/K1.csv"), k1);
  EXPECT_FALSE(std::filesystem::exists(FtpDir + "/K2.csv"));
  EXPECT_FALSE(std::filesystem::exists(FtpDir + "/K3.csv"));
  const std::string log = LogText();
  EXPECT_NE(log.find("K1.csv of client ID K1 was uploaded on retry 1"), std::string::npos) << log;
  EXPECT_NE(log.find("The retry of client ID K2's batch K2.csv ends, nothing is sent: the batch file"), std::string::npos)
      << log;
  EXPECT_NE(log.find("has changed since the run (its checksum differs)"), std::string::npos) << log;
  EXPECT_NE(log.find("The retry of client ID K3's batch K3.csv ends, nothing is sent: the batch file"), std::string::npos)
      << log;
  EXPECT_NE(log.find("\" is gone"), std::string::npos) << log;

  // The ended retries are not taken up again by a further start.
  Engine->Disable();
  Engine.reset();
  StartEngine();
  EXPECT_EQ(Pending(), 0u);
}

TEST_F(UploadRetryEngine, NothingIsRetriedWhenRetriesAreOff) {
  // The run's single upload is refused, and with retries off nothing else is tried.
  FtpServer ftp(FtpDir, "user", "pw", -1, {"--refuse-first", "1"});
  Configure(1, "127.0.0.1:" + std::to_string(ftp.Port()), "user", "pw");
  Settings().uploadretry = false;
  SaveConfig();
  StartEngine();
  Engine->tmProcessTimer();
  EXPECT_EQ(Pending(), 0u);
  // Minute 2 would be the first retry step, but no file arrives and no record is added.
  IdleAt(T0 + 2 * Minute);
  EXPECT_FALSE(std::filesystem::exists(FtpDir + "/K1.csv"));
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(UploadRetryEngine, SftpRouteRetriesOnceTheServerTakesTheLogin) {
  SshdServer sshd;
  // Without a usable sshd the test is skipped rather than failed.
  if (!sshd.Available()) GTEST_SKIP() << "skipped: " << sshd.SkipReason();
  // The wrong password makes the run's SFTP login fail, which leaves one pending retry.
  Configure(1, "127.0.0.1:" + std::to_string(sshd.Port()), sshd.User(), "wrong-" + sshd.Password());
  Settings().usesftp = true;
  SaveConfig();
  StartEngine();
  Engine->tmProcessTimer();
  ASSERT_EQ(Pending(), 1u);
  const std::vector<TRunRecord> h = Records();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].Route, "sftp");
  // The administrator corrects the password; the retry takes the settings as they are now.
  Settings().ftppassword = sshd.Password();
  // The corrected password is saved before the step. The retry reads the settings current at that
  // time.
  SaveConfig();
  IdleAt(T0 + 2 * Minute);
  EXPECT_EQ(Pending(), 0u);
  // No archive folder exists here, so the batch compared is the one still in the batch folder.
  EXPECT_EQ(ReadWholeFile(sshd.Home() + "/K1.csv"), ReadWholeFile(BatchOf(h[0])));
  const std::vector<TRunRecord> after = Records();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(after[1].Succeeded) << after[1].Reason;
  EXPECT_EQ(after[1].Trigger, TRunTrigger::Retry);
  EXPECT_EQ(after[1].Route, "sftp");
}

// The service program in service mode: a stop while a retry waits for its step.
class UploadRetryService : public ::testing::Test, protected ServiceSandbox {
 protected:
  // Base classes are built before members, so Root from ServiceSandbox is ready when FtpDir is
  // built from it.
  UploadRetryService() : ServiceSandbox("retry-service") { std::filesystem::create_directories(FtpDir); }
  using ServiceSandbox::Run;  // not ::testing::Test's
  std::string FtpDir = Root / "ftp";
};

TEST_F(UploadRetryService, AStopWhileARetryWaitsEndsTheService) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "300"});
  FtpServer ftp(FtpDir, "user", "pw", -1, {"--refuse-first", "1000"});
  // The service program itself writes the config: one client, hourly runs and an FTP server that
  // refuses every upload.
  ASSERT_EQ(Run({"writeconfig", "clientids=1.1=K1", "scanscheduling=0", "scaninterval=3600000", "prismhostname=127.0.0.1", "prismportnum=" + std::to_string(sim.Port()), "prismusername=sysadmin",
                 "prismpassword=sysadmin", "workstationname=TavrioTest",
                 "ftphost=127.0.0.1:" + std::to_string(ftp.Port()), "ftpusername=user", "ftppassword=pw"}),
            0)
      << ReadWholeFile(Root / "stderr.txt");
  ChildProcess service;
  // The service runs as a child process with the sandbox environment. Its stderr goes to svc.err.
  service.Start({TAVRIO_SERVICE_EXE}, Env, Root / "svc.err");
  // The lambda polls every 100 ms for up to 60 s. The Logs folder may not exist until the service
  // has logged something.
  auto waitForLog = [&](const std::string& AText) {
    std::string log;
    for (int i = 0; i < 600 && log.find(AText) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (std::filesystem::exists(DataPath("Logs"))) log = Log();
    }
    return log;
  };
  ASSERT_NE(waitForLog("service entering execution loop").find("service entering execution loop"), std::string::npos);
  // A run at once (the idle tick picks the request up).
  ASSERT_EQ(Run({"writeconfig", "runimmediate=1"}), 0) << ReadWholeFile(Root / "stderr.txt");
  std::string log;
  // The loop waits for the line that announces the wait until the next run. The retry must already
  // be scheduled by then, as the check below shows.
  for (int i = 0; i < 600 && log.find("until the next run") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (std::filesystem::exists(DataPath("Logs"))) log = Log();
  }
  ASSERT_NE(log.find("it is retried from"), std::string::npos) << log;
  // The stop arrives while the retry waits for its first step. The service must still exit with 0
  // within 30 s.
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(std::chrono::seconds(30)), 0) << "the service did not stop";
  const TRunHistory h = LoadRunHistory(DataPath(RunHistoryFileName));
  ASSERT_EQ(h.Records.size(), 1u);
  EXPECT_FALSE(h.Records[0].Succeeded);
  // The checksum in the run record is what lets a later start check the batch before it resumes
  // the retry.
  EXPECT_FALSE(h.Records[0].Checksum.empty()) << "a later start can take the retry up";
}

}  // namespace
