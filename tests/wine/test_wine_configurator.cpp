// The configurator built for Windows, under wine against the Linux peers: its QTest program
// (tests/windows/configurator) runs in the throw-away prefix with the peers' ports in its
// environment; this side starts the peers, the real service where the service dialog needs
// it, and reads back what reached them (the support package's zip, the service's log).
//
// ./run windows sets TAVRIO_WINDOWS_CONFIGURATOR_TESTS (the .exe), TAVRIO_WINDOWS_SERVICE_EXE
// and WINEPREFIX; TAVRIO_SCREENSHOT_DIR asks for screenshots under Xvfb on the windows platform.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "ChildProcess.h"
#include "prism-sim/PrismSimProcess.h"
#include "shared/uTavrioPrismConnectorCommon.h"

namespace tavrio::test {
namespace {

using namespace std::chrono_literals;

// Two subsidiaries; stores 3 and 12 of subsidiary 1 (listed 3 before 12), an inactive store
// and one numbered 254, which the stores query leaves out.
const char* const StoresFixture = R"({
  "subsidiaries": [{"sid": "501", "number": 1, "name": "Main"}, {"sid": "502", "number": 2, "name": "North"}],
  "stores": [
    {"sid": "6012", "store_number": 12, "store_code": "012", "store_name": "Market", "subsidiary_sid": "501"},
    {"sid": "6003", "store_number": 3, "store_code": "003", "store_name": "Harbour", "subsidiary_sid": "501"},
    {"sid": "6004", "store_number": 4, "store_code": "004", "store_name": "Closed", "subsidiary_sid": "501", "active": false},
    {"sid": "6254", "store_number": 254, "store_code": "254", "store_name": "Warehouse", "subsidiary_sid": "501"},
    {"sid": "6021", "store_number": 1, "store_code": "001", "store_name": "Uptown", "subsidiary_sid": "502"}
  ]})";

std::string EnvOr(const char* AName, const std::string& ADefault = {}) {
  const char* v = std::getenv(AName);
  return v && *v ? v : ADefault;
}

std::string OnPath(const std::string& AName) {
  std::istringstream dirs(EnvOr("PATH", "/usr/bin:/bin"));
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + AName).c_str(), X_OK) == 0) return dir + "/" + AName;
  return AName;
}

// A Linux path as the Windows side sees it (wine maps / to drive Z:).
std::string WinPath(const std::string& AUnix) {
  std::string p = "Z:" + AUnix;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

template <class F>
bool WaitFor(F AProbe, std::chrono::seconds ALimit) {
  const auto until = std::chrono::steady_clock::now() + ALimit;
  while (std::chrono::steady_clock::now() < until) {
    if (AProbe()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return AProbe();
}

size_t Count(const std::string& AText, const std::string& AWhat) {
  size_t n = 0;
  for (size_t p = AText.find(AWhat); p != std::string::npos; p = AText.find(AWhat, p + 1)) ++n;
  return n;
}

std::map<std::string, std::string> ZipEntries(const std::string& APath) {
  std::map<std::string, std::string> out;
  int err = 0;
  zip_t* za = zip_open(APath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (f && st.size) zip_fread(f, data.data(), st.size);
    if (f) zip_fclose(f);
    out[st.name] = data;
  }
  zip_close(za);
  return out;
}

class WineConfigurator : public ::testing::Test {
 protected:
  void SetUp() override {
    Exe = EnvOr("TAVRIO_WINDOWS_CONFIGURATOR_TESTS");
    ASSERT_FALSE(Exe.empty()) << "TAVRIO_WINDOWS_CONFIGURATOR_TESTS names the cross-built win_configurator_tests.exe";
    ASSERT_TRUE(std::filesystem::exists(Exe)) << Exe;
    ASSERT_FALSE(EnvOr("WINEPREFIX").empty()) << "WINEPREFIX names the throw-away wine prefix";
    Wine = OnPath(EnvOr("TAVRIO_WINE", "wine"));
    Data = EnvOr("WINEPREFIX") + "/drive_c/ProgramData/OrvexSoftware/TavrioPrism";
  }

  // Runs test functions of the Windows program; QTest's plain-text report lands in Report.
  // Every function must pass (a skip means a peer was not handed over).
  void RunFunctions(const std::vector<std::string>& AFunctions, const std::map<std::string, std::string>& AEnv,
                    const std::string& APlatform = "offscreen") {
    const std::string txt = Root / "result.txt", xml = Root / "result.xml";
    std::filesystem::remove(txt);
    std::vector<std::string> args = {Wine, Exe, "-platform", APlatform, "-o", WinPath(txt) + ",txt",
                                     "-o", WinPath(xml) + ",junitxml"};
    args.insert(args.end(), AFunctions.begin(), AFunctions.end());
    ChildProcess p;
    p.Start(args, AEnv, Root / "wine.err");
    const int rc = p.Wait(600s);
    Report = ReadWholeFile(txt);
    EXPECT_EQ(rc, 0) << Report << ReadWholeFile(Root / "wine.err");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(Report, m, std::regex("Totals: (\\d+) passed, (\\d+) failed, (\\d+) skipped")))
        << Report;
    // The functions plus initTestCase and cleanupTestCase.
    EXPECT_EQ(std::stoul(m[1]), AFunctions.size() + 2) << Report;
    EXPECT_EQ(m[2], "0") << Report;
    EXPECT_EQ(m[3], "0") << Report;
  }

  int WineTool(const std::vector<std::string>& AArgs, std::string* AOut = nullptr) {
    ChildProcess p;
    std::vector<std::string> a = {Wine};
    a.insert(a.end(), AArgs.begin(), AArgs.end());
    p.Start(a, {}, Root / "winetool.err");
    const int rc = p.Wait(120s);
    if (AOut) *AOut = p.Output();
    return rc;
  }

  void EndWineSession() {
    ChildProcess killer;
    killer.Start({OnPath("wineserver"), "-k"});
    killer.Wait(30s);
  }

  std::string ServiceLog() const {
    std::string all;
    std::error_code ec;
    if (std::filesystem::is_directory(Data + "/Logs", ec))
      for (auto& e : std::filesystem::directory_iterator(Data + "/Logs")) all += ReadWholeFile(e.path().string());
    return all;
  }

  TempFolder Root{"wine-configurator"};
  std::string Exe, Wine, Data, Report;
};

// The window, the settings file in ProgramData, Prism down, a settings file that cannot be
// replaced, and a service the service manager does not know.
TEST_F(WineConfigurator, WindowAgainstTheSimulatorAndItsFaults) {
  TPrismSimProcess sim({}, StoresFixture);
  RunFunctions({"settingsLiveInTheProgramDataFolder", "prismDownShowsTheMessages", "unwritableSettingsFileShowsTheError",
                "serviceDialogForAMissingService"},
               {{"TAVRIO_TEST_PRISM_PORT", std::to_string(sim.Port())}});
  bool seated = false;
  for (const std::string& line : sim.RequestLines()) seated |= line.rfind("GET /v1/rest/sit?ws=CONFIGTEST", 0) == 0;
  EXPECT_TRUE(seated) << "the window logged in to the simulator";
}

// The support package made on Windows arrives as a zip the Linux side reads: the settings
// without their passwords and the report file.
TEST_F(WineConfigurator, SupportPackageReachesTheSupportServer) {
  const std::string inbox = Root / "support";
  std::filesystem::create_directories(inbox);
  FtpServer ftp(inbox, "orvex", "orvex-secret");
  RunFunctions({"supportPackageIsZippedAndUploaded"}, {{"TAVRIO_TEST_SUPPORT_FTP_PORT", std::to_string(ftp.Port())}});
  const auto entries = ZipEntries(inbox + "/INST7_TavrioPrism.zip");
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_EQ(entries.count("TavrioPrism.cfg"), 1u);
  EXPECT_EQ(entries.at("TavrioEnvironment.txt"), "environment report");
  const std::string plain = ScrambleConfigBytes(entries.at("TavrioPrism.cfg"));
  EXPECT_NE(plain.find("clientids=1.3=K12\r\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("prismpassword=\r\n"), std::string::npos) << plain;
  for (const char* secret : {"prism-secret", "ftp-secret", "orvex-secret"}) EXPECT_EQ(plain.find(secret), std::string::npos);
}

// The service dialog stops and starts the real TavrioPrismConnector through wine's service
// manager; the service's own log shows each start and stop.
TEST_F(WineConfigurator, ServiceDialogDrivesTheRealService) {
  const std::string service = EnvOr("TAVRIO_WINDOWS_SERVICE_EXE");
  ASSERT_FALSE(service.empty()) << "TAVRIO_WINDOWS_SERVICE_EXE names the cross-built TavrioPrismService.exe";
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "20"});
  std::filesystem::remove_all(Data);
  std::string out;
  // Nothing is due for an hour: the service waits between the dialog's starts and stops.
  ASSERT_EQ(WineTool({service, "writeconfig", "clientids=1.1=K1", "scanscheduling=0", "scaninterval=3600000",
                      "prismhostname=127.0.0.1", "prismportnum=" + std::to_string(sim.Port()),
                      "prismusername=sysadmin", "prismpassword=sysadmin", "loglevel=9"},
                     &out),
            0)
      << out;
  ASSERT_EQ(WineTool({service, "install"}, &out), 0) << out;
  // Wine's service manager cannot start a service created in its own session and lives only
  // while a session does: a new session (a waiting command prompt) starts the automatic service.
  EndWineSession();
  ChildProcess session;
  session.Start({Wine, "cmd"}, {}, Root / "session.err", /*stdin*/ true);
  const std::shared_ptr<void> cleanup(nullptr, [&](void*) {
    WineTool({"sc", "stop", "TavrioPrismConnector"});
    WineTool({service, "uninstall"});
    session.WriteStdin("exit\r\n");
    session.CloseStdin();
    session.Wait(30s);
  });
  ASSERT_TRUE(WaitFor([&] {
    WineTool({"sc", "query", "TavrioPrismConnector"}, &out);
    return out.find("RUNNING") != std::string::npos;
  }, 90s)) << out;

  RunFunctions({"serviceDialogStopsAndStartsTheService"}, {{"TAVRIO_TEST_SERVICE_INSTALLED", "1"}});
  // Started by the session, stopped, started and stopped by the dialog.
  ASSERT_TRUE(WaitFor([&] { return Count(ServiceLog(), "Service stopping...") == 2; }, 60s)) << ServiceLog();
  EXPECT_EQ(Count(ServiceLog(), "Service started."), 2u) << ServiceLog();
}

// Screenshots of the pages on the windows platform under Xvfb, for a person to look at; and
// the default font there is a face wine really has.
TEST_F(WineConfigurator, ScreenshotsOnTheWindowsPlatform) {
  const std::string dir = EnvOr("TAVRIO_SCREENSHOT_DIR");
  if (dir.empty()) GTEST_SKIP() << "TAVRIO_SCREENSHOT_DIR not set";
  std::filesystem::create_directories(dir);
  ChildProcess xvfb;
  xvfb.Start({OnPath("Xvfb"), "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
  const auto display = xvfb.WaitForLine("", 20s);
  ASSERT_TRUE(display && !display->empty()) << "Xvfb did not start";
  TPrismSimProcess sim({}, StoresFixture);
  // A new wine session whose desktop is on the X server (the running one has none); ended
  // again afterwards, before Xvfb goes.
  EndWineSession();
  const std::shared_ptr<void> end(nullptr, [&](void*) { EndWineSession(); });
  RunFunctions({"defaultFontIsAnInstalledFace", "screenshotsOfEachPage"},
               {{"TAVRIO_TEST_PRISM_PORT", std::to_string(sim.Port())},
                {"TAVRIO_TEST_SCREENSHOT_DIR", WinPath(dir)},
                {"DISPLAY", ":" + *display}},
               "windows");
  for (const char* page : {"inventories", "endpoints", "advanced", "history"}) {
    const std::string png = dir + "/config-windows-" + std::string(page) + ".png";
    ASSERT_TRUE(std::filesystem::exists(png)) << png;
    EXPECT_GT(std::filesystem::file_size(png), 5000u) << png;
  }
}

}  // namespace
}  // namespace tavrio::test
