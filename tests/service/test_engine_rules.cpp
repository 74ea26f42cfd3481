// The engine's rules in-process: the scheduler table with a set clock, the batch
// arithmetic and file-name rules, reading quantities into a batch file, the grouping of
// client IDs, archive pruning, and the reschedule of the run-immediately request.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ChildProcess.h"
#include "SupportServer.h"
#include "prism/uTavrioPrismAPI.h"
#include "service/dTavrioPrismConnectorLogic.h"
#include "service/uTavrioBatchFile.h"
#include "shared/uTavrioBatchRules.h"
#include "service/uKwSleep.h"
#include "shared/uKwDateTime.h"
#include "shared/uKwLogging.h"
#include "shared/uKwStreams.h"
#include "shared/uKwTextStream.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioDeployment.h"
#include "shared/uTavrioPrismFolders.h"

using namespace tavrio;
using namespace tavrio::test;

namespace {

// TDateTime counts days, so these are fractions of a day; a case expecting now + 1 as NextRun
// means 24 hours later.
constexpr double Minute = 1.0 / 1440.0;
constexpr double Hour = 1.0 / 24.0;

// The date part and the time-of-day fraction add up to one TDateTime value.
TDateTime At(int y, int mo, int d, int h, int mi, int s = 0) {
  return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0);
}
// 7 May 2024 is a Tuesday.
TDateTime Tuesday(int h, int mi, int s = 0) { return At(2024, 5, 7, h, mi, s); }

// Every slot set to -1 means unset, so each case sees only the slots it sets itself.
TTavrioSettings Fresh() {
  TTavrioSettings s;
  for (auto& day : s.ScheduleTimes)
    for (double& slot : day) slot = -1;
  return s;
}

// ---------------------------------------------------------------------------------------
// Scheduler

struct ScheduleCase {
  const char* name;
  std::function<void(TTavrioSettings&)> setup;
  TDateTime now;
  // The start-up delay handed to ComputeSchedule; for interval scheduling the call is expected to
  // set it to 0.
  int32_t oracleDelay;
  uint32_t interval;       // expected milliseconds
  TDateTime nextRun;       // expected
};

TEST(Scheduler, Table) {
  // DayOfWeek gives 3 for Tuesday, counting Sunday as 1, so ScheduleTimes is indexed by DayOfWeek
  // - 1: [0] is Sunday, [2] Tuesday and [4] Thursday.
  ASSERT_EQ(DayOfWeek(Tuesday(10, 0)), 3);
  const std::vector<ScheduleCase> cases = {
      {"Tuesday 10:00, only Tuesday 09:00 set: next Tuesday 09:00",
       [](TTavrioSettings& s) {
         s.scanscheduling = 1;
         // At 10:00 today's 09:00 slot is gone, so the next one is 6 days 23 hours on: 6 *
         // 86400000 + 23 * 3600000 ms.
         s.ScheduleTimes[2][0] = 9 * Hour;
       },
       Tuesday(10, 0), 120, 6 * 86400000u + 23 * 3600000u, At(2024, 5, 14, 9, 0)},
      {"no time in the whole week: 24 hours", [](TTavrioSettings& s) { s.scanscheduling = 1; }, Tuesday(10, 0), 120,
       86400000u, Tuesday(10, 0) + 1},
      {"a slot at 00:00 never qualifies",
       [](TTavrioSettings& s) {
         s.scanscheduling = 1;
         // A slot value of 0 counts as unset, so the result is the same 24 hours as for an empty
         // week.
         for (auto& day : s.ScheduleTimes) day[0] = 0;
       },
       Tuesday(10, 0), 120, 86400000u, Tuesday(10, 0) + 1},
      {"10:00:30 with today's 10:00: skipped to next week",
       [](TTavrioSettings& s) {
         s.scanscheduling = 1;
         // Being 30 s past the slot is already too late, giving 7 days minus 30000 ms.
         s.ScheduleTimes[2][0] = 10 * Hour;
       },
       Tuesday(10, 0, 30), 0, 7 * 86400000u - 30000u, At(2024, 5, 14, 10, 0)},
      {"slot order wins: 18:00 before 12:00 at 11:00",
       [](TTavrioSettings& s) {
         s.scanscheduling = 1;
         s.ScheduleTimes[2][0] = 18 * Hour;
         // Slots are tried in order and the first one still ahead wins, so 18:00 is taken and
         // 12:00 never is: 7 h from 11:00.
         s.ScheduleTimes[2][1] = 12 * Hour;
       },
       Tuesday(11, 0), 0, 7 * 3600000u, Tuesday(18, 0)},
      {"slot 6 counts",
       [](TTavrioSettings& s) {
         s.scanscheduling = 1;
         s.ScheduleTimes[2][5] = 15 * Hour;
       },
       Tuesday(11, 0), 0, 4 * 3600000u, Tuesday(15, 0)},
      {"a later weekday of this week",
       [](TTavrioSettings& s) {
         s.scanscheduling = 1;
         // Tuesday 11:00 to Thursday 08:30 is 48 h minus 2.5 h, i.e. 45.5 h.
         s.ScheduleTimes[4][2] = 8 * Hour + 30 * Minute;  // Thursday 08:30
       },
       Tuesday(11, 0), 0, 45 * 3600000u + 30 * 60000u, At(2024, 5, 9, 8, 30)},
      {"Saturday evening to Sunday morning",
       [](TTavrioSettings& s) {
         s.scanscheduling = 1;
         // Saturday 20:00 to Sunday 08:00 wraps around the end of the week: 12 h.
         s.ScheduleTimes[0][0] = 8 * Hour;
       },
       At(2024, 5, 11, 20, 0), 0, 12 * 3600000u, At(2024, 5, 12, 8, 0)},
      {"interval 10 min, sleep 01:00-03:00, at 00:55: after the sleep period",
       [](TTavrioSettings& s) {
         s.scanscheduling = 0;
         s.scaninterval = 600000;
         s.sleepbegin = 1 * Hour;
         // 00:55 + 10 min = 01:05 falls inside 01:00-03:00, so the run moves to 03:00, which is 2
         // h 5 min away.
         s.sleepend = 3 * Hour;
       },
       Tuesday(0, 55), 0, 2 * 3600000u + 5 * 60000u, Tuesday(3, 0)},
      {"interval 10 min, sleep 01:00-03:00, at 00:45: 00:55",
       [](TTavrioSettings& s) {
         s.scanscheduling = 0;
         s.scaninterval = 600000;
         s.sleepbegin = 1 * Hour;
         // 00:45 + 10 min = 00:55 falls before the sleep period, so the plain interval stands.
         s.sleepend = 3 * Hour;
       },
       Tuesday(0, 45), 0, 600000u, Tuesday(0, 55)},
      {"a sleep period across midnight never applies",
       [](TTavrioSettings& s) {
         s.scanscheduling = 0;
         s.scaninterval = 600000;
         s.sleepbegin = 22 * Hour;
         // When begin comes after end, the period is ignored and the next run is 22:55 + 10 min =
         // 23:05.
         s.sleepend = 2 * Hour;
       },
       Tuesday(22, 55), 0, 600000u, Tuesday(23, 5)},
      {"start-up delay read as milliseconds does not lengthen the first interval",
       [](TTavrioSettings& s) {
         s.scanscheduling = 0;
         s.scaninterval = 3600000;
       },
       Tuesday(10, 0), 120, 3600000u, Tuesday(11, 0)},
      {"invalid schedule type falls back to interval",
       [](TTavrioSettings& s) {
         s.scanscheduling = 2;
         // Type 2 is handled like interval scheduling: 120000 ms, giving 10:02.
         s.scaninterval = 120000;
       },
       Tuesday(10, 0), 0, 120000u, Tuesday(10, 2)},
      {"interval 0 (the configurator's 10-minute default): 10 minutes",
       [](TTavrioSettings& s) {
         s.scanscheduling = 0;
         s.scaninterval = 0;
       },
       Tuesday(10, 0), 0, 600000u, Tuesday(10, 10)},
      {"interval below a minute: 10 minutes",
       [](TTavrioSettings& s) {
         s.scanscheduling = 0;
         // 5000 ms is under a minute and is replaced, like 0, by 600000 ms.
         s.scaninterval = 5000;
       },
       Tuesday(10, 0), 0, 600000u, Tuesday(10, 10)},
      {"run immediately: one second",
       [](TTavrioSettings& s) {
         s.scanscheduling = 1;
         // runimmediate wins over the slot table: 1000 ms, with NextRun equal to now.
         s.runimmediate = true;
       },
       Tuesday(10, 0), 120, 1000u, Tuesday(10, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTavrioSettings s = Fresh();
    c.setup(s);
    // A copy is passed, since ComputeSchedule may change the delay it is given.
    int32_t delay = c.oracleDelay;
    const TScheduleResult r = ComputeSchedule(s, c.now, delay);
    EXPECT_EQ(r.Interval, c.interval);
    // 0.5 / 86400 of a day is half a second.
    EXPECT_NEAR(r.NextRun, c.nextRun, 0.5 / 86400.0);
    EXPECT_EQ(r.ImmediateRun, s.runimmediate);
    if (s.scanscheduling != 1 && !s.runimmediate) {
      EXPECT_EQ(delay, 0) << "interval scheduling consumes the delay";
    }
  }
}

TEST(Scheduler, FlagsTellWhatHappened) {
  TTavrioSettings s = Fresh();
  int32_t delay = 0;
  // 7 is not a schedule type and 0 ms is no interval, so both flags are set by one call.
  s.scanscheduling = 7;
  s.scaninterval = 0;
  TScheduleResult r = ComputeSchedule(s, Tuesday(10, 0), delay);
  EXPECT_TRUE(r.InvalidType);
  EXPECT_TRUE(r.IntervalDefaulted);
  // Type 1 with every slot still at -1 from Fresh.
  s.scanscheduling = 1;
  r = ComputeSchedule(s, Tuesday(10, 0), delay);
  EXPECT_TRUE(r.NoTimesConfigured);
  s.scanscheduling = 0;
  s.scaninterval = 600000;
  s.sleepbegin = 1 * Hour;
  s.sleepend = 3 * Hour;
  // The same 00:55 case as in the table: the next run falls after the sleep period.
  r = ComputeSchedule(s, Tuesday(0, 55), delay);
  EXPECT_TRUE(r.AfterSleepPeriod);
}

// ---------------------------------------------------------------------------------------
// Batch arithmetic and names

TEST(BatchRules, AvailableQuantityTable) {
  // Worked rows: 3.5 - 1 = 2.5 rounds to 3; 5 - (-2) = 7, because a negative reservation adds; 12
  // - (0 + 2) = 10, with abc read as 0; and 1e30 is written with every digit of the nearest
  // double.
  struct C {
    const char *qty, *so, *to, *expected;
  };
  // available = quantity - (so + to), never below 0, whole number, halves away from zero.
  const C cases[] = {
      {"10", "3", "2", "5"},    {"2", "5", "0", "0"},      {"2", "0", "5", "0"},   {"0", "0", "0", "0"},
      {"2.5", "0", "0", "3"},   {"0.5", "0", "0", "1"},    {"3.5", "1", "0", "3"}, {"2.4", "0", "0", "2"},
      {"7.25", "0.25", "0", "7"}, {"abc", "0", "0", "0"},  {"", "", "", "0"},      {"null", "1", "0", "0"},
      {"12", "abc", "2", "10"}, {" 7 ", "0", "0", "7"},    {"1e3", "0", "0", "1000"}, {"nan", "0", "0", "0"},
      {"inf", "0", "0", "0"},   {"-3", "0", "0", "0"},     {"+4", "0", "0", "4"},  {"1234567", "0", "0", "1234567"},
      {"5", "2.5", "2.5", "0"}, {"5", "-2", "0", "7"},
      // Either side of the largest whole numbers written without the floating-point formatter.
      {"8999999999999998976", "0", "0", "8999999999999998976"}, {"1e19", "0", "0", "10000000000000000000"},
      {"1e30", "0", "0", "1000000000000000019884624838656"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.qty) + " - (" + c.so + " + " + c.to + ")");
    // In the table, unreadable, non-finite or negative results all end as 0, and EXPECT_GE checks
    // that none is below 0.
    const double a = AvailableQuantity(ReadQuantity(c.qty), ReadQuantity(c.so), ReadQuantity(c.to));
    EXPECT_GE(a, 0);
    EXPECT_EQ(FormatQuantity(a), c.expected);
  }
  // Negative zero must not be written with a sign.
  EXPECT_EQ(FormatQuantity(-0.0), "0");
}

TEST(BatchRules, FileNames) {
  EXPECT_EQ(BatchFileNameFor("K12"), "K12.csv");
  // Spaces and slashes are dropped rather than replaced, so A/B C gives ABC.
  EXPECT_EQ(BatchFileNameFor("A/B C"), "ABC.csv");
  EXPECT_EQ(BatchFileNameFor("K 12/a"), "K12a.csv");
  EXPECT_EQ(BatchFileNameFor("!&()-_[]{}~"), "!&()-_[]{}~.csv");
  // Dots and slashes are dropped, leaving a plain name.
  EXPECT_EQ(BatchFileNameFor("../../etc/passwd"), "etcpasswd.csv");
  // With nothing usable the result is empty, without .csv.
  EXPECT_EQ(BatchFileNameFor("/// ..."), "");
  EXPECT_EQ(BatchFileNameFor("\xc3\xa9t\xc3\xa9"), "t.csv");  // "été": only the t is usable
  // The timestamp goes between the name and the extension as -yyyymmdd-hhmmss.
  EXPECT_EQ(ArchiveFileName("K12.csv", At(2024, 5, 7, 20, 12, 50)), "K12-20240507-201250.csv");
}

TEST(BatchRules, GroupingOfClientIDs) {
  TStringList list;
  list.Delimiter = '|';
  // 1.5= has no value and forms no group; 1.4=K7 and 1.6=k7 meet under the first spelling.
  list.SetDelimitedText("1.3=K12|2.3=K12|1.4=K7|1.5=|1.6=k7");
  const TStringList g = GroupClientIDs(list);
  ASSERT_EQ(g.Count(), 2);
  EXPECT_EQ(g[0], "K12=1:3,3");
  EXPECT_EQ(g[1], "K7=1:4,6");  // client IDs compare without regard to case
}

// ---------------------------------------------------------------------------------------
// The engine in-process, with its data folder in a temporary folder

class EngineTest : public ::testing::Test {
 protected:
  // Order matters: PROGRAMDATA is set before the common folder is reset and the connector
  // initialised, so the engine's folders land in Root. SleepMs becomes a no-op so engine waits
  // cost no time.
  static void SetUpTestSuite() {
    Root = new TempFolder("engine");
    setenv("PROGRAMDATA", Root->Path().c_str(), 1);
    ResetCommonAppDataFolder();
    SleepMs = [](int64_t) {};
    ConsoleMode = true;
    InitConnectorCommon("TavrioRPro9Service");
    CreateDirectories();
  }
  // Logging is finalised before Root is deleted, and the real SleepMs is put back.
  static void TearDownTestSuite() {
    FinalizeConnectorCommon();
    FinalizeLoggingUnit();
    delete Root;
    SleepMs = RealSleepMs;
  }
  // Each test starts from hourly interval scheduling with no slots, saved to the file because the
  // engine reads it when constructed.
  void SetUp() override {
    ResetSettings();
    for (auto& day : Settings().ScheduleTimes)
      for (double& slot : day) slot = -1;
    Settings().scanscheduling = 0;
    Settings().scaninterval = 3600000;
    SaveConfig();
  }
  void TearDown() override { ResetClock(); }

  // This overload builds a fresh engine; the other reuses one, so state such as the pad-length
  // warning carries across calls.
  std::string RunRows(const std::string& AJson, int& P, int& S, int& Z, int& R) {
    asio::io_context io;
    TdlgConnectorLogic logic(io);
    return RunRows(logic, AJson, P, S, Z, R);
  }
  std::string RunRows(TdlgConnectorLogic& logic, const std::string& AJson, int& P, int& S, int& Z, int& R) {
    // One page of items from AJson goes through ReadInOHQuantities into rows.csv; the inner block
    // ends the stream before the file is read back.
    TTavrioInventoryDataset ds(nullptr, "inventory?", 1000);
    std::string body = AJson;
    ds.LoadPageFromBody(body);
    const std::string path = *Root / "rows.csv";
    {
      TAnsiTextStream out(new TFileStream(path, TFileMode::fmCreate));
      logic.ReadInOHQuantities(1, ds, out, P, S, Z, R);
    }
    return ReadWholeFile(path);
  }
  // Everything logged so far: a marker line is logged and the log files are read until it
  // has been written (the log is written by its own thread, in order).
  static std::string LogText() {
    // Numbered markers keep each call's marker unique; up to 2000 reads 10 ms apart, about 20 s in
    // all, are waited for.
    static int markers = 0;
    const std::string marker = "test marker " + std::to_string(++markers);
    LogMsg(0, marker, LOG_INFO, "test");
    std::string all;
    for (int i = 0; i < 2000 && all.find(marker) == std::string::npos; ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      all.clear();
      for (auto& e : std::filesystem::directory_iterator(LogFolder())) all += ReadWholeFile(e.path().string());
    }
    EXPECT_NE(all.find(marker), std::string::npos) << "the log was not written";
    return all;
  }
  // Counts occurrences that do not overlap.
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
    return n;
  }

  static TempFolder* Root;
};
TempFolder* EngineTest::Root = nullptr;

// upcJson, qty, so and to go in as raw JSON, so callers can pass strings, numbers, null, objects
// or arrays.
std::string Item(const std::string& sid, const std::string& upcJson, const std::string& qty, const std::string& so,
                 const std::string& to) {
  return R"({"sid":")" + sid + R"(","upc":)" + upcJson + R"(,"sbsinventoryqtys":[{"quantity":)" + qty +
         R"(,"so_ordered_quantity":)" + so + R"(,"to_outgoing_ordered_quantity":)" + to + "}]}";
}

TEST_F(EngineTest, ReadsQuantitiesIntoBatchLines) {
  Settings().upcpadlength = 12;
  // Worked rows: 10 - (3 + 2) = 5, with 12345 padded to 12 digits; 2.5 rounds to 3.
  const std::string json = "[" + Item("1", R"("12345")", "10", "3", "2") + "," +      // padded, 5
                           Item("2", R"("12345678901234")", "2", "5", "0") + "," +  // longer: unchanged, 0
                           Item("3", R"("")", "9", "0", "0") + "," +                 // no UPC: skipped
                           Item("4", "null", "9", "0", "0") + "," +                  // null UPC: skipped
                           Item("5", R"("777")", "null", "0", "0") + "," +           // null quantity: 0
                           Item("6", R"("12,3")", "1", "0", "0") + "," +             // cannot stand in a CSV line
                           Item("7", R"("000000000042")", "2.5", "0", "0") + "]";
  int p = -1, s = -1, z = -1, r = -1;
  const std::string out = RunRows(json, p, s, z, r);
  EXPECT_EQ(out, "000000012345,5\r\n12345678901234,0\r\n000000000777,0\r\n000000000042,3\r\n");
  EXPECT_EQ(p, 4);  // lines written
  // Skipped: the empty and the null UPC. Zero: 2 - 5 clamped, and the null quantity. Rejected: the
  // UPC with a comma.
  EXPECT_EQ(s, 2);
  EXPECT_EQ(z, 2);
  EXPECT_EQ(r, 1);
}

// Values that would turn into a wrong line are rejected: the row is left out, counted
// apart from the written ones, and logged with the item's SID and the value.
TEST_F(EngineTest, RowsWithValuesOfTheWrongKindAreRejected) {
  Settings().upcpadlength = 12;
  struct TCase {
    std::string item;
    std::string logged;  // the rejection line's text after "Item SID: <sid>: "
  };
  const TCase cases[] = {
      {Item("21", R"("100")", R"("lots")", "0", "0"), "quantity \"lots\" is not a number"},
      {Item("22", R"("101")", "1", R"("n/a")", "0"), "so_ordered_quantity \"n/a\" is not a number"},
      {Item("23", R"("102")", "1", "0", R"("1e999")"), "to_outgoing_ordered_quantity \"1e999\" is not a number"},
      {Item("24", R"({"code":"103"})", "1", "0", "0"), "UPC is a JSON object, not a text"},
      {Item("25", R"(["104"])", "1", "0", "0"), "UPC is a JSON array, not a text"},
      {Item("26", "12345678905", "1", "0", "0"), "UPC is the number 12345678905, not a text"},
      {Item("27", "true", "1", "0", "0"), "UPC is the Boolean true, not a text"},
      {Item("28", R"("1\u00002")", "1", "0", "0"), "UPC \"1?2\" holds a character that cannot stand in the batch file"},
  };
  // Item 20 is the one good row; the rejected ones have SIDs from 21 upwards in case order, which
  // the log check relies on.
  std::string json = "[" + Item("20", R"("99")", "3", "0", "0");
  for (const TCase& c : cases) json += "," + c.item;
  json += "]";
  asio::io_context io;
  TdlgConnectorLogic logic(io);
  int p = -1, s = -1, z = -1, r = -1;
  EXPECT_EQ(RunRows(logic, json, p, s, z, r), "000000000099,3\r\n");
  EXPECT_EQ(p, 1);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(z, 0);
  // Every case is counted as rejected, and none as skipped or zero.
  EXPECT_EQ(r, static_cast<int>(std::size(cases)));
  const std::string log = LogText();
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_NE(log.find("Item SID: " + std::to_string(21 + i) + ": " + cases[i].logged + ", rejecting record"),
              std::string::npos)
        << cases[i].logged;
}

// An out-of-range pad length would write megabytes per line: 12 is used, with one warning.
TEST_F(EngineTest, PadLengthOutOfRangeFallsBackTo12) {
  asio::io_context io;
  TdlgConnectorLogic logic(io);
  const std::string one = "[" + Item("1", R"("12345")", "4", "0", "1") + "]";
  int p, s, z, r;
  // Each value is outside 0..64. With the same engine, two runs log the warning once, and the row
  // is padded as with 12: 4 - (0 + 1) = 3.
  for (int32_t pad : {5000000, -1, 65}) {
    SCOPED_TRACE(pad);
    Settings().upcpadlength = pad;
    const size_t before = Count(LogText(), "upcpadlength " + std::to_string(pad) + " is outside 0..64");
    EXPECT_EQ(RunRows(logic, one, p, s, z, r), "000000012345,3\r\n");
    EXPECT_EQ(RunRows(logic, one, p, s, z, r), "000000012345,3\r\n");
    EXPECT_EQ(Count(LogText(), "upcpadlength " + std::to_string(pad) + " is outside 0..64"), before + 1);
  }
  Settings().upcpadlength = 64;
  // 64 is the top of the range: 59 zeros and 5 digits.
  EXPECT_EQ(RunRows(logic, one, p, s, z, r), std::string(59, '0') + "12345,3\r\n");
}

TEST_F(EngineTest, NoPaddingWhenPadLengthIsZero) {
  Settings().upcpadlength = 0;
  SaveConfig();  // the engine reads the file when it starts
  int p, s, z, r;
  EXPECT_EQ(RunRows("[" + Item("1", R"("12345")", "4", "0", "1") + "]", p, s, z, r), "12345,3\r\n");
}

TEST_F(EngineTest, AFileThatCannotBeWrittenFailsTheBatch) {
  // Writes to /dev/full fail, and the batch's temporary file is made a link to it, so writing a
  // row throws EStreamError.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  asio::io_context io;
  TdlgConnectorLogic logic(io);
  logic.FBatchPath = *Root / "full";
  std::filesystem::create_directories(logic.FBatchPath);
  const std::string temp = BatchTempPath(logic.FBatchPath + "/DISK.csv");
  // Any earlier file is removed so the link can be created.
  std::filesystem::remove(temp);
  std::filesystem::create_symlink("/dev/full", temp);
  std::unique_ptr<TAnsiTextStream> stream;
  const std::string path = logic.OpenStream("DISK", stream);
  ASSERT_TRUE(stream);
  TTavrioInventoryDataset ds(nullptr, "inventory?", 1000);
  std::string body = "[" + Item("1", R"("1")", "1", "0", "0") + "]";
  ds.LoadPageFromBody(body);
  int p, s, z, r;
  EXPECT_THROW(logic.ReadInOHQuantities(1, ds, *stream, p, s, z, r), EStreamError);
  // CloseStream resets the pointer even after the failed write.
  logic.CloseStream(stream);
  EXPECT_FALSE(stream);
}

TEST_F(EngineTest, OpenStreamWithoutUsableCharacters) {
  asio::io_context io;
  TdlgConnectorLogic logic(io);
  std::unique_ptr<TAnsiTextStream> stream;
  // With no usable character, the result is an empty path and no stream.
  EXPECT_EQ(logic.OpenStream("/ /", stream), "");
  EXPECT_FALSE(stream);
  const std::string path = logic.OpenStream("A/B C", stream);
  EXPECT_EQ(std::filesystem::path(path).filename(), "ABC.csv");
  EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(BatchFolder()));
  logic.CloseStream(stream);
}

TEST_F(EngineTest, PruneKeepsAThousandArchivedFiles) {
  asio::io_context io;
  TdlgConnectorLogic logic(io);
  // 1000 files need no pruning, while 1001 lose exactly one.
  for (int n : {1000, 1001}) {
    SCOPED_TRACE(n);
    const std::string dir = *Root / ("archive" + std::to_string(n));
    std::filesystem::create_directories(dir);
    for (int i = 0; i < n; ++i) {
      char name[64];
      // Names alternate between A- and b-, with %04d giving 0000 to 1000; A-20240000 sorts first
      // whether letter case is heeded or not.
      std::snprintf(name, sizeof name, "%s-2024%04d.csv", i % 2 ? "b" : "A", i);
      std::ofstream(dir + "/" + name) << "x";
    }
    // notes.txt is not .csv, so it is neither counted nor removed.
    std::ofstream(dir + "/notes.txt") << "kept";
    logic.PruneBackups(dir);
    size_t count = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) count += e.path().extension() == ".csv";
    EXPECT_EQ(count, 1000u);
    EXPECT_TRUE(std::filesystem::exists(dir + "/notes.txt"));
    // The name that sorts first (without regard to case) is the one removed.
    EXPECT_EQ(std::filesystem::exists(dir + "/A-20240000.csv"), n == 1000);
  }
}

TEST_F(EngineTest, RunImmediatelyIsConsumedAndSaved) {
  // The clock is fixed, so the title's next-run time is known.
  SetClock([] { return Tuesday(10, 0); });
  asio::io_context io;
  TdlgConnectorLogic logic(io);
  // The interval comes from the hourly setting that SetUp saved.
  EXPECT_EQ(logic.tmProcess.Interval(), 3600000u);
  Settings().runimmediate = true;
  // SetTimerInterval consumes the request: 1000 ms, with the flag cleared in memory and in the
  // file.
  logic.SetTimerInterval();
  EXPECT_EQ(logic.tmProcess.Interval(), 1000u);
  EXPECT_FALSE(Settings().runimmediate);
  EXPECT_NE(logic.FTitle.find("Idle.  Next run will start at 05/07/2024 10:00:00, timer set to 1 seconds"),
            std::string::npos)
      << logic.FTitle;
  // The file says so too: a reload does not bring the request back.
  bool changed = false;
  ASSERT_TRUE(LoadConfig(changed));
  EXPECT_FALSE(Settings().runimmediate);
}

TEST_F(EngineTest, IdleTickReschedulesARunImmediatelyRequest) {
  asio::io_context io;
  TdlgConnectorLogic logic(io);
  logic.tmProcess.SetEnabled(true);
  logic.tmIdle.SetEnabled(true);
  EXPECT_EQ(logic.tmProcess.Interval(), 3600000u);
  // Another program writes the request into the file.
  Settings().runimmediate = true;
  // The request exists only in the file, so the idle tick must reload the file to find it.
  SaveConfig();
  Settings().runimmediate = false;
  logic.tmIdleTimer();
  EXPECT_TRUE(logic.tmProcess.Enabled());
  EXPECT_TRUE(logic.tmIdle.Enabled());
  EXPECT_EQ(logic.tmProcess.Interval(), 1000u);
}

TEST_F(EngineTest, FailedRescheduleLeavesTheProcessTimerRunning) {
  asio::io_context io;
  TdlgConnectorLogic logic(io);
  logic.tmProcess.SetEnabled(true);
  logic.tmIdle.SetEnabled(true);
  Settings().runimmediate = true;
  SaveConfig();
  // Saving the consumed request fails: the settings file's folder is now a file.
  const std::string data = DataFolder();
  const std::string moved = data + ".moved";
  // With the data folder replaced by a file, loading and saving the settings both fail; the folder
  // is put back afterwards for later tests.
  std::filesystem::rename(data, moved);
  {
    std::ofstream(data) << "not a folder";
    Settings().runimmediate = true;
    logic.tmIdleTimer();  // LoadConfig fails too; the flag in memory asks for the run
  }
  std::filesystem::remove(data);
  std::filesystem::rename(moved, data);
  EXPECT_TRUE(logic.tmProcess.Enabled()) << "a failed reschedule must not stop the runs";
  // An interval of 0 would never fire, as the Timer test shows.
  EXPECT_GT(logic.tmProcess.Interval(), 0u);
}

TEST_F(EngineTest, TheIdleTickAlertsStaleUploadsWithoutARunAtMostHourly) {
  // Runs that never come (or never end) must not hide that nothing has been uploaded.
  TSupportServer support("K7#pQ2!vR9xZ4mW8", "1F2E3D4C5B6A7988");
  const std::string deploy = *Root / "deploy.ini";
  // The deploy file points support alerts at the local server, using the same key and IV values
  // that server was given.
  std::ofstream(deploy) << "supporthost=127.0.0.1\nsupportport=" << support.Port()
                        << "\nsupportkey=K7#pQ2!vR9xZ4mW8\nsupportiv=1F2E3D4C5B6A7988\ninstallationid=T\n";
  LoadDeployment(deploy);
  // The logger's writer thread reads the clock too.
  std::atomic<TDateTime> now{Tuesday(10, 0)};
  SetClock([&now] { return now.load(); });
  // The last upload is three days back, old enough for the idle tick to alert.
  Settings().lastsuccessfulupload = now - 3;
  SaveConfig();
  auto staleAlerts = [&] {
    int n = 0;
    // Counts envelopes whose LogMessage starts with the stale-upload text.
    for (const auto& e : support.Envelopes()) n += e.Field("LogMessage").rfind("No successful uploads since", 0) == 0;
    return n;
  };
  {
    asio::io_context io;
    TdlgConnectorLogic logic(io);
    logic.tmIdleTimer();
    // Two ticks at the same moment send only one alert.
    logic.tmIdleTimer();
    EXPECT_EQ(staleAlerts(), 1);
    // 61.0 / 1440 of a day is 61 minutes, past the hourly limit, so one more alert is sent.
    now = now + 61.0 / 1440;  // an hour and a minute later
    logic.tmIdleTimer();
    EXPECT_EQ(staleAlerts(), 2);
    // An upload that succeeded ends the alerts.
    Settings().lastsuccessfulupload = now;
    SaveConfig();
    // Two hours after a fresh upload there is no alert, even though the hourly limit has passed.
    now = now + 2.0 / 24;
    logic.tmIdleTimer();
    EXPECT_EQ(staleAlerts(), 2);
  }
  // The support settings are removed from the deploy file and reloaded, so later tests send
  // nothing to this stopped server.
  std::ofstream(deploy, std::ios::trunc) << "installationid=T\n";
  LoadDeployment(deploy);
}

TEST(Timer, FiresPeriodicallyAndStopsWhenDisabled) {
  asio::io_context io;
  // Fires every 5 ms; the third tick disables it.
  TTimer t(io, 5);
  int ticks = 0;
  t.OnTimer = [&] {
    if (++ticks == 3) t.SetEnabled(false);
  };
  t.SetEnabled(true);
  io.run();  // returns once the timer is off and nothing is pending
  EXPECT_EQ(ticks, 3);

  TTimer never(io, 0);
  never.OnTimer = [&] { ++ticks; };
  never.SetEnabled(true);
  // restart is needed because run has returned; poll runs only handlers that are ready and does
  // not block.
  io.restart();
  io.poll();
  EXPECT_EQ(ticks, 3) << "an interval of 0 never fires";
}

}  // namespace
