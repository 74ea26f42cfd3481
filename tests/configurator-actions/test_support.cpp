// The support package (redacted settings copy, zip, upload to a pyftpdlib support server,
// read back) and the support server test against an in-test HTTP server.
#include <httplib.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ActionsTestEnv.h"
#include "configurator/core/uTavrioSupportActions.h"
#include "shared/uKwNonVisualUtils.h"

namespace tavrio::test {
namespace {

// Reads each entry of the zip at APath into a name and content pair, in index order, and appends
// each entry's compression method to AMethods when it is given. An archive that cannot be opened
// gives an empty list.
std::vector<std::pair<std::string, std::string>> ZipEntries(const std::string& APath, std::vector<int>* AMethods) {
  std::vector<std::pair<std::string, std::string>> out;
  int err = 0;
  // ZIP_CHECKCONS makes libzip run consistency checks when it opens the archive, so a malformed
  // package fails here and yields no entries.
  zip_t* za = zip_open(APath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    // The buffer is sized from the stat before reading, and the read is skipped for empty entries.
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (st.size) zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    // The pairs keep index order, and the tests rely on this when they check which entry comes
    // first.
    out.emplace_back(st.name, data);
    if (AMethods) AMethods->push_back(st.comp_method);
  }
  zip_close(za);
  return out;
}

// Redaction works on the scrambled form of the settings. The test calls ScrambleConfigBytes both
// to scramble and to unscramble, so it relies on that function being its own inverse.
TEST(RedactedSettings, PasswordValuesGoTheRestStaysByteForByte) {
  // Keys match without regard to case (FTPPassword), but only whole keys (prismpasswordhint
  // stays). Only the first "=" splits a key from its value, so "Pr1sm=pw" is cleared entirely
  // while "clientids=1.1=K12" is kept.
  const std::string plain =
      "clientids=1.1=K12\r\nprismusername=sysadmin\r\nprismpassword=Pr1sm=pw\r\nftphost=up.example\r\n"
      "FTPPassword=ftp secret\r\nsmtppassword=x\r\norvexftpusername=orvex\r\norvexftppassword=0rv3x\r\n"
      "prismpasswordhint=stays\r\nloglevel=9\r\n";
  const std::string expected =
      "clientids=1.1=K12\r\nprismusername=sysadmin\r\nprismpassword=\r\nftphost=up.example\r\n"
      "FTPPassword=\r\nsmtppassword=\r\norvexftpusername=orvex\r\norvexftppassword=\r\n"
      "prismpasswordhint=stays\r\nloglevel=9\r\n";
  const std::string out = RedactedConfigBytes(ScrambleConfigBytes(plain));
  EXPECT_EQ(ScrambleConfigBytes(out), expected);
  // No final line end, LF-only lines and a line without "=" keep their bytes.
  EXPECT_EQ(ScrambleConfigBytes(RedactedConfigBytes(ScrambleConfigBytes("a=1\nftppassword=p\nnoequals\r\nsmtppassword=q"))),
            "a=1\nftppassword=\nnoequals\r\nsmtppassword=");
  // Empty input gives empty output.
  EXPECT_EQ(RedactedConfigBytes(""), "");
}

// Whole minutes are dropped, leaving two-digit seconds and three-digit milliseconds: 61500 ms
// gives "01.500" and 7 ms gives "00.007".
TEST(SupportTexts, ElapsedSeconds) {
  const std::vector<std::pair<long long, std::string>> cases = {
      {0, "00.000"}, {1500, "01.500"}, {59999, "59.999"}, {61500, "01.500"}, {7, "00.007"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(ElapsedSecsText(ms), text) << ms;
}

// The fixture creates a support server root and a reports folder under the test root. The working
// directory moves into reports during each test, and TearDown restores OldCwd.
class SupportTest : public ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    FtpRoot = *Root / "support";
    std::filesystem::create_directories(FtpRoot);
    Reports = *Root / "reports";
    std::filesystem::create_directories(Reports);
    OldCwd = std::filesystem::current_path();
    std::filesystem::current_path(Reports);  // the report files are looked for here
    // SupportReportFolder uses ExeDir when it holds a plugins folder, as the report-folder test
    // shows.
    ExeDir = Root->Path() + "/bin/";
  }
  void TearDown() override {
    std::filesystem::current_path(OldCwd);
    ActionsTest::TearDown();
  }
  // Settings with every password set, saved as the configurator saves them.
  void SaveSettingsWithSecrets() {
    TTavrioSettings& s = Settings();
    s.prismpassword = "prism-secret";
    s.ftppassword = "ftp-secret";
    s.smtppassword = "smtp-secret";
    s.orvexftpusername = "orvex";
    s.orvexftppassword = "orvex-secret";
    s.ClientIDList.Add("1.3=K12");
    SaveConfig();
  }
  // The installation id INST7 names the package as INST7_TavrioPrism.zip, supporthost points the
  // upload at loopback, and AExtra appends further deployment lines.
  void UseSupportServer(int AFtpPort, const std::string& AExtra = {}) {
    WriteDeployment("installationid=INST7\nsupporthost=127.0.0.1\n" + AExtra);
    SupportFTPPort = AFtpPort;
  }
  std::string FtpRoot, Reports;
  std::filesystem::path OldCwd;
};

// This test covers the whole support upload: the redacted settings and the environment report are
// zipped in TEMP, and the package is uploaded with the saved support account.
TEST_F(SupportTest, PackageHoldsTheRedactedSettingsAndTheReportsAndIsUploaded) {
  SaveSettingsWithSecrets();
  std::ofstream(Reports + "/TavrioEnvironment.txt") << "environment report";
  // An older package in TEMP is replaced.
  std::ofstream(Temp + "/INST7_TavrioPrism.zip") << "old package";
  // The server accepts only the account that SaveSettingsWithSecrets stores, so the upload
  // succeeds only if the saved support login is used.
  FtpServer server(FtpRoot, "orvex", "orvex-secret");
  UseSupportServer(server.Port());

  EXPECT_TRUE(btnTransmitConfigurationToSupportClick(View));
  EXPECT_EQ(View.Messages, std::vector<std::string>{"Configuration uploaded to Orvex Support"});
  const std::vector<std::string> progress = {"show",
                                             "title:Exporting configuration",
                                             "max:6",
                                             "gauge:Generating environment report",
                                             "gauge:Running tests",
                                             "gauge:Zipping up reports and configuration",
                                             "gauge:Connecting to Orvex Support FTP server",
                                             "gauge:Transmitting reports and configuration",
                                             "free"};
  EXPECT_EQ(View.Progress, progress);

  const std::string uploaded = FtpRoot + "/INST7_TavrioPrism.zip";
  ASSERT_TRUE(std::filesystem::exists(uploaded));
  EXPECT_EQ(ReadWholeFile(uploaded), ReadWholeFile(Temp + "/INST7_TavrioPrism.zip"));  // stays in TEMP
  std::vector<int> methods;
  const auto entries = ZipEntries(uploaded, &methods);
  // There must be exactly two entries, with the settings copy first and the report second, and
  // both must be deflated.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "TavrioPrism.cfg");
  EXPECT_EQ(entries[1].first, "TavrioEnvironment.txt");
  EXPECT_EQ(entries[1].second, "environment report");
  EXPECT_EQ(methods, (std::vector<int>{ZIP_CM_DEFLATE, ZIP_CM_DEFLATE}));

  const std::string original = ReadWholeFile(ConfigFilePath());
  // The packed copy equals RedactedConfigBytes of the file on disk, so it is still scrambled.
  // Neither its unscrambled text nor the raw zip bytes may contain any of the four passwords.
  EXPECT_EQ(entries[0].second, RedactedConfigBytes(original));
  const std::string plain = ScrambleConfigBytes(entries[0].second);
  for (const char* secret : {"prism-secret", "ftp-secret", "smtp-secret", "orvex-secret"}) {
    EXPECT_EQ(plain.find(secret), std::string::npos) << secret;
    EXPECT_EQ(ReadWholeFile(uploaded).find(secret), std::string::npos) << secret;
  }
  // The client id line and the cleared password key keep their CRLF endings.
  EXPECT_NE(plain.find("clientids=1.3=K12\r\n"), std::string::npos);
  EXPECT_NE(plain.find("prismpassword=\r\n"), std::string::npos);
  // The settings file itself is untouched, and no copy is left in TEMP.
  EXPECT_NE(ScrambleConfigBytes(original).find("prismpassword=prism-secret"), std::string::npos);
  // rfind with position 0 tests for the prefix, so no file in TEMP may start with
  // "TavrioPrismSupport-".
  for (auto& e : std::filesystem::directory_iterator(Temp))
    EXPECT_EQ(e.path().filename().string().rfind("TavrioPrismSupport-", 0), std::string::npos) << e.path();
}

// With a plugins folder in ExeDir, the report folder is that folder without its trailing slash.
// Without one, the report folder is the current directory, which is the fixture's reports folder.
TEST_F(SupportTest, ReportFolderIsTheProgramFolderWhenItHoldsPlugins) {
  std::filesystem::create_directories(Root->Path() + "/bin/plugins");
  EXPECT_EQ(SupportReportFolder(), Root->Path() + "/bin");
  ExeDir = Root->Path() + "/elsewhere/";
  EXPECT_EQ(SupportReportFolder(), std::filesystem::current_path().string());
}

TEST_F(SupportTest, UploadsIntoTheDirectorySettingWhenSet) {
  SaveSettingsWithSecrets();
  std::filesystem::create_directories(FtpRoot + "/inbox");
  // ftpdirectory is set after SaveSettingsWithSecrets has saved and is not saved again, yet the
  // upload lands in inbox.
  Settings().ftpdirectory = "inbox";
  FtpServer server(FtpRoot, "orvex", "orvex-secret");
  UseSupportServer(server.Port());
  EXPECT_TRUE(btnTransmitConfigurationToSupportClick(View));
  EXPECT_TRUE(std::filesystem::exists(FtpRoot + "/inbox/INST7_TavrioPrism.zip"));
  // There are five gauge steps, the same as in the full upload.
  EXPECT_EQ(View.Count("gauge:"), 5);
}

// "Test connection" beside the support account logs in with the account as typed (not yet
// saved) and says what the server answered; nothing is uploaded.
TEST_F(SupportTest, TestConnectionLogsInWithTheAccountAsTyped) {
  FtpServer server(FtpRoot, "orvex", "orvex-secret");
  UseSupportServer(server.Port());
  {
    TRecordingView view;
    // The user name is padded with spaces and the login still succeeds, so the typed name is
    // trimmed before use.
    EXPECT_TRUE(btnTestOrvexFTPClick(" orvex ", "orvex-secret", view));
    EXPECT_EQ(view.Messages, std::vector<std::string>{"Connected to the Orvex Support FTP server"});
  }
  {
    TRecordingView view;
    // A wrong password brings the server's 530 reply into the message.
    EXPECT_FALSE(btnTestOrvexFTPClick("orvex", "wrong", view));
    ASSERT_EQ(view.Messages.size(), 1u);
    EXPECT_EQ(view.Messages[0].rfind("Unable to connect to Orvex Support: ", 0), 0u) << view.Messages[0];
    EXPECT_NE(view.Messages[0].find("530"), std::string::npos) << view.Messages[0];
  }
  // A port with nothing listening gives the same message prefix.
  UseSupportServer(UnusedLoopbackPort());
  TRecordingView view;
  EXPECT_FALSE(btnTestOrvexFTPClick("orvex", "orvex-secret", view));
  ASSERT_EQ(view.Messages.size(), 1u);
  EXPECT_EQ(view.Messages[0].rfind("Unable to connect to Orvex Support: ", 0), 0u) << view.Messages[0];
  // A connection test uploads nothing, so the server root stays empty.
  EXPECT_TRUE(std::filesystem::is_empty(FtpRoot));
}

// Each block causes one kind of failure, and each failure must show a single message; the progress
// window is freed on failure too.
TEST_F(SupportTest, FailuresShowThePartsMessages) {
  SaveSettingsWithSecrets();
  {
    // The server expects a different password from the saved one, so the login fails.
    FtpServer server(FtpRoot, "orvex", "another-password");
    UseSupportServer(server.Port());
    TRecordingView view;
    EXPECT_FALSE(btnTransmitConfigurationToSupportClick(view));
    ASSERT_EQ(view.Messages.size(), 1u);
    EXPECT_EQ(view.Messages[0].rfind("Unable to upload configuration: ", 0), 0u) << view.Messages[0];
    EXPECT_EQ(view.Progress.back(), "free");
  }
  {
    UseSupportServer(UnusedLoopbackPort());
    TRecordingView view;
    EXPECT_FALSE(btnTransmitConfigurationToSupportClick(view));
    ASSERT_EQ(view.Messages.size(), 1u);
    EXPECT_EQ(view.Messages[0].rfind("Unable to upload configuration: ", 0), 0u) << view.Messages[0];
  }
  {
    // A TEMP that is no folder: nothing can be zipped, nothing is uploaded.
    FtpServer server(FtpRoot, "orvex", "orvex-secret");
    UseSupportServer(server.Port());
    const std::string notAFolder = *Root / "tmpfile";
    std::ofstream(notAFolder) << "x";
    // TMPDIR is pointed at a plain file so that TEMP cannot be used, and it is reset right after
    // the click so the later checks and blocks use the fixture's Temp.
    setenv("TMPDIR", notAFolder.c_str(), 1);
    TRecordingView view;
    EXPECT_FALSE(btnTransmitConfigurationToSupportClick(view));
    setenv("TMPDIR", Temp.c_str(), 1);
    EXPECT_EQ(view.Messages, std::vector<std::string>{"Unable to zip up configuration file"});
    EXPECT_FALSE(std::filesystem::exists(FtpRoot + "/INST7_TavrioPrism.zip"));
  }
  {
    // No settings file to pack.
    std::filesystem::remove(ConfigFilePath());
    TRecordingView view;
    EXPECT_FALSE(btnTransmitConfigurationToSupportClick(view));
    EXPECT_EQ(view.Messages, std::vector<std::string>{"Unable to zip up configuration file"});
    EXPECT_FALSE(std::filesystem::exists(Temp + "/INST7_TavrioPrism.zip"));
  }
  // The failures are logged under the handler's name.
  const std::string log = LogText();
  EXPECT_NE(log.find("btnTransmitConfigurationToSupportClick"), std::string::npos);
}

// The support server's reachability answer, from a real HTTP server on loopback.
class SupportHttpServer {
 public:
  // Serves GET /areyouthere with the given status, after an optional delay, and counts the
  // requests. The constructor binds a free loopback port, listens on its own thread and waits
  // until the server runs, so a request made right after construction finds it listening.
  explicit SupportHttpServer(int AStatus, int ADelayMs = 0) {
    FServer.Get("/areyouthere", [=, this](const httplib::Request&, httplib::Response& res) {
      ++FHits;
      // The delay is taken inside the handler, so the time the client measures includes it.
      if (ADelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(ADelayMs));
      res.status = AStatus;
      res.set_content("yes", "text/plain");
    });
    FPort = FServer.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    while (!FServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // stop ends listen_after_bind, which lets the join return.
  ~SupportHttpServer() {
    FServer.stop();
    FThread.join();
  }
  int Port() const { return FPort; }
  int Hits() const { return FHits; }

 private:
  httplib::Server FServer;
  std::thread FThread;
  int FPort = 0;
  // The counter is atomic because the handler increments it on the server thread while the test
  // reads Hits.
  std::atomic<int> FHits{0};
};

// The reply is delayed by 120 ms. The status line must be the HTTP status text followed by the
// elapsed time in fixed-width "ss.zzz" form.
TEST_F(SupportTest, AreYouThereShowsTheStatusLineAndTheElapsedSeconds) {
  SupportHttpServer http(200, 120);
  WriteDeployment("supporthost=127.0.0.1\nsupportport=" + std::to_string(http.Port()) + "\n");
  btnTestOrvexServicesClick(View);
  EXPECT_EQ(http.Hits(), 1);
  ASSERT_EQ(View.Statuses.size(), 2u);
  EXPECT_EQ(View.Statuses[0], "");  // cleared first
  // "HTTP/1.1 200 OK  (ss.zzz secs)"
  const std::string& st = View.Statuses[1];
  const std::string head = "HTTP/1.1 200 OK  (";
  // The 12 characters after the head are six for "ss.zzz" and six for " secs)".
  ASSERT_EQ(st.size(), head.size() + 12) << st;
  EXPECT_EQ(st.substr(0, head.size()), head);
  const std::string secs = st.substr(head.size(), 6);
  for (size_t i : {0, 1, 3, 4, 5}) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(secs[i]))) << st;
  EXPECT_EQ(secs[2], '.');
  EXPECT_EQ(st.substr(head.size() + 6), " secs)");
  // The digits have a fixed width, so comparing them as strings orders them by value, and at least
  // 120 ms must have passed.
  EXPECT_GE(View.Statuses[1].substr(View.Statuses[1].find('(') + 1, 6), "00.120");
  EXPECT_TRUE(View.Errors.empty());
}

// A non-200 status puts one error naming the code into the error box, leaving only the cleared
// status line. An unreachable port also gives one error, and a deployment without supporthost
// gives an error that names that key.
TEST_F(SupportTest, AreYouThereFailuresShowTheErrorBox) {
  {
    SupportHttpServer http(503);
    WriteDeployment("supporthost=127.0.0.1\nsupportport=" + std::to_string(http.Port()) + "\n");
    btnTestOrvexServicesClick(View);
    ASSERT_EQ(View.Errors.size(), 1u);
    EXPECT_NE(View.Errors[0].find("503"), std::string::npos) << View.Errors[0];
    EXPECT_EQ(View.Statuses, std::vector<std::string>{""});
  }
  TRecordingView down;
  WriteDeployment("supporthost=127.0.0.1\nsupportport=" + std::to_string(UnusedLoopbackPort()) + "\n");
  btnTestOrvexServicesClick(down);
  EXPECT_EQ(down.Errors.size(), 1u);
  TRecordingView none;
  WriteDeployment("installationid=X\n");
  btnTestOrvexServicesClick(none);
  ASSERT_EQ(none.Errors.size(), 1u);
  EXPECT_NE(none.Errors[0].find("supporthost"), std::string::npos);
}

}  // namespace
}  // namespace tavrio::test
