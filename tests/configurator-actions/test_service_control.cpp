// Service control over the pid file with a real TavrioPrismService, and the dialog's
// state table.
#include <filesystem>
#include <fstream>

#include "ActionsTestEnv.h"
#include "ChildProcess.h"
#include "configurator/core/uKwWinServicesUtils.h"
#include "platform/service_control.h"
#include "prism-sim/PrismSimProcess.h"
#include "shared/uTavrioServiceDefs.h"
#include "shared/uTavrioServicePidFile.h"

namespace tavrio::test {
namespace {

// Pending states 2, 3, 5 and 6 are the only ones with PollAgain set, so the dialog re-reads the
// state only while a change is under way. Only Stopped (1) and Running (4) show an action. Paused
// (7) shows none and does not poll. Values outside 1..7, such as -1, 0 and 8, read as "UNKNOWN"
// with KeepVisibility set and no action.
TEST(ServiceStateTable, TextsActionsAndPolling) {
  // Holds one expected row per state: the text, ActionVisible, KeepVisibility, PollAgain, the
  // action and its caption.
  struct Case {
    int State;
    std::string Text;
    bool Visible, Keep, Poll;
    TServiceAction Action;
    std::string Caption;
  };
  const std::vector<Case> cases = {
      {1, "Stopped", true, false, false, TServiceAction::Start, "Start"},
      {2, "Start pending", false, false, true, TServiceAction::None, ""},
      {3, "Stop pending", false, false, true, TServiceAction::None, ""},
      {4, "Running", true, false, false, TServiceAction::Stop, "Stop"},
      {5, "Continue pending", false, false, true, TServiceAction::None, ""},
      {6, "Pause pending", false, false, true, TServiceAction::None, ""},
      {7, "Paused", false, false, false, TServiceAction::None, ""},
      {-1, "UNKNOWN", false, true, false, TServiceAction::None, ""},
      {0, "UNKNOWN", false, true, false, TServiceAction::None, ""},
      {8, "UNKNOWN", false, true, false, TServiceAction::None, ""},
  };
  // The state number is streamed after each assertion, so a failing check names the row it came
  // from.
  for (const auto& c : cases) {
    const TServiceStateView v = ServiceStateView(c.State);
    EXPECT_EQ(v.Text, c.Text) << c.State;
    EXPECT_EQ(v.ActionVisible, c.Visible) << c.State;
    EXPECT_EQ(v.KeepVisibility, c.Keep) << c.State;
    EXPECT_EQ(v.PollAgain, c.Poll) << c.State;
    EXPECT_EQ(v.Action, c.Action) << c.State;
    EXPECT_EQ(v.ActionCaption, c.Caption) << c.State;
  }
}

// Drives the service through the pid-file route rather than a service manager, and TearDown kills
// whatever service a test left running.
class ServiceControl : public ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    // On such hosts the pid-file checks below would not run the code under test, so the whole
    // fixture is skipped.
    if (platform::SystemdRuns()) GTEST_SKIP() << "systemd runs here: the service manager route is taken";
    // ServiceProgramPath is the program that WinServiceStart launches; pointing it at the built
    // service binary makes every start in these tests a real process.
    ServiceProgramPath = TAVRIO_SERVICE_EXE;
  }
  void TearDown() override {
    // Never leave a service behind.
    if (const long pid = platform::LivePidFromFile(ServicePidFilePath(TavrioServiceName))) ::kill(pid, SIGKILL);
    // It is cleared so that a later test cannot launch this binary by accident.
    ServiceProgramPath.clear();
    ActionsTest::TearDown();
  }
};

// Runs a full start and stop cycle of the real service against a TPrismSimProcess with one
// subsidiary, one store and five items.
TEST_F(ServiceControl, StartsAndStopsTheRealService) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "5"});
  TTavrioSettings& s = Settings();
  // These settings point the service at the simulator on loopback.
  s.prismhostname = "127.0.0.1";
  s.prismportnum = sim.Port();
  s.prismusername = "sysadmin";
  s.prismpassword = "sysadmin";
  s.scanscheduling = 0;  // by interval: no start-up pause
  // 3600000 ms is one hour, so no scan falls due while the test runs.
  s.scaninterval = 3600000;
  // The settings are written to the file before the start, so the launched service sees these
  // values.
  SaveConfig();

  EXPECT_EQ(WinServiceState("", TavrioServiceName), platform::ServiceStopped);
  int pumps = 0;
  // The lambda is called while WinServiceStart waits; here it only counts the calls.
  EXPECT_TRUE(WinServiceStart("", TavrioServiceName, 60, [&] { ++pumps; }));
  EXPECT_EQ(WinServiceState("", TavrioServiceName), platform::ServiceRunning);
  // The pid is kept so the next start can be shown to reuse the same process.
  const long pid = platform::LivePidFromFile(ServicePidFilePath(TavrioServiceName));
  EXPECT_GT(pid, 0);
  // Starting a running service starts no second one.
  EXPECT_TRUE(WinServiceStart("", TavrioServiceName, 60));
  EXPECT_EQ(platform::LivePidFromFile(ServicePidFilePath(TavrioServiceName)), pid);

  // The stop must leave the state at stopped and the pid file gone.
  EXPECT_TRUE(WinServiceStop("", TavrioServiceName));
  EXPECT_EQ(WinServiceState("", TavrioServiceName), platform::ServiceStopped);
  EXPECT_FALSE(std::filesystem::exists(ServicePidFilePath(TavrioServiceName)));  // removed by the service
  // Stopping a stopped service is no error.
  EXPECT_TRUE(WinServiceStop("", TavrioServiceName));

  // Files from both log folders are gathered because the stop message may be in either; the first
  // 2000 characters go into the failure text.
  std::string serviceLog;
  for (auto& e : std::filesystem::directory_iterator(LogFolder)) serviceLog += ReadWholeFile(e.path().string());
  for (auto& e : std::filesystem::directory_iterator(DataFolder() + "/Logs"))
    serviceLog += ReadWholeFile(e.path().string());
  EXPECT_NE(serviceLog.find("Service stopping..."), std::string::npos) << serviceLog.substr(0, 2000);
  // The configurator's log must record both the start and the stop under the service name.
  const std::string log = LogText();
  EXPECT_NE(log.find("Service TavrioPrismConnector started"), std::string::npos);
  EXPECT_NE(log.find("Service TavrioPrismConnector stopped"), std::string::npos);
}

// A start counts only if the program is still running afterwards, and a program that no longer
// exists reads as not installed.
TEST_F(ServiceControl, AProgramThatEndsAtOnceIsNotReportedAsStarted) {
  // /bin/false exits at once with a failure status.
  ServiceProgramPath = "/bin/false";
  EXPECT_FALSE(WinServiceStart("", TavrioServiceName, 30));
  EXPECT_EQ(WinServiceState("", TavrioServiceName), platform::ServiceStopped);
  // A service whose program is not there is not installed.
  ServiceProgramPath = Root->Path() + "/no-such-program";
  EXPECT_EQ(WinServiceState("", TavrioServiceName), platform::ServiceStateUnknown);
  EXPECT_FALSE(WinServiceStart("", TavrioServiceName, 30));
  // The failed start is logged with "did not start".
  EXPECT_NE(LogText().find("did not start"), std::string::npos);
}

// Pid reuse: the pid file names a live process that runs another program, and that process must
// not be counted as the service or be signalled.
TEST_F(ServiceControl, APidFileNamingAnotherProgramIsNeverSignalled) {
  // The service died and its number went to another program.
  ChildProcess stranger;
  // The sleep lasts 120 seconds, so this process outlives the test.
  stranger.Start({"/bin/sleep", "120"});
  std::ofstream(ServicePidFilePath(TavrioServiceName)) << stranger.Pid() << "\n";
  // ProcessRunsProgram compares the program a pid runs, which is how the state check tells this
  // process apart from the service.
  EXPECT_FALSE(platform::ProcessRunsProgram(stranger.Pid(), TAVRIO_SERVICE_EXE));
  EXPECT_TRUE(platform::ProcessRunsProgram(stranger.Pid(), "/bin/sleep"));
  EXPECT_EQ(WinServiceState("", TavrioServiceName), platform::ServiceStopped);
  EXPECT_TRUE(WinServiceStop("", TavrioServiceName)) << "our service is not running";
  // Wait returns -1 when the process has not ended within the second, which shows that no signal
  // reached it.
  EXPECT_EQ(stranger.Wait(std::chrono::seconds(1)), -1) << "the other program was signalled";
}

// Pid files holding a dead pid or no number at all read as stopped, and any non-empty machine name
// gives an unknown state and failed start and stop.
TEST_F(ServiceControl, StalePidFilesAndOtherMachines) {
  // A pid file whose process has ended reads as stopped.
  std::ofstream(ServicePidFilePath(TavrioServiceName)) << "999999999\n";
  EXPECT_EQ(WinServiceState("", TavrioServiceName), platform::ServiceStopped);
  // Content that is not a number is treated the same as a dead pid.
  std::ofstream(ServicePidFilePath(TavrioServiceName)) << "garbage\n";
  EXPECT_EQ(WinServiceState("", TavrioServiceName), platform::ServiceStopped);
  // No remote service manager can be reached from here.
  EXPECT_EQ(WinServiceState("otherhost", TavrioServiceName), platform::ServiceStateUnknown);
  // The timeout of 1 keeps this failing start short.
  EXPECT_FALSE(WinServiceStart("otherhost", TavrioServiceName, 1));
  EXPECT_FALSE(WinServiceStop("otherhost", TavrioServiceName));
}

}  // namespace
}  // namespace tavrio::test
