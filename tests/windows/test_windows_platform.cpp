// The Windows implementations that the Linux suite cannot reach: the registry, the version
// resource, the data folder, the settings file in it (scrambled Windows-1252),
// the time zone the system reports, the log files, console input. Run under wine by
// ./run windows.
#include <gtest/gtest.h>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../common/TestFiles.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/console_input.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "platform/version.h"
#include "shared/uKwLogging.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioPrismFolders.h"

using namespace tavrio;
using namespace tavrio::platform;
using tavrio::test::ReadAll;
namespace fs = std::filesystem;

namespace {

std::string RandomTag() {
  std::random_device rd;
  return std::to_string(rd()) + std::to_string(rd());
}

std::string VersionText(const VersionNumbers& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

// A private data folder below the temp folder, given to the folder cache directly (on
// Windows the data folder comes from the system, not from PROGRAMDATA).
class WindowsDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = (fs::temp_directory_path() / ("tavrio-win-" + RandomTag())).string();
    fs::create_directories(Root);
    ResetCommonAppDataFolder([root = Root] { return root; });
    ResetSettings();
  }
  void TearDown() override {
    EndGlobalLogging();
    ResetCommonAppDataFolder();
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
  std::string Root;
};

}  // namespace

TEST(WindowsRegistry, StringsRoundTripInUnicodeAndAbsentValuesAreNothing) {
  const std::string key = "SOFTWARE\\TavrioTest\\" + RandomTag();
  const std::string value = "C:\\Program Files\\Caf\xC3\xA9 \xE2\x9C\x93";  // é and a check mark
  ASSERT_TRUE(RegistryWriteString(key, "Path", value));
  EXPECT_EQ(RegistryReadString(key, "Path"), value);
  ASSERT_TRUE(RegistryWriteString(key, "Path", "second"));
  EXPECT_EQ(RegistryReadString(key, "Path"), "second");
  EXPECT_FALSE(RegistryReadString(key, "Absent").has_value());
  EXPECT_FALSE(RegistryReadString(key + "\\Nothing", "Path").has_value());
  // The Windows API sees the same value under HKLM.
  wchar_t buf[64] = {};
  DWORD size = sizeof buf;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, std::wstring(key.begin(), key.end()).c_str(), L"Path", RRF_RT_REG_SZ,
                         nullptr, buf, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(buf), L"second");
}

TEST(WindowsRegistry, ServiceDirectoryIsKeptUnderTheServiceKey) {
  const std::string service = "TavrioTest" + RandomTag();
  ASSERT_TRUE(WriteServiceDirectory(service, "C:\\Tavrio \xC3\xA9"));
  EXPECT_EQ(RegistryReadString(ServiceInstallKey(service), "ServiceDirectory"), "C:\\Tavrio \xC3\xA9");
}

TEST(WindowsVersion, OwnExecutableCarriesTheVersionResource) {
  const std::string self = ProgramPath();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(fs::exists(self)) << self;
  const auto v = ReadFileVersions(self);
  ASSERT_TRUE(v.has_value());
  const std::string file = TAVRIO_EXPECTED_FILE_VERSION, product = TAVRIO_EXPECTED_PRODUCT_VERSION;
  EXPECT_EQ(VersionText(v->File).rfind(file, 0), 0u) << VersionText(v->File);
  EXPECT_EQ(VersionText(v->Product).rfind(product, 0), 0u) << VersionText(v->Product);
  EXPECT_FALSE(ReadFileVersions(self + ".absent").has_value());
}

TEST(WindowsCodePage, AnsiIsWindows1252) {
  EXPECT_EQ(Utf8ToAnsi("Kass\xC3\xA9 \xE2\x82\xAC"), "Kass\xE9 \x80");  // é and the euro sign
  EXPECT_EQ(AnsiToUtf8("\x80\xE9\xFC"), "\xE2\x82\xAC\xC3\xA9\xC3\xBC");
}

// The zone comes from the system (wine takes it from TZ, set by the test's environment).
TEST(WindowsClock, BiasAndLocalTimeFollowTheSystemZone) {
  TIME_ZONE_INFORMATION tz{};
  const DWORD mode = GetTimeZoneInformation(&tz);
  ASSERT_NE(mode, TIME_ZONE_ID_INVALID);
  const LONG expected = tz.Bias + (mode == TIME_ZONE_ID_DAYLIGHT ? tz.DaylightBias : tz.StandardBias);
  const char* zone = getenv("TZ");
  if (zone && std::string(zone).rfind("EST5EDT", 0) == 0) {
    EXPECT_TRUE(expected == 300 || expected == 240) << expected;
  }
  EXPECT_EQ(TimeZoneBiasMinutes(), expected);

  SYSTEMTIME utc{}, local{};
  GetSystemTime(&utc);
  const LocalTimeParts now = LocalNow();
  SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
  // Compare to the minute; a minute boundary between the calls gives one retry.
  auto minutes = [](int h, int m) { return h * 60 + m; };
  const int ours = minutes(now.Hour, now.Minute), theirs = minutes(local.wHour, local.wMinute);
  EXPECT_LE(std::abs(ours - theirs) % (24 * 60), 1) << ours << " vs " << theirs;
  EXPECT_EQ(now.Day == local.wDay || std::abs(ours - theirs) > 0, true);
}

// Every program, the service under the service manager included, finds the same folder:
// the system's ProgramData, whatever PROGRAMDATA says in its environment.
TEST(WindowsFolders, DataFolderIsTheSystemsProgramDataNotTheEnvironments) {
  PWSTR known = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &known), S_OK);
  const std::wstring w(known);
  CoTaskMemFree(known);
  const std::string expected(w.begin(), w.end());  // ASCII: C:\ProgramData
  const std::string saved = getenv("PROGRAMDATA") ? getenv("PROGRAMDATA") : "";
  ASSERT_EQ(_putenv_s("PROGRAMDATA", "C:\\elsewhere"), 0);
  ResetCommonAppDataFolder();
  EXPECT_EQ(CommonAppDataFolder(), expected);
  EXPECT_EQ(DataFolder(), expected + "\\OrvexSoftware\\TavrioPrism");
  _putenv_s("PROGRAMDATA", saved.c_str());
  ResetCommonAppDataFolder();
}

TEST_F(WindowsDataFolder, FoldersAreBelowProgramDataWithBackslashes) {
  EXPECT_EQ(DataFolder(), Root + "\\OrvexSoftware\\TavrioPrism");
  EXPECT_EQ(LogFolder(), DataFolder() + "\\Logs");
  CreateDirectories();
  EXPECT_TRUE(fs::is_directory(BatchFolder()));
  EXPECT_TRUE(fs::is_directory(LogFolder()));
}

// (Its owner-only ACL is not checked here: wine keeps no security descriptor for files and
// reports one made up from the Unix mode bits.)
TEST_F(WindowsDataFolder, SettingsFileIsScrambledWindows1252) {
  CreateDirectories();
  Settings().workstationname = "Kass\xC3\xA9 Nord";  // é
  Settings().prismhostname = "prism.example";
  SaveConfig();
  const std::string path = ConfigFilePath();
  EXPECT_EQ(path, DataFolder() + "\\TavrioPrism.cfg");
  const std::string raw = ReadAll(path);
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(raw.find("workstationname"), std::string::npos) << "stored scrambled";
  const std::string plain = ScrambleConfigBytes(raw);
  EXPECT_NE(plain.find("workstationname=Kass\xE9 Nord\r\n"), std::string::npos) << plain;

  ResetSettings();
  bool changed = false;
  ASSERT_TRUE(LoadConfig(changed));
  EXPECT_EQ(Settings().workstationname, "Kass\xC3\xA9 Nord");
  EXPECT_EQ(Settings().prismhostname, "prism.example");

}

TEST_F(WindowsDataFolder, LogLinesReachTheLogFileWithCrLf) {
  const std::string logs = Root + "\\logs";
  fs::create_directories(logs);
  LogDir = logs + "\\";
  StartGlobalLogging("WindowsTest", false);
  SetGlobalLogLevel(9);
  LogMsg(1, "first line from Windows", LOG_INFO, "Test.Area");
  LogMsg(1, "second line", LOG_WARNING, "Test.Area");
  EndGlobalLogging();
  std::string all;
  for (auto& e : fs::directory_iterator(logs)) all += ReadAll(e.path().string());
  EXPECT_NE(all.find("| first line from Windows\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find("| second line\r\n"), std::string::npos) << all;
  EXPECT_LT(all.find("first line"), all.find("second line"));
}

// Console mode's commands: the lines arrive, and the reader's end does not wait for the
// next one (a blocked read of standard input is cancelled).
TEST(WindowsConsoleInput, LinesArriveAndTheEndDoesNotWaitForInput) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  const HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
  ASSERT_TRUE(SetStdHandle(STD_INPUT_HANDLE, readEnd));
  std::mutex m;
  std::vector<std::string> lines;
  {
    const ConsoleLineReader reader([&](const std::string& ALine) {
      std::lock_guard lk(m);
      lines.push_back(ALine);
    });
    const std::string typed = "r\r\nx\r\nhalf";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writeEnd, typed.data(), static_cast<DWORD>(typed.size()), &written, nullptr));
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until;) {
      {
        std::lock_guard lk(m);
        if (lines.size() == 2) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }  // the reader waits for more input here: its end must not
  SetStdHandle(STD_INPUT_HANDLE, saved);
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
  EXPECT_EQ(lines, (std::vector<std::string>{"r", "x"}));
}
