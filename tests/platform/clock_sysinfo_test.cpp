/*
 * Checks the clock, locale, machine-information and folder functions against values the tests set
 * or can compute themselves. ZoneTest and LocaleTest save their environment variables in SetUp and
 * restore them in TearDown, and the other tests restore what they change inline. Dates are day
 * serials with 12/30/1899 as day 0 and the time of day as the fraction.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <cctype>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/detail/days.h"
#include "platform/folders.h"
#include "platform/sysinfo.h"

using namespace tavrio::platform;

namespace {

// Sets TZ for one test and restores the previous value after it.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because the pointer getenv returns may be overwritten by the later
    // setenv calls the test makes.
    if (const char* tz = std::getenv("TZ")) saved_ = tz, had_ = true;
  }
  void TearDown() override {
    // Calling tzset after restoring makes later local-time calls in the process use the restored
    // zone rather than the test's.
    if (had_) ::setenv("TZ", saved_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  std::string saved_;
  bool had_ = false;
};

// Sets the locale variables for one test and restores them after it.
class LocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& v : vars_)
      if (const char* s = std::getenv(v.name)) v.saved = s, v.had = true;
  }
  void TearDown() override {
    for (auto& v : vars_) {
      if (v.had) ::setenv(v.name, v.saved.c_str(), 1);
      else ::unsetenv(v.name);
    }
  }
  // Clears LC_ALL and LC_MESSAGES so that LANG alone decides the locale; TearDown restores all
  // three from what SetUp saved.
  void Use(const char* lang) {
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", lang, 1);
  }
  struct Var {
    const char* name;
    std::string saved;
    bool had = false;
  } vars_[3] = {{"LC_ALL", {}, false}, {"LC_MESSAGES", {}, false}, {"LANG", {}, false}};
};

}  // namespace

TEST_F(ZoneTest, TimeZoneBiasFollowsTheZoneInForce) {
  // The bias is the number of minutes added to local time to reach UTC. It is positive west of UTC
  // (EST5 gives 5 × 60 = 300) and negative east of it, and half-hour zones keep their minutes
  // (IST-5:30 gives -330).
  const struct {
    const char* tz;
    int bias;
  } cases[] = {{"UTC", 0}, {"EST5", 300}, {"JST-9", -540}, {"IST-5:30", -330}};
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    EXPECT_EQ(TimeZoneBiasMinutes(), c.bias) << c.tz;
  }
  // A zone with daylight rules: the bias is the one in force at this moment.
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  const time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  // CET is one hour east of UTC and CEST two, so the expected bias is -60 or -120, depending on
  // whether localtime_r reports daylight time in force now.
  EXPECT_EQ(TimeZoneBiasMinutes(), t.tm_isdst > 0 ? -120 : -60);
}

TEST_F(ZoneTest, LocalNowIsTheLocalTimeOfThisMoment) {
  ::setenv("TZ", "JST-9", 1);
  const time_t before = time(nullptr);
  const LocalTimeParts p = LocalNow();
  tm t{};
  gmtime_r(&before, &t);
  // Nine hours ahead of UTC; compare the hour and the date to the second before.
  const time_t shifted = before + 9 * 3600;
  gmtime_r(&shifted, &t);
  EXPECT_EQ(p.Year, t.tm_year + 1900);
  EXPECT_EQ(p.Month, t.tm_mon + 1);
  EXPECT_EQ(p.Day, t.tm_mday);
  EXPECT_EQ(p.Hour, t.tm_hour);
  EXPECT_GE(p.MSec, 0);
  EXPECT_LE(p.MSec, 999);
}

TEST(Clock, DateEncoding) {
  using namespace tavrio::platform::detail;
  const struct {
    const char* text;
    double days;
  } cases[] = {
      {"12/30/1899", 0},       {"12/31/1899", 1},     {"03/05/2024", 45356},
      {"02/29/2000", 36585},   {"02/29/1900", 0},      // 1900 was no leap year
      {"13/01/2020", 0},       {"02/30/2020", 0},      {"", 0},
      {"1/2/2020 junk", 0},
  };
  // Invalid dates, empty text and trailing text all give 0, the same value as the base date
  // 12/30/1899, so a 0 result alone does not show that the text was rejected.
  for (const auto& c : cases) EXPECT_EQ(ParseMonthDayYear(c.text), c.days) << c.text;
  // 18:00 is 18/24 = 0.75 of a day, added to 45356, the serial of 03/05/2024 in the table above.
  EXPECT_DOUBLE_EQ(EncodeDateTime(2024, 3, 5, 18, 0, 0, 0), 45356.75);
}

TEST(Clock, UptimeIsPositive) { EXPECT_GT(UptimeSeconds(), 0.0); }

TEST_F(LocaleTest, LanguageNamesFromTheLocale) {
  // The codeset and the @modifier are ignored, and an unknown region is shown by its code. C,
  // POSIX or an unknown language give empty names from both functions.
  const struct {
    const char* lang;
    const char* display;
    const char* english;
  } cases[] = {
      {"en_US.UTF-8", "English (United States)", "English"},
      {"de_AT.ISO-8859-1@euro", "German (Austria)", "German"},
      {"fr_CA", "French (Canada)", "French"},
      {"pt", "Portuguese", "Portuguese"},
      {"en_ZZ.UTF-8", "English (ZZ)", "English"},
      {"C", "", ""},
      {"POSIX", "", ""},
      {"xx_YY", "", ""},
  };
  for (const auto& c : cases) {
    Use(c.lang);
    EXPECT_EQ(DefaultLanguageDisplayName(), c.display) << c.lang;
    EXPECT_EQ(LocaleEnglishName(), c.english) << c.lang;
  }
  // LC_ALL outranks LANG.
  Use("en_US.UTF-8");
  ::setenv("LC_ALL", "sv_SE.UTF-8", 1);
  EXPECT_EQ(DefaultLanguageDisplayName(), "Swedish (Sweden)");
}

TEST(SysInfo, MachineFacts) {
  EXPECT_FALSE(ComputerName().empty());
  EXPECT_EQ(DomainName().find("(none)"), std::string::npos);
  const OSVersionInfo os = OSVersion();
  EXPECT_EQ(os.Platform, OSPlatform::Other);
  EXPECT_FALSE(os.Name.empty());
  EXPECT_GT(os.Major, 0);

  const MachineDescription m = DescribeMachine();
  EXPECT_FALSE(m.CpuName.empty());
  ASSERT_EQ(m.Drives.size(), 1u);
  EXPECT_EQ(m.Drives[0].Letter, 'c');
  EXPECT_EQ(m.Drives[0].Type, "Fixed");
  EXPECT_GT(m.Drives[0].Size, 0u);
  EXPECT_LE(m.Drives[0].Free, m.Drives[0].Size);
  for (const auto& a : m.MacAddresses) {
    bool wellFormed = a.size() == 17;
    // A well-formed address is six uppercase hex pairs joined by '-': 17 characters, with dashes
    // at indexes 2, 5, 8, 11 and 14, where i % 3 == 2.
    for (size_t i = 0; wellFormed && i < a.size(); ++i)
      wellFormed = i % 3 == 2 ? a[i] == '-' : std::isxdigit(static_cast<unsigned char>(a[i])) && !std::islower(a[i]);
    EXPECT_TRUE(wellFormed) << a;
    EXPECT_NE(a, "00-00-00-00-00-00");
  }
  if (m.BiosDate != 0) {
    EXPECT_GT(m.BiosDate, 29221.0);  // after 1 Jan 1980
  }
}

TEST(Folders, Locations) {
  const char* saved = std::getenv("TMPDIR");
  const std::string keep = saved ? saved : "";
  ::setenv("TMPDIR", "/var/tmp//", 1);
  EXPECT_EQ(TempFolder(), "/var/tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(TempFolder(), "/tmp");
  if (saved) ::setenv("TMPDIR", keep.c_str(), 1);

  const char* pd = std::getenv("PROGRAMDATA");
  const std::string keepPd = pd ? pd : "";
  ::setenv("PROGRAMDATA", "", 1);
  // An empty PROGRAMDATA counts as unset and gives /var/lib; a non-empty one is used as given.
  EXPECT_EQ(CommonAppDataFolderRaw(), "/var/lib");
  ::setenv("PROGRAMDATA", "/srv/data", 1);
  EXPECT_EQ(CommonAppDataFolderRaw(), "/srv/data");
  if (pd) ::setenv("PROGRAMDATA", keepPd.c_str(), 1);
  else ::unsetenv("PROGRAMDATA");

  const std::string self = ProgramPath();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self.front(), '/');
  EXPECT_NE(self.find("platform_tests"), std::string::npos) << self;
}
