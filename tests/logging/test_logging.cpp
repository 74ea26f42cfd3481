// Tests of the logging unit: the line format, filtering, the value overloads, the
// switches, the header, the purge, the midnight roll-over and the writer's queue.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "platform/sysinfo.h"
#include "shared/uKwDateTime.h"
#include "shared/uKwExceptions.h"
#include "shared/uKwLogging.h"
#include "shared/uKwStringList.h"

namespace fs = std::filesystem;
using namespace tavrio;
using namespace std::chrono_literals;

namespace {

// Polls until the condition holds; the generous limit only stops a hung test.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
  // The deadline is fixed once, before the first poll, so a slow condition cannot stretch the
  // limit; the condition is always checked before the clock, so it still gets one last look after
  // the limit has passed.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // A 2 ms pause keeps the poll from spinning a core while the writer thread does its work.
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps each CR LF as two bytes, which the entry checks depend on; a file that
  // cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The area column is 50 characters wide, so the area passed in must be at most 50 characters; "A"
// becomes "A" followed by 49 spaces.
std::string Pad(const std::string& area) { return area + std::string(50 - area.size(), ' '); }

std::string Entry(const char* tag, const std::string& area, const std::string& msg) {
  // Builds an entry as the logger writes it after the timestamp: tag, bar, padded area, bar,
  // space, message; Entry(LOG_INFO, "A", "x") ends in "| x".
  return std::string(tag) + "|" + Pad(area) + "| " + msg;
}

// The entries of a log file, each checked for the timestamp prefix and CR LF.
std::vector<std::string> Entries(const std::string& path) {
  // "2024-03-06 00:00:00.250 | " is 23 characters of time plus " | ", 26 in all, which is why each
  // entry is cut at 26.
  static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \| )");
  std::vector<std::string> out;
  const std::string text = ReadFile(path);
  size_t pos = 0;
  while (pos < text.size()) {
    // Lines are split on CR LF only, so a bare LF inside a line stays in that line and is reported
    // by the next check instead of being taken as a break.
    const size_t eol = text.find("\r\n", pos);
    EXPECT_NE(eol, std::string::npos) << "line without CR LF at the end of " << path;
    // A final line without CR LF fails the test and ends the scan, so the partial line is not
    // returned.
    if (eol == std::string::npos) break;
    const std::string line = text.substr(pos, eol - pos);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    out.push_back(line.size() >= 26 ? line.substr(26) : line);
    pos = eol + 2;
  }
  return out;
}

// Entries after the start-of-log header (which ends with the operating-system line).
std::vector<std::string> Body(const std::string& path) {
  auto all = Entries(path);
  // A file with no header, such as one opened after midnight, is returned whole.
  auto it = std::find(all.begin(), all.end(), Entry(LOG_INFO, "", "START OF LOG"));
  if (it == all.end()) return all;
  // "LogLevel = n", "", system lines, "", OS line
  auto blank = std::find(it + 3, all.end(), Entry(LOG_INFO, "", ""));  // after "LogLevel = n"
  blank = std::find(blank + 1, all.end(), Entry(LOG_INFO, "", ""));    // before the OS line
  // A header cut short before the OS line leaves no body at all.
  if (blank == all.end() || blank + 1 == all.end()) return {};
  // Two steps past the second blank skips the operating-system line that closes the header.
  return {blank + 2, all.end()};
}

int CountEntry(const std::vector<std::string>& entries, const std::string& e) {
  // Counts exact matches only, so an entry with extra text does not count.
  return static_cast<int>(std::count(entries.begin(), entries.end(), e));
}

// A settable clock that the writer thread may read at any time.
std::atomic<double> gFakeNow{0};

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, giving each test its own empty folder.
    char tmpl[] = "/tmp/tavrio-logging-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The logging settings are process-wide, so every test starts from these values whatever an
    // earlier test left in them.
    LogDir = dir_ + platform::PathDelim;
    TraceLogDir.clear();
    LogMachineInfo = false;
    DefaultLogLevel = 1;
    DefaultLoggingEnabled = true;
    DefaultQueueLimit = 100000;
    DefaultFlushLimit = 100;
    LogFilesToKeep = 30;
    // Clears the switches an earlier table test may have set, so no leftover "-loglevel" changes a
    // logger made here.
    SetProgramArguments(0, nullptr);
  }
  void TearDown() override {
    // The writer thread is stopped before the folder is removed, so no file is open or being
    // recreated while it is deleted.
    EndGlobalLogging();
    // Puts back the real clock after the tests that call SetClock.
    ResetClock();
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing during teardown.
    fs::remove_all(dir_, ec);
  }
  std::string dir_;
};

// ---------------------------------------------------------------------------------
// Filtering and the line format

TEST_F(LoggingTest, LevelFilterWritesLevelsUpToTheLoggersLevel) {
  TKwLogger logger("Levels", false);
  // At level 1 only levels 0 and 1 pass, so of the ten info calls two are written; the header is
  // level 0 and Body drops it.
  logger.SetLogLevel(1);
  logger.StartLogging();
  for (int level = 0; level <= 9; ++level) logger.info(level, "level " + std::to_string(level), "A");
  // dbg is logged at level 9, above the logger's level 1, so it is filtered too.
  logger.dbg("debug text", "A");  // level 9
  const std::string path = logger.OutputPath();
  logger.EndLogging();
  const auto body = Body(path);
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body[0], Entry(LOG_INFO, "A", "level 0"));
  EXPECT_EQ(body[1], Entry(LOG_INFO, "A", "level 1"));
}

TEST_F(LoggingTest, LevelMinusOneWritesNothingAtAll) {
  // Set before the logger is made, as the test relies on the logger taking the default level when
  // it is built.
  DefaultLogLevel = -1;
  TKwLogger logger("Silent", false);
  logger.StartLogging();  // the header is level 0 too
  logger.err("an error", "A");
  logger.log(0, "level 0", LOG_INFO, "A");
  EXPECT_EQ(logger.QueueSize(), 0);
  const std::string path = logger.OutputPath();
  logger.EndLogging();
  // Nothing was queued, so the writer never creates the file.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(LoggingTest, DbgFollowsLoggingEnabled) {
  TKwLogger logger("Dbg", false);
  // Level 9 admits dbg by level, leaving the enabled switch as the only thing that decides.
  logger.SetLogLevel(9);
  logger.StartLogging();
  logger.SetLoggingEnabled(false);
  logger.dbg("hidden", "A");
  logger.SetLoggingEnabled(true);
  logger.dbg("shown", "A");
  const std::string path = logger.OutputPath();
  logger.EndLogging();
  const auto body = Body(path);
  EXPECT_EQ(CountEntry(body, Entry(LOG_DEBUG, "A", "hidden")), 0);
  EXPECT_EQ(CountEntry(body, Entry(LOG_DEBUG, "A", "shown")), 1);
}

TEST_F(LoggingTest, LineFormatAreaColumnAndCodePage) {
  TKwLogger logger("Format", false);
  logger.SetLogLevel(9);
  logger.StartLogging();
  logger.log(9, "Writing config to file", LOG_INFO, "SaveConfig");
  logger.warn(1, "cut", std::string(60, 'x'));
  logger.log(1, "no area", LOG_INFO, "");
  logger.err("failed", "Init");
  // The literal is split after \x9F because a hex escape takes every following hex digit, and "e"
  // is one.
  logger.log(1, "Caf\xC3\xA9", LOG_INFO, "Gr\xC3\xB6\xC3\x9F" "e");  // UTF-8 in, ANSI out
  const std::string path = logger.OutputPath();
  logger.EndLogging();

  // The file is named after the module and today's local date, e.g. "Format_20240305.log".
  EXPECT_EQ(fs::path(path).filename().string(), "Format_" + FormatDateTime("yyyymmdd", Now()) + ".log");
  const std::string text = ReadFile(path);
  const std::regex line(
      R"((^|\n)\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \|  INFO    \|SaveConfig {40}\| Writing config to file\r\n)");
  EXPECT_TRUE(std::regex_search(text, line));

  const auto body = Body(path);
  ASSERT_EQ(body.size(), 5u);
  // A 60-character area is cut to its first 50 characters rather than widening the column.
  EXPECT_EQ(body[1], Entry(LOG_WARNING, std::string(50, 'x'), "cut"));
  EXPECT_EQ(body[2], std::string(LOG_INFO) + "|" + std::string(50, ' ') + "| no area");
  EXPECT_EQ(body[3], Entry(LOG_ERROR, "Init", "failed"));
  // Five characters of area (two of them two bytes in UTF-8), one byte each in ANSI.
  EXPECT_EQ(body[4], std::string(LOG_INFO) + "|Gr\xF6\xDF" "e" + std::string(45, ' ') + "| Caf\xE9");
}

TEST_F(LoggingTest, EnterExitExcAndValueOverloads) {
  TKwLogger logger("Values", false);
  logger.SetLogLevel(9);
  logger.StartLogging();

  logger.logenter(9, "Run");
  // The third argument is a prefix, written in brackets before the text.
  logger.logexit(9, "Run", "P7");

  const EConvertError e("'abc' is not a valid integer");
  // The area given to exc goes into the message as "in LoadConfig"; the entry's own area column
  // stays empty.
  logger.exc(e, "LoadConfig", "");
  // With no procedure name the entry is just the class name; the exception's message is not
  // written either.
  logger.exc(e, "", "");
  logger.exc(e, "", "P1");
  logger.exc(e, "LoadConfig", "P1");

  // Names are padded with dots to the width: "Count" is 5, so width 10 adds 5 dots before 42.
  logger.logvalue(1, "Count", int64_t{42}, 10, LOG_INFO, "V");
  // A width smaller than the name adds no dots and does not shorten the name.
  logger.logvalue(1, "Count", 42, 3, LOG_INFO, "V");
  logger.logvalue(1, "Ratio", 1.5, 10, LOG_INFO, "V");
  logger.logvalue(1, "Flag", true, 6, LOG_INFO, "V");
  logger.logvalue(1, "Flag", false, 0, LOG_INFO, "V");
  logger.logvalue(1, "Name", "text", 6, LOG_INFO, "V");
  // A null list is written as "NIL", an empty one as "[empty]".
  logger.logvalue(1, "List", static_cast<const TStringList*>(nullptr), 6, LOG_INFO, "V");
  TStringList list;
  logger.logvalue(1, "List", &list, 6, LOG_INFO, "V");
  list.Add("a");
  list.Add("b");
  // A non-empty list writes only its items, one entry each as "    [i] item", with no line for the
  // name.
  logger.logvalue(1, "List", &list, 4, LOG_INFO, "V");
  // Level 2 passes while the logger is at 9; once it drops to 0 the level-1 value after it is
  // filtered.
  logger.logvalue(2, "Level", int64_t{2}, 10, LOG_INFO, "V");
  logger.SetLogLevel(0);
  logger.logvalue(1, "Filtered", int64_t{1}, 10, LOG_INFO, "V");
  const std::string path = logger.OutputPath();
  logger.EndLogging();

  const std::vector<std::string> expected = {
      Entry(LOG_ENTER, "Run", "BEGIN"),
      Entry(LOG_EXIT, "Run", "[P7] END"),
      Entry(LOG_ERROR, "", "EConvertError in LoadConfig: 'abc' is not a valid integer"),
      Entry(LOG_ERROR, "", "EConvertError"),
      Entry(LOG_ERROR, "", "[P1] EConvertError"),
      Entry(LOG_ERROR, "", "[P1] EConvertError in LoadConfig: 'abc' is not a valid integer"),
      Entry(LOG_INFO, "V", "Count.....42"),
      Entry(LOG_INFO, "V", "Count42"),
      Entry(LOG_INFO, "V", "Ratio.....1.500000"),
      Entry(LOG_INFO, "V", "Flag..True"),
      Entry(LOG_INFO, "V", "FlagFalse"),
      Entry(LOG_INFO, "V", "Name..text"),
      Entry(LOG_INFO, "V", "List..NIL"),
      Entry(LOG_INFO, "V", "List..[empty]"),
      Entry(LOG_INFO, "V", "    [0] a"),
      Entry(LOG_INFO, "V", "    [1] b"),
      Entry(LOG_INFO, "V", "Level.....2"),
  };
  EXPECT_EQ(Body(path), expected);
}

// ---------------------------------------------------------------------------------
// Global logger and level changes

TEST_F(LoggingTest, RoutinesWithoutGlobalLoggerDoNothing) {
  // Each routine must return without error while no global logger exists.
  ASSERT_EQ(GlobalLogger, nullptr);
  EXPECT_EQ(GetGlobalLogLevel(), -1);
  LogMsg(0, "x", LOG_INFO, "A");
  LogErr("x", "A");
  LogExc(Exception("x"), "A");
  // With no global logger only the default level changes; the reported global level stays -1.
  SetGlobalLogLevel(4);
  EXPECT_EQ(DefaultLogLevel.load(), 4);
  EXPECT_EQ(GetGlobalLogLevel(), -1);
}

TEST_F(LoggingTest, SetGlobalLogLevelAnnouncesEveryLevelButZero) {
  StartGlobalLogging("Global", false);
  ASSERT_NE(GlobalLogger, nullptr);
  const std::string path = GlobalLogger->OutputPath();
  // Setting level 0 writes no announcement, and level-1 info is then filtered.
  SetGlobalLogLevel(0);
  EXPECT_EQ(GetGlobalLogLevel(), 0);
  LogInfo(1, "filtered", "A");
  // The error still appears at level 0, as the expected list shows.
  LogErr("still written", "A");
  // Every level but 0 is announced in the log as "LogLevel set to n" with an empty area.
  SetGlobalLogLevel(9);
  EXPECT_EQ(GetGlobalLogLevel(), 9);
  LogMsg(9, "now written", LOG_INFO, "A");
  EndGlobalLogging();
  EXPECT_EQ(GlobalLogger, nullptr);

  const std::vector<std::string> expected = {
      Entry(LOG_ERROR, "A", "still written"),
      Entry(LOG_INFO, "", "LogLevel set to 9"),
      Entry(LOG_INFO, "A", "now written"),
  };
  EXPECT_EQ(Body(path), expected);
}

TEST_F(LoggingTest, StartLoggingTwiceWritesOneHeader) {
  TKwLogger logger("Twice", false);
  logger.StartLogging();
  // The second call on a running logger must not write a second header.
  logger.StartLogging();
  const std::string path = logger.OutputPath();
  logger.EndLogging();
  const auto all = Entries(path);
  EXPECT_EQ(CountEntry(all, Entry(LOG_INFO, "", "START OF LOG")), 1);
  EXPECT_EQ(CountEntry(all, Entry(LOG_INFO, "", "LogLevel = 1")), 1);
  // Header order: blank, rule, title, rule, blank, level, blank.
  ASSERT_GE(all.size(), 9u);
  EXPECT_EQ(all[0], Entry(LOG_INFO, "", ""));
  EXPECT_EQ(all[1], Entry(LOG_INFO, "", std::string(86, '=')));
  EXPECT_EQ(all[3], Entry(LOG_INFO, "", std::string(86, '=')));
  EXPECT_EQ(all[5], Entry(LOG_INFO, "", "LogLevel = 1"));
  // 73 is the length of the entry up to "Language : ", so only the value after it is left
  // unchecked.
  EXPECT_EQ(all[7].substr(0, 73), Entry(LOG_INFO, "", "Language : "));
}

TEST_F(LoggingTest, RestartAfterEndLoggingWritesAgainAndDropsInBetween) {
  TKwLogger logger("Restart", false);
  logger.StartLogging();
  logger.info(1, "first run", "A");
  logger.EndLogging();
  // EndLogging stops and drops the writer thread, so the logger reads as not started.
  EXPECT_FALSE(logger.LoggingStarted());
  EXPECT_EQ(logger.Thread(), nullptr);
  // A line logged while stopped is dropped, not kept for the next start.
  logger.info(1, "dropped", "A");
  logger.StartLogging();
  logger.info(1, "second run", "A");
  const std::string path = logger.OutputPath();
  logger.EndLogging();
  const auto all = Entries(path);
  // The second start writes into the same day's file and adds a second header.
  EXPECT_EQ(CountEntry(all, Entry(LOG_INFO, "", "START OF LOG")), 2);
  EXPECT_EQ(CountEntry(all, Entry(LOG_INFO, "A", "first run")), 1);
  EXPECT_EQ(CountEntry(all, Entry(LOG_INFO, "A", "second run")), 1);
  EXPECT_EQ(CountEntry(all, Entry(LOG_INFO, "A", "dropped")), 0);
}

TEST_F(LoggingTest, MachineDescriptionOnlyWithLogMachineInfo) {
  for (bool machine : {false, true}) {
    SCOPED_TRACE(machine);
    LogMachineInfo = machine;
    TKwLogger logger(machine ? "WithMachine" : "WithoutMachine", false);
    logger.StartLogging();
    const std::string path = logger.OutputPath();
    logger.EndLogging();
    const auto all = Entries(path);
    const bool cpu = std::any_of(all.begin(), all.end(), [](const std::string& e) {
      return e.rfind(Entry(LOG_INFO, "", "CPU      : "), 0) == 0;
    });
    const bool failed = CountEntry(all, Entry(LOG_INFO, "", "*** full system information could not be obtained ***")) > 0;
    if (machine)
      EXPECT_TRUE(cpu || failed);
    else
      EXPECT_FALSE(cpu);
    // The operating-system line closes the header: "<name> a.b (Build n...)".
    ASSERT_FALSE(all.empty());
    // The last entry of any header is the OS line: a name, major.minor, and optionally the build
    // with a service pack after a colon.
    EXPECT_TRUE(std::regex_search(all.back(), std::regex(R"(\| \S.* \d+\.\d+( \(Build \d+(: .*)?\))?$)")))
        << all.back();
  }
}

TEST_F(LoggingTest, TraceLogDirRecordsTheLogFolder) {
  const std::string trace = dir_ + "/trace";
  fs::create_directory(trace);
  // The content is written first so the test can show it is replaced, not appended to.
  std::ofstream(trace + "/orvexlogger.log") << "old content that is replaced\r\n";
  TraceLogDir = trace;
  TKwLogger logger("Trace", false);
  logger.StartLogging();
  logger.EndLogging();
  // The trace file holds only the log folder, quoted, with CR LF.
  EXPECT_EQ(ReadFile(trace + "/orvexlogger.log"), "LogDir = \"" + LogDir + "\"\r\n");
}

TEST(OperatingSystemLine, Table) {
  using platform::OSPlatform;
  struct Case {
    OSPlatform platform;
    int major, minor, build;
    std::string sp, name, expected;
  };
  const std::vector<Case> cases = {
      {OSPlatform::NT, 4, 0, 1381, "Service Pack 6", "", "Windows NT 4.0 (Build 1381: Service Pack 6)"},
      {OSPlatform::NT, 5, 0, 2195, "", "", "Windows 2000 5.0 (Build 2195)"},
      {OSPlatform::NT, 5, 1, 2600, "Service Pack 3", "", "Windows XP 5.1 (Build 2600: Service Pack 3)"},
      {OSPlatform::NT, 5, 2, 3790, "", "", "Windows 2003 5.2 (Build 3790)"},
      {OSPlatform::NT, 5, 3, 1, "", "", "Windows? 5.3"},
      {OSPlatform::NT, 6, 1, 7601, "Service Pack 1", "", "Windows 7 6.1 (Build 7601: Service Pack 1)"},
      {OSPlatform::NT, 7, 0, 1, "", "", "Windows 8 7.0 (Build 1)"},
      {OSPlatform::NT, 10, 0, 19045, "", "", "Windows 10 10.0 (Build 19045)"},
      {OSPlatform::NT, 11, 0, 1, "", "", "Windows? 11.0"},
      {OSPlatform::Win9x, 4, 0, 0x040003B6, "", "", "Windows 95 4.0 (Build 950)"},
      {OSPlatform::Win9x, 4, 0, 0x04000457, "B", "", "Windows? 4.0 (Build 1111: B)"},
      {OSPlatform::Win9x, 4, 10, 0x040A07CE, " A ", "", "Windows 98 4.10 (Build 1998:  A )"},
      {OSPlatform::Win9x, 4, 90, 3000, "", "", "Windows? 4.90"},
      {OSPlatform::Other, 6, 1, 44, "", "Linux", "Linux 6.1 (Build 44)"},
  };
  for (const auto& c : cases) {
    platform::OSVersionInfo v;
    v.Platform = c.platform;
    v.Major = c.major;
    v.Minor = c.minor;
    v.Build = c.build;
    v.ServicePack = c.sp;
    v.Name = c.name;
    // Each row builds the version record from scratch so no field leaks from one row into the
    // next.
    EXPECT_EQ(OperatingSystemLine(v), c.expected);
  }
}

// ---------------------------------------------------------------------------------
// Command-line switches

struct SwitchCase {
  std::vector<std::string> args;
  std::string name, chars;
  bool ignoreCase;
  std::string expected;
};

TEST(GetCmdLineSwitchValue, Table) {
  // The rows give the switch rules: the first character must be one of chars unless chars is
  // empty, the name must match exactly, and whichever of "=" or ":" comes first ends it.
  const std::vector<SwitchCase> cases = {
      {{"-loglevel=5"}, "loglevel", "-/", true, "5"},
      {{"/loglevel:7"}, "loglevel", "-/", true, "7"},
      {{"-LogLevel=5"}, "loglevel", "-/", true, "5"},
      {{"-LogLevel=5"}, "loglevel", "-/", false, ""},
      {{"+loglevel=5"}, "loglevel", "-/", true, ""},        // not a switch character
      {{"+loglevel=5"}, "loglevel", "", true, "5"},         // any first character
      {{"-tracelogdir=c:\\x"}, "tracelogdir", "-/", true, "c:\\x"},  // "=" before ":"
      {{"-tracelogdir:a=b"}, "tracelogdir", "-/", true, "a=b"},      // ":" before "="
      {{"-loglevel="}, "loglevel", "-/", true, ""},         // separator is the last character
      {{"-loglevel=", "-loglevel=3"}, "loglevel", "-/", true, "3"},
      {{"-loglevel"}, "loglevel", "-/", true, ""},          // no separator
      {{"", "-loglevel=2", "-loglevel=4"}, "loglevel", "-/", true, "2"},  // first match wins
      {{"-logleve=2", "-loglevel2=3", "-loglevel=4"}, "loglevel", "-/", true, "4"},
      {{"-:x=1"}, "x", "-/", true, ""},                     // the name is empty, not x
      {{"-=x"}, "", "-/", true, "x"},                       // an empty name
      {{"-a=:x"}, "a", "-/", true, ":x"},
      {{"-loglevel=  "}, "loglevel", "-/", true, "  "},     // trimming is the caller's
  };
  for (const auto& c : cases) {
    // The strings stay in storage because argv points into them; data() gives the non-const char*
    // that argv needs.
    std::vector<std::string> storage = {"prog"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    // "prog" fills argv[0], so the switches start at the second argument as in a real command
    // line.
    SetProgramArguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(GetCmdLineSwitchValue(c.name, c.chars, c.ignoreCase), c.expected)
        << c.name << " in " << ::testing::PrintToString(c.args);
  }
  // Clears the arguments so later tests do not read these switches.
  SetProgramArguments(0, nullptr);
}

struct LogSwitchCase {
  std::vector<std::string> args;
  int level;
  bool enabled;
  bool machine;
  std::string trace;
};

TEST(ReadLogSwitches, Table) {
  // Level 0 turns logging off unless "-logmachine" is accepted; that accepts "Y", "1" and "True"
  // in any case but not "t", "yes" or "No", and the directory is trimmed.
  const std::vector<LogSwitchCase> cases = {
      {{}, 1, true, false, ""},
      {{"-loglevel=5"}, 5, true, false, ""},
      {{"/LOGLEVEL: 0 "}, 0, false, false, ""},
      {{"-loglevel=abc"}, -1, true, false, ""},       // not a number: the global level, -1 here
      {{"-loglevel=   "}, 1, true, false, ""},        // empty after trimming: ignored
      {{"-loglevel=0", "-logmachine=Y"}, 0, true, true, ""},
      {{"-loglevel=0", "-logmachine=yes"}, 0, false, false, ""},
      {{"-logmachine=1"}, 1, true, true, ""},
      {{"-logmachine=True"}, 1, true, true, ""},
      {{"-logmachine=t"}, 1, true, false, ""},
      {{"-logmachine=No"}, 1, true, false, ""},
      {{"/tracelogdir= /var/trace "}, 1, true, false, "/var/trace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Each row starts from the same state, as the empty row expects exactly these values back.
    DefaultLogLevel = 1;
    DefaultLoggingEnabled = true;
    LogMachineInfo = false;
    TraceLogDir.clear();
    std::vector<std::string> storage = {"prog"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    InitLoggingUnit(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(DefaultLogLevel.load(), c.level);
    EXPECT_EQ(DefaultLoggingEnabled.load(), c.enabled);
    EXPECT_EQ(LogMachineInfo, c.machine);
    EXPECT_EQ(TraceLogDir, c.trace);
  }
  SetProgramArguments(0, nullptr);
  // Restores the settings the rows changed so the tests after this one see the fixture's values.
  DefaultLogLevel = 1;
  DefaultLoggingEnabled = true;
  LogMachineInfo = false;
  TraceLogDir.clear();
}

TEST_F(LoggingTest, LogLevelSwitchZeroTurnsDbgOff) {
  std::vector<std::string> storage = {"prog", "-loglevel=0"};
  std::vector<char*> argv = {storage[0].data(), storage[1].data()};
  // "-loglevel=0" turns logging off as well as setting the level.
  InitLoggingUnit(2, argv.data());
  StartGlobalLogging("SwitchDbg", false);
  const std::string path = GlobalLogger->OutputPath();
  // Raising the level later lets level-9 info through, but dbg follows the enabled switch, which
  // the level change does not turn back on.
  SetGlobalLogLevel(9);  // the program's own level later
  LogDbg("debug text", "A");
  LogMsg(9, "trace text", LOG_INFO, "A");
  EndGlobalLogging();
  const auto body = Body(path);
  EXPECT_EQ(CountEntry(body, Entry(LOG_DEBUG, "A", "debug text")), 0);
  EXPECT_EQ(CountEntry(body, Entry(LOG_INFO, "A", "trace text")), 1);
}

// ---------------------------------------------------------------------------------
// Purge of old files

void SetMTime(const std::string& path, int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  // Noon keeps the date the same in any time zone offset; tm_isdst -1 lets mktime decide whether
  // summer time applies.
  t.tm_hour = 12;
  t.tm_isdst = -1;
  // mktime normalises an out-of-range day, so 2024-01-33 becomes 2 February; access and change
  // times are set alike.
  const timespec times[2] = {{std::mktime(&t), 0}, {std::mktime(&t), 0}};
  // Flags 0 with AT_FDCWD takes the path relative to the current folder and follows symbolic
  // links.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void Touch(const std::string& path) { std::ofstream(path) << "x\r\n"; }

struct PurgeCase {
  int files;
  int deleted;
};

TEST_F(LoggingTest, PurgeKeepsThirtyNewestOfTheModuleOnly) {
  // Each row gives how many module files exist and how many the purge is expected to delete.
  for (const PurgeCase& c : {PurgeCase{33, 3}, PurgeCase{32, 0}}) {
    SCOPED_TRACE(c.files);
    const std::string folder = dir_ + "/purge" + std::to_string(c.files);
    fs::create_directory(folder);
    LogDir = folder + "/";
    // Names run against the dates, so the order must come from the last-write date.
    for (int i = 0; i < c.files; ++i) {
      // Names are "Purge_2023" plus three digits, 000 for the first, so names rise with i while
      // dates fall.
      const std::string p = folder + "/Purge_2023" + std::to_string(1000 + i).substr(1) + ".log";
      Touch(p);
      // With 33 files file 0 is dated day 33, which mktime turns into 2 February, and file 32 is 1
      // January, the oldest.
      SetMTime(p, 2024, 1, c.files - i);  // file i is from day files-i
    }
    for (int i = 0; i < 5; ++i) {
      // Files of another module must survive the purge whatever their age.
      const std::string p = folder + "/Other_2020010" + std::to_string(i) + ".log";
      Touch(p);
      SetMTime(p, 2020, 1, 1 + i);
    }
    // The purge is limited to ".log" files, so this older text file with the module's prefix must
    // stay.
    Touch(folder + "/Purge_notes.txt");
    SetMTime(folder + "/Purge_notes.txt", 2019, 1, 1);

    DefaultLogLevel = -1;  // no header, so the only purge is ours
    TKwLogger logger("Purge", false);
    logger.StartLogging();
    logger.PurgeLogFiles();
    logger.EndLogging();

    int left = 0;
    for (int i = 0; i < c.files; ++i) {
      const bool exists = fs::exists(folder + "/Purge_2023" + std::to_string(1000 + i).substr(1) + ".log");
      left += exists;
      // The oldest dates belong to the highest indexes.
      EXPECT_EQ(exists, i < c.files - c.deleted) << i;
    }
    EXPECT_EQ(left, c.files - c.deleted);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(fs::exists(folder + "/Other_2020010" + std::to_string(i) + ".log"));
    EXPECT_TRUE(fs::exists(folder + "/Purge_notes.txt"));
  }
}

TEST_F(LoggingTest, FirstDrainPurges) {
  for (int i = 0; i < 33; ++i) {
    const std::string p = dir_ + "/Auto_2023" + std::to_string(1000 + i).substr(1) + ".log";
    Touch(p);
    // i % 28 repeats dates, so several files share the same day.
    SetMTime(p, 2023, 3, 1 + i % 28);
  }
  TKwLogger logger("Auto", false);
  logger.StartLogging();  // today's file makes 34: the four oldest go
  auto count = [&] {
    int n = 0;
    // Only files starting with "Auto_" are counted, so anything else in the folder does not
    // matter.
    for (const auto& e : fs::directory_iterator(dir_)) n += e.path().filename().string().rfind("Auto_", 0) == 0;
    return n;
  };
  // The purge runs on the writer thread after start-up, so the test waits for the count rather
  // than checking at once.
  EXPECT_TRUE(WaitFor([&] { return count() == 30; })) << count();
  EXPECT_TRUE(fs::exists(logger.OutputPath()));
  logger.EndLogging();
}

// ---------------------------------------------------------------------------------
// Midnight roll-over

TEST_F(LoggingTest, NextDrainAfterMidnightWritesIntoTheNewDaysFile) {
  // Half a second before midnight, so the next step moves the clock into the next day.
  gFakeNow = EncodeDateTime({2024, 3, 5, 23, 59, 59, 500});
  SetClock([] { return gFakeNow.load(); });
  TKwLogger logger("Roll", false);
  logger.StartLogging();
  logger.info(1, "before midnight", "A");
  // The first line must be written before the clock moves, or it would land in the new day's file.
  ASSERT_TRUE(WaitFor([&] { return logger.QueueSize() == 0; }));
  gFakeNow = EncodeDateTime({2024, 3, 6, 0, 0, 0, 250});
  logger.info(1, "after midnight", "A");
  const std::string before = dir_ + "/Roll_20240305.log";
  const std::string after = dir_ + "/Roll_20240306.log";
  ASSERT_TRUE(WaitFor([&] { return logger.QueueSize() == 0; }));
  // After the roll-over the output path names the new day's file.
  EXPECT_EQ(logger.OutputPath(), after);
  logger.EndLogging();

  const auto day1 = Body(before);
  EXPECT_EQ(CountEntry(day1, Entry(LOG_INFO, "A", "before midnight")), 1);
  EXPECT_EQ(CountEntry(day1, Entry(LOG_INFO, "A", "after midnight")), 0);
  const std::string text = ReadFile(after);
  // The new day's file begins with the entry itself; no header is written on a roll-over.
  EXPECT_EQ(text, "2024-03-06 00:00:00.250 | " + Entry(LOG_INFO, "A", "after midnight") + "\r\n");
}

TEST_F(LoggingTest, IncludeTimeNamesTheFileWithTheStartMoment) {
  gFakeNow = EncodeDateTime({2024, 3, 5, 14, 7, 9, 42});
  SetClock([] { return gFakeNow.load(); });
  TKwLogger logger("Timed", true);
  logger.StartLogging();
  // The name carries the start time to the millisecond: 14:07:09.042 gives "140709042".
  EXPECT_EQ(logger.OutputPath(), dir_ + "/Timed_20240305_140709042.log");
  logger.EndLogging();
  EXPECT_TRUE(fs::exists(dir_ + "/Timed_20240305_140709042.log"));
}

// ---------------------------------------------------------------------------------
// The writer and its queue

TEST_F(LoggingTest, SeveralProducersKeepEachOnesOrder) {
  // A flush limit of 7 forces many close-and-reopen cycles while the lines are written.
  DefaultFlushLimit = 7;  // many close-and-reopen cycles on the way
  TKwLogger logger("Order", false);
  logger.StartLogging();
  constexpr int kThreads = 4, kLines = 3000;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) logger.info(1, std::to_string(t) + " " + std::to_string(i), "P");
    });
  for (auto& p : producers) p.join();
  const std::string path = logger.OutputPath();
  logger.EndLogging();

  std::vector<int> next(kThreads, 0);
  int total = 0;
  for (const auto& e : Body(path)) {
    // The fixed prefix is 62 characters: a 9-character tag, a bar, 50 area characters, a bar and a
    // space.
    ASSERT_EQ(e.rfind(std::string(LOG_INFO) + "|" + Pad("P") + "| ", 0), 0u) << e;
    std::istringstream in(e.substr(62));
    int t = -1, i = -1;
    in >> t >> i;
    ASSERT_TRUE(t >= 0 && t < kThreads) << e;
    // Lines of different threads may interleave, but each thread's numbers must arrive in order
    // with none missing.
    EXPECT_EQ(i, next[static_cast<size_t>(t)]) << e;
    next[static_cast<size_t>(t)] = i + 1;
    ++total;
  }
  EXPECT_EQ(total, kThreads * kLines);
}

TEST_F(LoggingTest, EndLoggingRightAfterABurstWritesEveryLine) {
  TKwLogger logger("Burst", false);
  logger.StartLogging();
  for (int i = 0; i < 5000; ++i) logger.info(1, "line " + std::to_string(i), "B");
  const std::string path = logger.OutputPath();
  // EndLogging must drain the queue before returning, so all 5000 lines are in the file straight
  // after the burst.
  logger.EndLogging();
  const auto body = Body(path);
  ASSERT_EQ(body.size(), 5000u);
  for (int i = 0; i < 5000; ++i) EXPECT_EQ(body[static_cast<size_t>(i)], Entry(LOG_INFO, "B", "line " + std::to_string(i)));
}

TEST_F(LoggingTest, EndLoggingWhileTheWriterSleepsReturns) {
  TKwLogger logger("Sleep", false);
  logger.StartLogging();
  logger.info(1, "one line", "S");
  ASSERT_TRUE(WaitFor([&] { return logger.QueueSize() == 0; }));
  // The pause lets the writer go back to waiting, so EndLogging has to wake it to finish.
  std::this_thread::sleep_for(50ms);  // the writer is back asleep
  const std::string path = logger.OutputPath();
  logger.EndLogging();
  EXPECT_FALSE(logger.LoggingStarted());
  EXPECT_EQ(logger.QueueSize(), 0);
  EXPECT_EQ(CountEntry(Body(path), Entry(LOG_INFO, "S", "one line")), 1);
}

TEST_F(LoggingTest, FullQueueBlocksProducersUntilTheFolderBecomesWritable) {
  // A file where the folder's parent should be: nothing can be created below it.
  const std::string blocker = dir_ + "/blocker";
  // A plain file takes the place of the folder, so the logs folder below it cannot be created.
  Touch(blocker);
  LogDir = blocker + "/logs/";
  DefaultQueueLimit = 40;
  TKwLogger logger("Blocked", false);
  // The header is queued too and counts toward the limit of 40.
  logger.StartLogging();  // about a dozen header lines stay queued

  constexpr int kLines = 200;
  std::atomic<int> done{0};
  std::thread producer([&] {
    for (int i = 0; i < kLines; ++i) {
      logger.info(1, "queued " + std::to_string(i), "Q");
      done.fetch_add(1);
    }
  });
  ASSERT_TRUE(WaitFor([&] { return logger.QueueSize() >= 40; }));
  std::this_thread::sleep_for(300ms);
  // The producer is still blocked on the full queue after the pause, so not every line has been
  // added.
  EXPECT_LT(done.load(), kLines);
  // The queue may stand one entry over its limit, but no more.
  EXPECT_LE(logger.QueueSize(), 41);
  // The failed open is kept as the last error, naming the file it tried.
  EXPECT_NE(logger.LastError().find("Blocked_"), std::string::npos) << logger.LastError();

  fs::remove(blocker);
  // Replacing the file with a folder lets the writer make "logs" on its next attempt and drain the
  // queue.
  fs::create_directory(blocker);  // the writer makes "logs" itself on its next attempt
  producer.join();
  const std::string path = logger.OutputPath();
  logger.EndLogging();
  const auto body = Body(path);
  // Every blocked line is written in order once the folder is there; none were dropped while
  // waiting.
  ASSERT_EQ(body.size(), static_cast<size_t>(kLines));
  for (int i = 0; i < kLines; ++i)
    EXPECT_EQ(body[static_cast<size_t>(i)], Entry(LOG_INFO, "Q", "queued " + std::to_string(i)));
}

TEST_F(LoggingTest, EndLoggingWhileWritesFailReturnsAndReleasesWaitingProducers) {
  const std::string blocker = dir_ + "/blocker";
  Touch(blocker);
  LogDir = blocker + "/logs/";
  DefaultQueueLimit = 20;
  TKwLogger logger("Stuck", false);
  logger.StartLogging();
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) logger.info(1, "line", "Q");
  });
  ASSERT_TRUE(WaitFor([&] { return logger.QueueSize() >= 20; }));
  // EndLogging must return even though the writer cannot write, and must release the producer
  // waiting on the full queue.
  logger.EndLogging();
  producer.join();  // would hang if the waiting producer were not let go
  // The lines still queued are dropped, leaving the queue empty.
  EXPECT_EQ(logger.QueueSize(), 0);
}

TEST_F(LoggingTest, FinalizeEndsAndFreesLiveLoggers) {
  const int before = LoggerList.Count();
  auto* a = new TKwLogger("FinalA", false);
  auto* b = new TKwLogger("FinalB", false);
  b->StartLogging();
  b->info(1, "written before shutdown", "F");
  const std::string path = b->OutputPath();
  StartGlobalLogging("FinalGlobal", false);
  // The two new loggers and the global one are all in the list, whether started or not.
  EXPECT_EQ(LoggerList.Count(), before + 3);
  EXPECT_TRUE(LoggerList.Contains(a));
  // Ends and frees every logger in the list, clears the global logger and empties LogDir; a and b
  // are not deleted by the test.
  FinalizeLoggingUnit();
  EXPECT_EQ(LoggerList.Count(), 0);
  EXPECT_EQ(GlobalLogger, nullptr);
  EXPECT_TRUE(LogDir.empty());
  // The line from b was written before its logger was freed.
  EXPECT_EQ(CountEntry(Body(path), Entry(LOG_INFO, "F", "written before shutdown")), 1);
}

}  // namespace
