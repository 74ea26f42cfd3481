/*
 * Tests the scrambled settings file behind Settings(): loading with LoadConfig, saving with
 * SaveConfig, the initial values from the key table and the deployment file, and the start-up of
 * the connector's common unit. The fixture builds on test::DataTreeTest and creates the
 * directories in SetUp before any file is written. Most tests write plain text through
 * WriteConfig, call Load, and then check the fields of Settings(), the global log level, ConfigLog
 * or the log text. Parameterised suites each run one table of cases: the value forms each key
 * accepts, which edits set the changed flag, and malformed files that must never raise. The saving
 * tests check the file mode, the key order, temp-file cleanup and the exceptions raised when
 * writing or replacing fails.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <random>

#include "TestEnv.h"
#include "shared/uKwExceptions.h"
#include "shared/uKwNonVisualUtils.h"

namespace tavrio {
namespace {

namespace fs = std::filesystem;
// One millisecond as a fraction of a day, since a TDateTime counts a whole day as 1.0 (one day
// back is now - 1 below); used as the tolerance for date-time stamps read back from text.
constexpr double OneMs = 1.0 / 86400000.0;

// Fixture with helpers that write, read back and load the settings file, plus a record of the last
// changed flag.
class SettingsTest : public test::DataTreeTest {
 protected:
  // Base setup runs first; CreateDirectories then makes the folders that SaveConfig and the tests
  // write into, which MissingFolderRaisesFileCreationError removes again on purpose.
  void SetUp() override {
    DataTreeTest::SetUp();
    CreateDirectories();
  }
  // Writes plain ANSI text as the settings file, scrambled.
  void WriteConfig(const std::string& plain) { test::WriteAll(ConfigFilePath(), ScrambleConfigBytes(plain)); }
  // Passes the bytes on disk through ScrambleConfigBytes again, which undoes the scramble because
  // the same function works both ways: each byte is XORed with 0xA5, as
  // FileIsScrambledAnsiWithCrLfLinesInKeyOrder checks.
  std::string PlainFile() { return ScrambleConfigBytes(test::ReadAll(ConfigFilePath())); }
  // Wraps LoadConfig and keeps its out-flag in LastChanged for the ChangedFlag cases.
  bool Load() {
    // Starts true so a test can see LoadConfig clear it; FailedLoadClearsChanged relies on this
    // for the failing case.
    bool changed = true;
    bool ok = LoadConfig(changed);
    LastChanged = changed;
    return ok;
  }
  // Lists every .tmp file in the data folder; the save tests expect none to remain, whether the
  // save succeeded or failed.
  std::vector<std::string> TempLeftovers() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(DataFolder()))
      if (e.path().extension() == ".tmp") out.push_back(e.path().string());
    return out;
  }
  // Changed flag from the most recent Load; false until the first call.
  bool LastChanged = false;
};

// ------------------------------------------------------------ initial values

TEST_F(SettingsTest, InitialValuesComeFromTheTableAndTheDeployment) {
  // With no load yet, values come from the key table's defaults and the deployment file:
  // scaninterval 600000, port 80, prism credentials and hosts from the deployment, and -1 marking
  // each unset schedule slot.
  const TTavrioSettings& s = Settings();
  EXPECT_EQ(s.scanscheduling, 1);
  EXPECT_EQ(s.scaninterval, 600000);
  EXPECT_EQ(s.sleepbegin, 0);
  EXPECT_NEAR(s.sleepend, 1.0 / 86400, 1e-12);
  EXPECT_EQ(s.prismhostname, "localhost");
  EXPECT_EQ(s.prismportnum, 80);
  EXPECT_EQ(s.workstationname, "TavrioConnector");
  EXPECT_TRUE(s.useftptouploadfiles);
  EXPECT_EQ(s.upcpadlength, 12);
  EXPECT_EQ(s.ScheduleTimes[0][0], -1);
  EXPECT_EQ(s.ScheduleTimes[6][5], -1);
  EXPECT_EQ(s.prismusername, "deployadmin");
  EXPECT_EQ(s.prismpassword, "deployadminpass");
  EXPECT_EQ(s.ftphost, "upload.deploy.example");
  EXPECT_EQ(s.smtphost, "upload.deploy.example");
  EXPECT_EQ(s.smtppassword, "deploypass");
  EXPECT_EQ(s.orvexftpusername, "");  // filled only by a load
  EXPECT_EQ(s.ClientIDList.Delimiter, '|');
  EXPECT_EQ(s.VendorList.QuoteChar, '"');
  EXPECT_FALSE(s.ClientIDList.StrictDelimiter);
  // Placeholder text that ConfigLog holds until the first successful load.
  EXPECT_EQ(ConfigLog, "[not loaded]");
  EXPECT_EQ(OracleDelay, 120);
}

// Points at a missing deployment file; ResetSettings is needed afterwards so the initial values
// are rebuilt without it.
TEST_F(SettingsTest, WithoutDeploymentFilePasswordsAreEmpty) {
  LoadDeployment(Root + "/missing.ini");
  ResetSettings();
  EXPECT_EQ(Settings().prismpassword, "");
  EXPECT_EQ(Settings().ftppassword, "");
  // A later load also takes no password from a deployment, and ftphost falls back to the table's
  // own default instead of the deployment host.
  WriteConfig("scaninterval=1000\r\n");
  ASSERT_TRUE(Load());
  EXPECT_EQ(Settings().ftppassword, "");
  EXPECT_EQ(Settings().orvexftppassword, "");
  EXPECT_EQ(Settings().ftphost, "ftp.tavrio.example");
}

// ------------------------------------------------------------ round trip and format

void FillEveryKey(TTavrioSettings& s) {
  // Gives every key a non-default value chosen to stress the format: client IDs holding a blank,
  // the '|' delimiter and double quotes, a password containing '=', a UTF-8 workstation name, and
  // booleans opposite to their defaults.
  s.ClientIDList.Clear();
  for (const char* item : {"1.3=K12", "1.4=K 13", "2.1=A|B", "2.2=say \"hi\""}) s.ClientIDList.Add(item);
  s.VendorList.Clear();
  for (const char* item : {"Acme=1", "Big Co=0"}) s.VendorList.Add(item);
  s.usevendorfilters = true;
  s.scanscheduling = 0;
  s.scaninterval = 123456;
  s.sleepbegin = EncodeTime(22, 15, 0, 0);
  s.sleepend = EncodeTime(5, 45, 0, 0);
  s.lastquery = EncodeDateTime({2024, 3, 5, 13, 14, 15, 678});
  for (int d = 0; d < 7; ++d)
    for (int k = 0; k < 6; ++k) s.ScheduleTimes[d][k] = EncodeTime((d * 6 + k) % 24, (d * 7 + k * 11) % 60, 0, 0);
  s.runimmediate = true;
  s.prismhostname = "rps.store.local";
  s.prismportnum = 8080;
  s.prismusername = "admin2";
  s.prismpassword = "p@ss=word";
  s.workstationname = "Caf\xC3\xA9 WS";
  s.debug = true;
  s.debugsmtp = true;
  s.useftptouploadfiles = false;
  s.ftphost = "ftp.example.org";
  s.ftpusername = "up";
  s.ftppassword = "uppass";
  s.ftpdirectory = "/incoming";
  s.usesftp = true;
  s.atomicupload = false;
  s.useftps = true;
  s.ftpspinnedkey = "sha256//47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";
  s.useemailtouploadfiles = true;
  s.uploademailaddr = "batches@listing.example";
  s.smtphost = "smtp.example.org";
  s.smtpusername = "mailer";
  s.smtppassword = "mailpass";
  s.smtpusetls = true;
  s.uploadfromaddr = "store@example.org";
  s.uploadfromname = "Store One";
  s.upcpadlength = 14;
  s.orvexftpusername = "sup";
  s.orvexftppassword = "suppass";
  s.restartonmissingdata = true;
  s.notifyonstartup = true;
  s.notifyonsuccessfulupload = true;
  s.lastsuccessfulupload = EncodeDateTime({2024, 3, 6, 1, 2, 3, 4});
}

TEST_F(SettingsTest, SaveAndLoadRoundTripEveryKey) {
  FillEveryKey(Settings());
  // The log level travels as the loglevel key; setting 7 before the save and 3 before the load
  // proves that the load puts 7 back.
  SetGlobalLogLevel(7);
  // Copied before the save so the loaded values can be compared against what was written.
  const TTavrioSettings expected = Settings();
  SaveConfig();
  ResetSettings();
  SetGlobalLogLevel(3);
  ASSERT_TRUE(Load());
  const TTavrioSettings& s = Settings();
  EXPECT_EQ(s.ClientIDList.Items(), expected.ClientIDList.Items());
  EXPECT_EQ(s.VendorList.Items(), expected.VendorList.Items());
  EXPECT_EQ(s.usevendorfilters, true);
  EXPECT_EQ(s.scanscheduling, 0);
  EXPECT_EQ(s.scaninterval, 123456);
  EXPECT_NEAR(s.sleepbegin, expected.sleepbegin, 1e-9);
  EXPECT_NEAR(s.sleepend, expected.sleepend, 1e-9);
  // Stamps are compared within a millisecond and times of day within 1e-9, since both come back
  // from text.
  EXPECT_NEAR(s.lastquery, expected.lastquery, OneMs);
  for (int d = 0; d < 7; ++d)
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(s.ScheduleTimes[d][k], expected.ScheduleTimes[d][k], 1e-9) << d << "," << k;
  EXPECT_EQ(GetGlobalLogLevel(), 7);
  EXPECT_TRUE(s.runimmediate);
  EXPECT_EQ(s.prismhostname, expected.prismhostname);
  EXPECT_EQ(s.prismportnum, 8080);
  EXPECT_EQ(s.prismusername, expected.prismusername);
  EXPECT_EQ(s.prismpassword, expected.prismpassword);
  EXPECT_EQ(s.workstationname, expected.workstationname);
  EXPECT_TRUE(s.debug);
  EXPECT_TRUE(s.debugsmtp);
  EXPECT_FALSE(s.useftptouploadfiles);
  EXPECT_EQ(s.ftphost, expected.ftphost);
  EXPECT_EQ(s.ftpusername, expected.ftpusername);
  EXPECT_EQ(s.ftppassword, expected.ftppassword);
  EXPECT_EQ(s.ftpdirectory, expected.ftpdirectory);
  EXPECT_TRUE(s.usesftp);
  EXPECT_FALSE(s.atomicupload);
  EXPECT_TRUE(s.useftps);
  EXPECT_EQ(s.ftpspinnedkey, expected.ftpspinnedkey);
  EXPECT_TRUE(s.useemailtouploadfiles);
  EXPECT_EQ(s.uploademailaddr, expected.uploademailaddr);
  EXPECT_EQ(s.smtphost, expected.smtphost);
  EXPECT_EQ(s.smtpusername, expected.smtpusername);
  EXPECT_EQ(s.smtppassword, expected.smtppassword);
  EXPECT_TRUE(s.smtpusetls);
  EXPECT_EQ(s.uploadfromaddr, expected.uploadfromaddr);
  EXPECT_EQ(s.uploadfromname, expected.uploadfromname);
  EXPECT_EQ(s.upcpadlength, 14);
  EXPECT_EQ(s.orvexftpusername, expected.orvexftpusername);
  EXPECT_EQ(s.orvexftppassword, expected.orvexftppassword);
  EXPECT_TRUE(s.restartonmissingdata);
  EXPECT_TRUE(s.notifyonstartup);
  EXPECT_TRUE(s.notifyonsuccessfulupload);
  EXPECT_NEAR(s.lastsuccessfulupload, expected.lastsuccessfulupload, OneMs);
}

TEST_F(SettingsTest, FileIsScrambledAnsiWithCrLfLinesInKeyOrder) {
  FillEveryKey(Settings());
  Settings().ScheduleTimes[2][3] = -1;  // unset: no line
  Settings().ftpdirectory = "";         // empty: no line
  SaveConfig();
  const std::string raw = test::ReadAll(ConfigFilePath());
  // Neither a key name nor a password may appear in the raw bytes.
  EXPECT_EQ(raw.find("scaninterval"), std::string::npos);
  EXPECT_EQ(raw.find("p@ss=word"), std::string::npos);
  const std::string plain = ScrambleConfigBytes(raw);
  // Checks the scramble byte by byte: every raw byte equals the plain byte XORed with 0xA5.
  for (size_t i = 0; i < raw.size(); ++i) ASSERT_EQ(static_cast<uint8_t>(plain[i]) ^ 0xA5, static_cast<uint8_t>(raw[i]));
  // The file must start with the client list: items holding a blank, a '|' or a quote are wrapped
  // in quotes with inner quotes doubled, while 1.3=K12 stays bare.
  EXPECT_EQ(plain.rfind("clientids=1.3=K12|\"1.4=K 13\"|\"2.1=A|B\"|\"2.2=say \"\"hi\"\"\"\r\n", 0), 0u) << plain;
  EXPECT_NE(plain.find("\r\nworkstationname=Caf\xE9 WS\r\n"), std::string::npos);  // ANSI on disk
  // Times of day are written in 12-hour form with a leading zero: 22:15 becomes 10:15 PM and 5:45
  // becomes 05:45 AM.
  EXPECT_NE(plain.find("\r\nsleepbegin=10:15 PM\r\nsleepend=05:45 AM\r\n"), std::string::npos) << plain;
  // Boolean keys do not share one form: usevendorfilters is written as True, runimmediate as 1.
  EXPECT_NE(plain.find("\r\nusevendorfilters=True\r\n"), std::string::npos);
  EXPECT_NE(plain.find("\r\nrunimmediate=1\r\n"), std::string::npos);
  // ScheduleTimes[2][3] is tuesdaytime4, since day 0 is Sunday and slot names count from 1.
  EXPECT_EQ(plain.find("tuesdaytime4"), std::string::npos);
  EXPECT_EQ(plain.find("ftpdirectory"), std::string::npos);
  // The last line also ends with CR LF.
  EXPECT_EQ(plain.substr(plain.size() - 2), "\r\n");
  // Key order follows the table.
  std::vector<std::string> order = {"clientids=", "vendors=", "usevendorfilters=", "scanscheduling=",
                                    "scaninterval=", "sleepbegin=", "sleepend=", "lastquery=",
                                    "sundaytime1=", "saturdaytime6=", "loglevel=", "runimmediate=",
                                    "prismhostname=", "prismportnum=", "prismusername=", "prismpassword=",
                                    "workstationname=", "debug=", "debugsmtp=", "useftptouploadfiles=",
                                    "ftphost=", "ftpusername=", "ftppassword=", "usesftp=", "atomicupload=", "useftps=",
                                    "ftpspinnedkey=", "useemailtouploadfiles=", "uploademailaddr=", "smtphost=",
                                    "smtpusername=", "smtppassword=", "smtpusetls=", "uploadfromaddr=",
                                    "uploadfromname=", "upcpadlength=", "orvexftpusername=",
                                    "orvexftppassword=", "restartonmissingdata=", "notifyonstartup=",
                                    "notifyonsuccessfulupload=", "lastsuccessfulupload="};
  size_t last = 0;
  for (const std::string& key : order) {
    // After the first key, each key is searched with a leading newline from just past the previous
    // match, so it must start a line and come after the key before it.
    size_t at = plain.find((last == 0 ? "" : "\n") + key, last);
    ASSERT_NE(at, std::string::npos) << key;
    last = at + 1;
  }
  // 41 plain keys plus 7 days of 6 slots make 83 lines, each ending in one LF; dropping the unset
  // slot and the empty ftpdirectory leaves 81.
  EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 83 - 2);  // 83 keys, one slot unset, no ftpdirectory
}

TEST_F(SettingsTest, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  Settings().uploadfromname = "Zo\xC3\xAB \xD0\x96";  // "Zoë Ж"
  SaveConfig();
  ResetSettings();
  ASSERT_TRUE(Load());
  // The Latin character survives the trip through the code page, while the Cyrillic one cannot be
  // stored and loads back as '?'.
  EXPECT_EQ(Settings().uploadfromname, "Zo\xC3\xAB ?");
}

// ------------------------------------------------------------ the key table's forms

struct FormCase {
  const char* Name;
  // Plain text of the file, which WriteConfig scrambles before the load.
  std::string File;
  // Assertions run on the settings after the load.
  std::function<void(const TTavrioSettings&)> Check;
};

// Lets gtest print a case by its name instead of by its contents.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.Name; }

class KeyForms : public SettingsTest, public ::testing::WithParamInterface<FormCase> {};

// Presets upcpadlength, sleepbegin and mondaytime1 to values no default has, so the cases can tell
// a kept value from a reset one.
TEST_P(KeyForms, LoadGivesValue) {
  Settings().upcpadlength = 15;  // upcpadlength keeps the value it has when unreadable
  Settings().sleepbegin = EncodeTime(1, 0, 0, 0);
  Settings().ScheduleTimes[1][0] = EncodeTime(8, 0, 0, 0);
  WriteConfig(GetParam().File);
  ASSERT_TRUE(Load());
  GetParam().Check(Settings());
}

// The same times LoadGivesValue presets, used by the cases that expect a value to be kept.
const TDateTime T0800 = EncodeTime(8, 0, 0, 0);
const TDateTime T0100 = EncodeTime(1, 0, 0, 0);

INSTANTIATE_TEST_SUITE_P(
    Table, KeyForms,
    ::testing::Values(
        FormCase{"UseFtpMissingIsTrue", "debug=0\r\n", [](auto& s) { EXPECT_TRUE(s.useftptouploadfiles); }},
        FormCase{"UseFtpZero", "useftptouploadfiles=0\r\n", [](auto& s) { EXPECT_FALSE(s.useftptouploadfiles); }},
        FormCase{"UseFtpTrueWordIsOff", "useftptouploadfiles=true\r\n", [](auto& s) { EXPECT_FALSE(s.useftptouploadfiles); }},
        FormCase{"UseFtpOne", "useftptouploadfiles=1\r\n", [](auto& s) { EXPECT_TRUE(s.useftptouploadfiles); }},
        FormCase{"AtomicUploadMissingIsTrue", "debug=0\r\n", [](auto& s) { EXPECT_TRUE(s.atomicupload); }},
        FormCase{"AtomicUploadZero", "atomicupload=0\r\n", [](auto& s) { EXPECT_FALSE(s.atomicupload); }},
        FormCase{"AtomicUploadOne", "atomicupload=1\r\n", [](auto& s) { EXPECT_TRUE(s.atomicupload); }},
        FormCase{"FtpsMissingIsOff", "debug=0\r\n", [](auto& s) { EXPECT_FALSE(s.useftps); }},
        FormCase{"FtpsOne", "useftps=1\r\n", [](auto& s) { EXPECT_TRUE(s.useftps); }},
        FormCase{"FtpsTrueWordIsOff", "useftps=True\r\n", [](auto& s) { EXPECT_FALSE(s.useftps); }},
        FormCase{"EmailUploadOne", "useemailtouploadfiles=1\r\n", [](auto& s) { EXPECT_TRUE(s.useemailtouploadfiles); }},
        FormCase{"EmailUploadMissingIsOff", "debug=0\r\n", [](auto& s) { EXPECT_FALSE(s.useemailtouploadfiles); }},
        FormCase{"NotifyOnUploadOne", "notifyonsuccessfulupload=1\r\n",
                 [](auto& s) { EXPECT_TRUE(s.notifyonsuccessfulupload); }},
        FormCase{"UseSftpYes", "usesftp= yes \r\n", [](auto& s) { EXPECT_TRUE(s.usesftp); }},
        FormCase{"UseSftpMinusOne", "usesftp=-1\r\n", [](auto& s) { EXPECT_TRUE(s.usesftp); }},
        FormCase{"UseSftpOne", "usesftp=1\r\n", [](auto& s) { EXPECT_TRUE(s.usesftp); }},
        FormCase{"UseSftpNo", "usesftp=no\r\n", [](auto& s) { EXPECT_FALSE(s.usesftp); }},
        FormCase{"UseSftpMinusTwo", "usesftp=-2\r\n", [](auto& s) { EXPECT_FALSE(s.usesftp); }},
        FormCase{"DebugTrueWordIsOff", "debug=True\r\n", [](auto& s) { EXPECT_FALSE(s.debug); }},
        FormCase{"SmtpTlsOne", "smtpusetls=1\r\n", [](auto& s) { EXPECT_TRUE(s.smtpusetls); }},
        FormCase{"SmtpTlsZeroOne", "smtpusetls=01\r\n", [](auto& s) { EXPECT_TRUE(s.smtpusetls); }},
        FormCase{"SmtpTlsTrueWord", "smtpusetls=True\r\n", [](auto& s) { EXPECT_FALSE(s.smtpusetls); }},
        FormCase{"SmtpTlsTwo", "smtpusetls=2\r\n", [](auto& s) { EXPECT_FALSE(s.smtpusetls); }},
        FormCase{"ClientIdsWithoutEqualsIsEmpty", "clientids=K12\r\n", [](auto& s) { EXPECT_EQ(s.ClientIDList.Count(), 0); }},
        FormCase{"ClientIdsQuotedItems", "clientids=\"1.3=K 12\"|1.4=K13|\"1.5=A|B\"|\"1.6=x\"\"y\"\r\n",
                 [](auto& s) {
                   // Quoted items may hold blanks and '|', and a doubled quote inside quotes reads
                   // as one quote.
                   EXPECT_EQ(s.ClientIDList.Items(),
                             (std::vector<std::string>{"1.3=K 12", "1.4=K13", "1.5=A|B", "1.6=x\"y"}));
                 }},
        FormCase{"BlanksSeparateUnquotedItems", "clientids=1.3=K 12|1.4=K13\r\n",
                 [](auto& s) {
                   // Unquoted items also split at blanks because the list's StrictDelimiter is
                   // off, so 1.3=K 12 becomes two items.
                   EXPECT_EQ(s.ClientIDList.Items(), (std::vector<std::string>{"1.3=K", "12", "1.4=K13"}));
                 }},
        FormCase{"Vendors", "vendors=Acme=1|\"Big Co=0\"\r\nusevendorfilters=t\r\n",
                 [](auto& s) {
                   // Vendor items parse like client IDs, and usevendorfilters accepts t as true.
                   EXPECT_EQ(s.VendorList.Items(), (std::vector<std::string>{"Acme=1", "Big Co=0"}));
                   EXPECT_TRUE(s.usevendorfilters);
                 }},
        FormCase{"MissingNumbersGetDefaults", "debug=0\r\n",
                 [](auto& s) {
                   // Missing numeric keys take the table defaults, except upcpadlength, which
                   // keeps the 15 preset by the test; loglevel falls back to 1.
                   EXPECT_EQ(s.scanscheduling, 1);
                   EXPECT_EQ(s.scaninterval, 600000);
                   EXPECT_EQ(s.prismportnum, 80);
                   EXPECT_EQ(s.upcpadlength, 15);
                   EXPECT_EQ(GetGlobalLogLevel(), 1);
                 }},
        FormCase{"NonNumericNumbers", "scaninterval=abc\r\nprismportnum=8o\r\nupcpadlength=1e3\r\nscanscheduling= \r\n",
                 [](auto& s) {
                   // A letter among the digits, exponent notation and a blank value are all
                   // rejected, giving the same results as a missing key.
                   EXPECT_EQ(s.scaninterval, 600000);
                   EXPECT_EQ(s.prismportnum, 80);
                   EXPECT_EQ(s.upcpadlength, 15);
                   EXPECT_EQ(s.scanscheduling, 1);
                 }},
        FormCase{"Int32Overflow", "scaninterval=99999999999\r\nprismportnum=-2147483649\r\nupcpadlength=2147483648\r\n",
                 [](auto& s) {
                   // Values one past the 32-bit range on either side are rejected rather than
                   // wrapped.
                   EXPECT_EQ(s.scaninterval, 600000);
                   EXPECT_EQ(s.prismportnum, 80);
                   EXPECT_EQ(s.upcpadlength, 15);
                 }},
        FormCase{"Int32Limits", "scaninterval=2147483647\r\nprismportnum=-2147483648\r\n",
                 [](auto& s) {
                   // The ends of the 32-bit range itself are accepted.
                   EXPECT_EQ(s.scaninterval, 2147483647);
                   // Written as -2147483647 - 1 because the literal 2147483648 does not fit an
                   // int.
                   EXPECT_EQ(s.prismportnum, -2147483647 - 1);
                 }},
        FormCase{"TimesOfDay", "sleepbegin=02:30 PM\r\nsleepend=14:45\r\nmondaytime2=12:05 am\r\n",
                 [](auto& s) {
                   // Twelve-hour text with PM, 24-hour text and lower-case am all parse; 12:05 am
                   // is five minutes past midnight, and ScheduleTimes[1][1] is mondaytime2.
                   EXPECT_NEAR(s.sleepbegin, EncodeTime(14, 30, 0, 0), 1e-9);
                   EXPECT_NEAR(s.sleepend, EncodeTime(14, 45, 0, 0), 1e-9);
                   EXPECT_NEAR(s.ScheduleTimes[1][1], EncodeTime(0, 5, 0, 0), 1e-9);
                 }},
        FormCase{"BadOrMissingTimesKeepTheirValues", "sleepbegin=teatime\r\nsleepend=\r\n",
                 [](auto& s) {
                   // An unparsable time keeps the preset 01:00, an empty sleepend keeps its
                   // initial one second (1/86400 of a day), and an absent slot keeps 08:00.
                   EXPECT_NEAR(s.sleepbegin, T0100, 1e-9);
                   EXPECT_NEAR(s.sleepend, 1.0 / 86400, 1e-12);
                   EXPECT_NEAR(s.ScheduleTimes[1][0], T0800, 1e-9);  // mondaytime1 absent
                 }},
        FormCase{"UnreadableStampIsZero", "lastquery=yesterday\r\n", [](auto& s) { EXPECT_EQ(s.lastquery, 0); }},
        FormCase{"DuplicateKeysFirstWins", "scaninterval=1000\r\nSCANINTERVAL=2000\r\n",
                 [](auto& s) { EXPECT_EQ(s.scaninterval, 1000); }},
        FormCase{"ValueIsTextAfterFirstEquals", "prismpassword=a=b=c\r\nworkstationname= padded \r\n",
                 [](auto& s) {
                   // The value is everything after the first '=', with blanks kept at both ends.
                   EXPECT_EQ(s.prismpassword, "a=b=c");
                   EXPECT_EQ(s.workstationname, " padded ");
                 }},
        FormCase{"MissingTextsAreEmptyOrDeploymentDefaults", "debug=0\r\n",
                 [](auto& s) {
                   // Missing text keys load as empty strings, even prismhostname, whose initial
                   // value is localhost; ftphost and the ftp and orvexftp credentials fall back to
                   // the deployment file instead.
                   EXPECT_EQ(s.prismhostname, "");
                   EXPECT_EQ(s.prismusername, "");
                   EXPECT_EQ(s.prismpassword, "");
                   EXPECT_EQ(s.smtphost, "");
                   EXPECT_EQ(s.ftphost, "upload.deploy.example");
                   EXPECT_EQ(s.ftpusername, "deployuser");
                   EXPECT_EQ(s.ftppassword, "deploypass");
                   EXPECT_EQ(s.orvexftpusername, "supportuser");
                   EXPECT_EQ(s.orvexftppassword, "supportpass");
                 }},
        FormCase{"LoneCrAndLfEndLines", "scaninterval=7000\rprismportnum=81\nupcpadlength=13\r\n",
                 [](auto& s) {
                   // A lone CR or a lone LF ends a line just as CR LF does.
                   EXPECT_EQ(s.scaninterval, 7000);
                   EXPECT_EQ(s.prismportnum, 81);
                   EXPECT_EQ(s.upcpadlength, 13);
                 }},
        FormCase{"LogLevelIsApplied", "loglevel=5\r\n", [](auto&) { EXPECT_EQ(GetGlobalLogLevel(), 5); }}),
    [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------ AChanged

struct ChangeCase {
  const char* Name;
  // Replace is a substring of the base file that is swapped for With; an empty Replace loads the
  // same file twice.
  std::string Replace, With;  // in the base file
  // Expected changed flag from the second load.
  bool Changed;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.Name; }

class ChangedFlag : public SettingsTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedFlag, OnlyScheduleValuesCount) {
  // The base file sets every schedule-related key plus unrelated ones, so each case can alter
  // exactly one.
  const std::string base =
      "scanscheduling=1\r\nscaninterval=600000\r\nsleepbegin=10:00 PM\r\nsleepend=06:00 AM\r\n"
      "mondaytime1=08:00 AM\r\nftphost=a.example\r\nloglevel=1\r\n";
  WriteConfig(base);
  ASSERT_TRUE(Load());
  std::string next = base;
  const ChangeCase& c = GetParam();
  // Replace must occur in base; otherwise find returns npos and replace throws std::out_of_range.
  if (!c.Replace.empty()) next.replace(next.find(c.Replace), c.Replace.size(), c.With);
  WriteConfig(next);
  ASSERT_TRUE(Load());
  // Per the table, a change to scaninterval, sleepbegin, sleepend or any slot sets the flag;
  // scanscheduling, other keys, a removed scaninterval that falls back to the same 600000, and a
  // removed slot that keeps its time do not.
  EXPECT_EQ(LastChanged, c.Changed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangedFlag,
    ::testing::Values(ChangeCase{"Same", "", "", false},
                      ChangeCase{"OnlyScanScheduling", "scanscheduling=1", "scanscheduling=0", false},
                      ChangeCase{"OtherKey", "ftphost=a.example", "ftphost=b.example", false},
                      ChangeCase{"ScanInterval", "scaninterval=600000", "scaninterval=300000", true},
                      ChangeCase{"ScanIntervalRemovedFallsBackToSameDefault", "scaninterval=600000\r\n", "", false},
                      ChangeCase{"SleepBegin", "sleepbegin=10:00 PM", "sleepbegin=11:00 PM", true},
                      ChangeCase{"SleepEnd", "sleepend=06:00 AM", "sleepend=06:01 AM", true},
                      ChangeCase{"Slot", "mondaytime1=08:00 AM", "mondaytime1=09:00 AM", true},
                      ChangeCase{"NewSlot", "loglevel=1", "loglevel=1\r\nsaturdaytime6=11:59 PM", true},
                      ChangeCase{"SlotRemovedKeepsItsTime", "mondaytime1=08:00 AM\r\n", "", false}),
    [](const auto& info) { return std::string(info.param.Name); });

// With no file, LoadConfig returns false and clears the flag that started true.
TEST_F(SettingsTest, FailedLoadClearsChanged) {
  bool changed = true;
  EXPECT_FALSE(LoadConfig(changed));  // no file yet
  EXPECT_FALSE(changed);
}

// ------------------------------------------------------------ time-dependent values

TEST_F(SettingsTest, LastSuccessfulUploadAbsentBecomesNowMinusOneDay) {
  // A fixed clock makes "now minus one day" an exact value.
  const TDateTime now = EncodeDateTime({2025, 6, 1, 12, 0, 0, 0});
  SetClock([now] { return now; });
  WriteConfig("scaninterval=600000\r\n");
  ASSERT_TRUE(Load());
  // There is no stamp on disk and none from an earlier load, so the load sets it to now - 1,
  // exactly one day earlier.
  EXPECT_DOUBLE_EQ(Settings().lastsuccessfulupload, now - 1);
  // A present stamp is read; a later load without the key keeps it.
  const TDateTime stamp = EncodeDateTime({2025, 5, 30, 8, 30, 0, 250});
  // Written through DateTimeToUTCText, the text form that the load reads back.
  WriteConfig("lastsuccessfulupload=" + DateTimeToUTCText(stamp) + "\r\n");
  ASSERT_TRUE(Load());
  EXPECT_NEAR(Settings().lastsuccessfulupload, stamp, OneMs);
  WriteConfig("scaninterval=600000\r\n");
  ASSERT_TRUE(Load());
  EXPECT_NEAR(Settings().lastsuccessfulupload, stamp, OneMs);
  // An unreadable one is 0, which becomes now minus one day.
  WriteConfig("lastsuccessfulupload=garbage\r\n");
  ASSERT_TRUE(Load());
  EXPECT_DOUBLE_EQ(Settings().lastsuccessfulupload, now - 1);
}

// ------------------------------------------------------------ logging and failures of LoadConfig

TEST_F(SettingsTest, MissingFileLogsAndReturnsFalse) {
  // Set to a non-default value so the test proves that a missing file leaves the settings
  // untouched.
  Settings().scaninterval = 4242;
  EXPECT_FALSE(Load());
  EXPECT_EQ(Settings().scaninterval, 4242);
  EXPECT_NE(LogText().find(test::LogEntry(LOG_INFO, "LoadConfig", "Config file not found")), std::string::npos);
}

TEST_F(SettingsTest, ReadErrorIsLoggedWithStepAndReturnsFalse) {
  // A directory at the config path exists, but opening it as a file fails, which LoadConfig logs
  // as EFOpenError together with the step it was in.
  fs::create_directory(ConfigFilePath());  // exists, but cannot be read as a file
  EXPECT_FALSE(Load());
  std::string log = LogText();
  EXPECT_NE(log.find("EFOpenError in LoadConfig while opening configuration file: "), std::string::npos) << log;
}

TEST_F(SettingsTest, DebugLogsThePathAndTheConfigurationLine) {
  // Debug is on both before the load and in the file; with it, the load logs the path and a
  // Configuration: entry.
  Settings().debug = true;
  WriteConfig("debug=1\r\nloglevel=9\r\n");
  ASSERT_TRUE(Load());
  std::string log = LogText();
  EXPECT_NE(log.find(test::LogEntry(LOG_INFO, "LoadConfig", "Loading configuration from " + ConfigFilePath())),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(test::LogEntry(LOG_INFO, "LoadConfig", "Configuration:\r\n")), std::string::npos) << log;
}

struct BadInput {
  const char* Name;
  // Bytes written as they are, without WriteConfig's scramble.
  std::function<std::string()> RawBytes;  // the file as it lies on disk
  // Expected return value of LoadConfig.
  bool Result;
  std::function<void(const TTavrioSettings&)> Check;
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.Name; }

class BadInputs : public SettingsTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputs, NeverRaiseNorCrash) {
  test::WriteAll(ConfigFilePath(), GetParam().RawBytes());
  bool changed = true, ok = false;
  // Any exception escaping LoadConfig fails the case, and ok then stays false.
  EXPECT_NO_THROW(ok = LoadConfig(changed));
  EXPECT_EQ(ok, GetParam().Result);
  // A false result must also clear the changed flag.
  if (!ok) {
    EXPECT_FALSE(changed);
  }
  GetParam().Check(Settings());
}

std::string Garbage(size_t n) {
  // A fixed seed makes the random bytes, and so the outcome, the same on every run.
  std::mt19937 gen(12345);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Puts a zero byte after each ASCII byte, as UTF-16 little-endian text would, so no key name
// matches once the scramble is undone.
std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadInputs,
    ::testing::Values(
        BadInput{"EmptyFile", [] { return std::string(); }, false,
                 [](auto& s) { EXPECT_EQ(s.scaninterval, 600000); }},
        BadInput{"GarbageBytes", [] { return Garbage(1 << 16); }, true,
                 [](auto& s) {
                   // 64 KiB of random bytes load without error yet set nothing.
                   EXPECT_EQ(s.scaninterval, 600000);
                   EXPECT_EQ(s.prismportnum, 80);
                 }},
        BadInput{"NotScrambled", [] { return std::string("scaninterval=5000\r\n"); }, true,
                 [](auto& s) { EXPECT_EQ(s.scaninterval, 600000); }},
        BadInput{"Utf16Text", [] { return ScrambleConfigBytes(Utf16("scaninterval=5000\r\n")); }, true,
                 [](auto& s) { EXPECT_EQ(s.scaninterval, 600000); }},
        BadInput{"Truncated",
                 [] { return ScrambleConfigBytes("scaninterval=5000\r\nprismportnum=8"); }, true,
                 [](auto& s) {
                   // The last line has no line end and is still read, giving prismportnum 8.
                   EXPECT_EQ(s.scaninterval, 5000);
                   EXPECT_EQ(s.prismportnum, 8);
                 }},
        BadInput{"NulBytesInValues",
                 [] { return ScrambleConfigBytes(std::string("scaninterval=12\0 34\r\nprismhostname=a\0b\r\n", 39)); },
                 true,
                 [](auto& s) {
                   // A NUL inside a number makes it unreadable, while a text value keeps its NUL;
                   // the explicit length in the string constructor keeps NULs that a plain C
                   // string would cut off.
                   EXPECT_EQ(s.scaninterval, 600000);
                   EXPECT_EQ(s.prismhostname, std::string("a\0b", 3));
                 }},
        BadInput{"TenMegabyteValue",
                 [] {
                   // A 10 MiB value and a client list of 1 Mi delimiters show that long lines
                   // neither fail the load nor hide the key after them.
                   return ScrambleConfigBytes("ftpdirectory=" + std::string(10 << 20, 'x') +
                                              "\r\nscaninterval=5000\r\nclientids=" + std::string(1 << 20, '|') +
                                              "\r\n");
                 },
                 true,
                 [](auto& s) {
                   // The value is kept whole: 10 << 20 is 10485760 bytes.
                   EXPECT_EQ(s.ftpdirectory.size(), size_t(10) << 20);
                   EXPECT_EQ(s.scaninterval, 5000);
                 }},
        BadInput{"LinesWithoutEquals", [] { return ScrambleConfigBytes("scaninterval\r\n=5000\r\nprismportnum\r\n"); },
                 true,
                 [](auto& s) {
                   // Lines without '=' and a line with an empty key are skipped.
                   EXPECT_EQ(s.scaninterval, 600000);
                   EXPECT_EQ(s.prismportnum, 80);
                 }}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SettingsTest, OversizedFileIsRefusedWithALogLine) {
  WriteConfig("scaninterval=5000\r\n");
  // Grows the file to 65 MiB without writing data; LoadConfig refuses a file this large, so the
  // scaninterval line is never applied.
  fs::resize_file(ConfigFilePath(), (65u << 20));  // sparse
  EXPECT_FALSE(Load());
  EXPECT_EQ(Settings().scaninterval, 600000);
  // The refusal is logged as EInOutError in the opening step.
  EXPECT_NE(LogText().find("EInOutError in LoadConfig while opening configuration file: "), std::string::npos);
}

// ------------------------------------------------------------ saving

TEST_F(SettingsTest, SavedFileIsOwnerOnlyEvenWhenTheOldOneWasNot) {
  WriteConfig("scaninterval=5000\r\n");
  // Makes the old file world-readable first, so the test shows the mode comes from the save and
  // not from the old file.
  chmod(ConfigFilePath().c_str(), 0644);
  SaveConfig();
  struct stat st {};
  ASSERT_EQ(stat(ConfigFilePath().c_str(), &st), 0);
  // Only the owner's read and write bits remain.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(SettingsTest, FailedWriteLeavesTheOldFileAndRaises) {
  Settings().scaninterval = 5000;
  // Saves a known good file whose bytes are compared after the failing save.
  SaveConfig();
  const std::string before = test::ReadAll(ConfigFilePath());
  Settings().scaninterval = 7000;
  // A 4096-byte value makes the new content far longer than the 100-byte file-size limit set
  // below.
  Settings().ftpdirectory = std::string(4096, 'd');
  EndGlobalLogging();  // keep the log writer out of the file-size limit below
  // The file-size limit makes the write of the new content fail part-way (root
  // ignores folder permissions, so a read-only folder would not do).
  struct sigaction ignore {}, old {};
  // Ignoring SIGXFSZ makes an over-limit write fail with an error instead of ending the test
  // process.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit lim {}, saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  lim = saved;
  // Only the soft limit is lowered, so it can be set back to saved afterwards.
  lim.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &lim);
  bool raised = false;
  std::string message;
  try {
    SaveConfig();
  } catch (const EInOutError& e) {
    raised = true;
    message = e.Message();
  }
  // The limit and the handler are restored before any expectation runs, so later tests run without
  // them.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_TRUE(raised);
  // The exception message names the config file.
  EXPECT_NE(message.find(ConfigFilePath()), std::string::npos) << message;
  // The old file stays byte for byte unchanged and still loads with 5000.
  EXPECT_EQ(test::ReadAll(ConfigFilePath()), before);
  EXPECT_TRUE(TempLeftovers().empty());
  ResetSettings();
  ASSERT_TRUE(Load());
  EXPECT_EQ(Settings().scaninterval, 5000);
}

TEST_F(SettingsTest, FailedReplaceRaisesFileCreationErrorAndCleansUp) {
  // A non-empty directory at the config path makes replacing it fail, so SaveConfig raises
  // EFCreateError, removes its temp file and leaves the directory in place.
  fs::create_directory(ConfigFilePath());
  test::WriteAll(ConfigFilePath() + "/keep", "x");  // a non-empty folder cannot be renamed over
  EXPECT_THROW(SaveConfig(), EFCreateError);
  EXPECT_TRUE(TempLeftovers().empty());
  EXPECT_TRUE(fs::is_directory(ConfigFilePath()));
}

TEST_F(SettingsTest, MissingFolderRaisesFileCreationError) {
  // Without the data folder the save cannot create its file; the message carries both the path and
  // the system's error text.
  fs::remove_all(DataFolder());
  try {
    SaveConfig();
    FAIL() << "saved without a folder";
  } catch (const EFCreateError& e) {
    EXPECT_NE(e.Message().find(ConfigFilePath()), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("No such file or directory"), std::string::npos) << e.Message();
  }
}

TEST_F(SettingsTest, SaveTracesItsSteps) {
  // A save from the initial values; the loop requires these log entries in this order, each found
  // at or after the previous one.
  SaveConfig();
  std::string log = LogText();
  size_t last = 0;
  for (const std::string& entry :
       {test::LogEntry(LOG_ENTER, "SaveConfig", "BEGIN"),
        test::LogEntry(LOG_INFO, "SaveConfig", "Writing config values to list"),
        test::LogEntry(LOG_INFO, "SaveConfig", "Encrypting list"),
        test::LogEntry(LOG_INFO, "SaveConfig", "Writing config to file"),
        test::LogEntry(LOG_INFO, "SaveConfig", "Config values written to list"),
        test::LogEntry(LOG_EXIT, "SaveConfig", "END")}) {
    size_t at = log.find(entry, last);
    ASSERT_NE(at, std::string::npos) << entry << "\n" << log;
    last = at;
  }
}

// ------------------------------------------------------------ ConfigLog

TEST_F(SettingsTest, ConfigLogKeepsTheTextAndTheMaskedFormHidesPasswords) {
  // Four password keys, one of them in mixed case, plus a line without '='.
  WriteConfig(
      "prismusername=admin\r\nprismpassword=s3cret-prism\r\nFtpPassword=s3cret-ftp\r\n"
      "smtppassword=s3cret-smtp\r\norvexftppassword=s3cret-orvex\r\nftphost=ftp.example\r\nstray line\r\n");
  ASSERT_TRUE(Load());
  // ConfigLog keeps the unscrambled file text as it is, passwords and stray lines included.
  EXPECT_NE(ConfigLog.find("prismpassword=s3cret-prism\r\n"), std::string::npos);
  EXPECT_NE(ConfigLog.find("stray line\r\n"), std::string::npos);
  const std::string masked = MaskedConfigLog();
  // The masked form replaces each password value with eight asterisks, the mixed-case FtpPassword
  // key too, and leaves every other line unchanged.
  EXPECT_EQ(masked,
            "prismusername=admin\r\nprismpassword=********\r\nFtpPassword=********\r\n"
            "smtppassword=********\r\norvexftppassword=********\r\nftphost=ftp.example\r\nstray line\r\n");
  EXPECT_EQ(masked.find("s3cret"), std::string::npos);
}

TEST_F(SettingsTest, ConfigLogChangesOnlyOnASuccessfulLoad) {
  WriteConfig("scaninterval=5000\r\n");
  ASSERT_TRUE(Load());
  EXPECT_EQ(ConfigLog, "scaninterval=5000\r\n");
  // An empty file makes the load fail, and ConfigLog keeps the text of the last good load.
  test::WriteAll(ConfigFilePath(), "");
  EXPECT_FALSE(Load());
  EXPECT_EQ(ConfigLog, "scaninterval=5000\r\n");
}

// ------------------------------------------------------------ unit start-up

TEST_F(SettingsTest, StartUpLogsVersionsAndFolders) {
  // Ends the test's logging so InitConnectorCommon opens its own log files in LogFolder.
  EndGlobalLogging();
  // A slot set before start-up, which InitConnectorCommon resets to -1.
  Settings().ScheduleTimes[4][2] = 0.5;
  InitConnectorCommon("TavrioRPro9Service");
  EXPECT_EQ(LogDir, LogFolder());
  EXPECT_EQ(Settings().ScheduleTimes[4][2], -1);
  // Finalized before the folder is read; every file there must be named after the service passed
  // to InitConnectorCommon.
  FinalizeConnectorCommon();
  std::string log;
  for (auto& e : fs::directory_iterator(LogFolder())) {
    EXPECT_EQ(e.path().filename().string().rfind("TavrioRPro9Service_", 0), 0u) << e.path();
    log += test::ReadAll(e.path().string());
  }
  // Start-up logs a line for each of the two executables, with its path under ExeDir.
  for (const std::string name : {"TavrioPrismService", "TavrioPrismConfigurator"})
    EXPECT_NE(log.find(test::LogEntry(LOG_INFO, "Init", name + " (" + JoinPath({ExeDir, name}) + "): ")),
              std::string::npos)
        << name << "\n" << log;
  EXPECT_NE(log.find(test::LogEntry(LOG_INFO, "Init", "ExeDir: " + ExeDir)), std::string::npos);
  EXPECT_NE(log.find(test::LogEntry(LOG_INFO, "Init", "LogDir: " + LogFolder())), std::string::npos);
  EXPECT_NE(log.find(test::LogEntry(LOG_ENTER, "Init", "BEGIN")), std::string::npos);
  EXPECT_NE(log.find(test::LogEntry(LOG_EXIT, "Init", "END")), std::string::npos);
}

}  // namespace
}  // namespace tavrio
