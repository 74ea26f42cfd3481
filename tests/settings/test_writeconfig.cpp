// writeconfig as the real program against a real data folder: every value checked against
// its key's form before anything is written, and client IDs read back by the service as
// they were typed.
#include <gtest/gtest.h>

#include <filesystem>

#include "ServiceSandbox.h"
#include "prism-sim/PrismSimProcess.h"
#include "shared/uTavrioPrismConnectorCommon.h"

namespace tavrio {
namespace {

using namespace std::chrono_literals;
using test::ReadWholeFile;
using test::TPrismSimProcess;

class WriteConfigProgram : public ::testing::Test, protected test::ServiceSandbox {
 protected:
  WriteConfigProgram() : ServiceSandbox("writeconfig") {}
  using ServiceSandbox::Run;  // not ::testing::Test's

  // writeconfig with the pairs as arguments, or on standard input when AStdin is given.
  int WriteConfig(const std::vector<std::string>& APairs, const std::string* AStdin = nullptr) {
    std::vector<std::string> args = {TAVRIO_SERVICE_EXE, "writeconfig"};
    args.insert(args.end(), APairs.begin(), APairs.end());
    if (AStdin) args.push_back("-");
    std::filesystem::remove(Root / "stderr.txt");
    test::ChildProcess p;
    p.Start(args, Env, Root / "stderr.txt", AStdin != nullptr);
    if (AStdin) {
      p.WriteStdin(*AStdin);
      p.CloseStdin();
    }
    const int rc = p.Wait(60s);
    Out = p.Output();
    Err = ReadWholeFile(Root / "stderr.txt");
    return rc;
  }
  std::string FileBytes() const { return ReadWholeFile(DataPath("TavrioPrism.cfg")); }
  std::string PlainFile() const { return ScrambleConfigBytes(FileBytes()); }

  std::string Out, Err;
};

struct ValueCase {
  const char* Name;
  std::vector<std::string> Pairs;  // as arguments
  std::string Stdin;               // or this text on standard input (when not empty)
  // Good: a line the file holds afterwards. Bad: a text of the message (exit 2, file unchanged).
  bool Good;
  std::string Expected;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.Name; }

class WriteConfigValues : public WriteConfigProgram, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(WriteConfigValues, GoodValuesAreStoredCanonicallyBadOnesRefuseTheWholeCommand) {
  ASSERT_EQ(WriteConfig({"workstationname=Before"}), 0) << Err;
  const std::string before = FileBytes();
  const ValueCase& c = GetParam();
  const int rc = WriteConfig(c.Pairs, c.Stdin.empty() ? nullptr : &c.Stdin);
  if (c.Good) {
    EXPECT_EQ(rc, 0) << Err;
    EXPECT_NE(PlainFile().find("\r\n" + c.Expected + "\r\n"), std::string::npos) << PlainFile();
    EXPECT_NE(PlainFile().find("\r\nworkstationname=Before\r\n"), std::string::npos);
  } else {
    EXPECT_EQ(rc, 2) << Out;
    EXPECT_NE(Err.find(c.Expected), std::string::npos) << Err;
    EXPECT_NE(Err.find("nothing written"), std::string::npos) << Err;
    EXPECT_TRUE(FileBytes() == before) << "the file changed: " << PlainFile();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, WriteConfigValues,
    ::testing::Values(
        // Flag-01 and Flag-word keys: the words in any case, stored as the key's form.
        ValueCase{"Flag01Word", {"useftps=TRUE"}, "", true, "useftps=1"},
        ValueCase{"Flag01Off", {"useftptouploadfiles=Off"}, "", true, "useftptouploadfiles=0"},
        ValueCase{"FlagWordYes", {"usesftp=yes"}, "", true, "usesftp=True"},
        ValueCase{"NewFlagOn", {"isolateclientids=on"}, "", true, "isolateclientids=1"},
        ValueCase{"NewFlagOff", {"uploadretry=no"}, "", true, "uploadretry=0"},
        ValueCase{"Flag01Banana", {"atomicupload=banana"}, "", false, "atomicupload=banana: the value is not 1 or 0"},
        ValueCase{"FlagWordMaybe", {"usesftp=maybe"}, "", false, "usesftp=maybe: the value is not True or False"},
        // Integers within their ranges.
        ValueCase{"PortHighest", {"prismportnum=65535"}, "", true, "prismportnum=65535"},
        ValueCase{"PortZero", {"prismportnum=0"}, "", false, "prismportnum=0: the value is not a whole number from 1 to 65535"},
        ValueCase{"PortTooHigh", {"prismportnum=70000"}, "", false, "from 1 to 65535"},
        ValueCase{"PortWord", {"prismportnum=abc"}, "", false, "prismportnum=abc"},
        ValueCase{"IntervalLowest", {"scaninterval=60000"}, "", true, "scaninterval=60000"},
        ValueCase{"IntervalTooShort", {"scaninterval=59999"}, "", false, "a whole number of at least 60000"},
        ValueCase{"Scheduling", {"scanscheduling=7"}, "", false, "scanscheduling=7: the value is not a whole number from 0 to 1"},
        ValueCase{"PadEdges", {"upcpadlength=64"}, "", true, "upcpadlength=64"},
        ValueCase{"PadTooLong", {"upcpadlength=65"}, "", false, "from 0 to 64"},
        ValueCase{"LogLevelOnStdin", {}, "loglevel=10\n", false, "loglevel=10: the value is not a whole number from 0 to 9"},
        // Times of day as the service parses them, written as it writes them.
        ValueCase{"Time24h", {"sleepbegin=19:30"}, "", true, "sleepbegin=07:30 PM"},
        ValueCase{"TimeBad", {"mondaytime2=25:00"}, "", false, "mondaytime2=25:00: the value is not a time of day"},
        // Lists by the service's own rules.
        ValueCase{"ClientIDWithoutStore", {"clientids=K12"}, "", false, "subsidiary.store=client ID"},
        ValueCase{"Colliding", {"clientids=1.1=K\"12|1.2=K;12"}, "", false, "\"K\"12\" and \"K;12\" both give the file K12.csv"},
        // Unknown keys, characters the file cannot hold, several bad pairs at once.
        ValueCase{"UnknownKey", {"useftp=1"}, "", false, "unknown key \"useftp\""},
        ValueCase{"UnknownForced", {"--force", "nickname=x"}, "", true, "nickname=x"},
        ValueCase{"OutsideCodePage", {"uploadfromname=Zo\xC3\xAB \xD0\x96"}, "", false, "(Windows-1252) cannot hold"},
        ValueCase{"ControlCharacter", {"ftpdirectory=a\x01" "b"}, "", false, "ftpdirectory=a\\x01b: the value holds the control character 0x01"},
        ValueCase{"NulOnStdin", {}, std::string("workstationname=a\0b\n", 20), false, "control character 0x00"},
        ValueCase{"AllBadNamedGoodNotWritten", {"useftps=1", "debug=2", "ftpuser=x"}, "", false, "debug=2: the value"},
        ValueCase{"CodePageText", {"ftpdirectory=Caf\xC3\xA9"}, "", true, "ftpdirectory=Caf\xE9"},
        ValueCase{"CommentsAndBlankLinesSkipped", {}, "# settings\n\n  # indented\r\nuseftps=on\r\n", true, "useftps=1"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WriteConfigProgram, EveryBadPairIsNamed) {
  EXPECT_EQ(WriteConfig({"useftps=true", "scanscheduling=7", "prismportnum=70000", "bogus=1"}), 2);
  for (const char* text : {"scanscheduling=7", "prismportnum=70000", "unknown key \"bogus\""})
    EXPECT_NE(Err.find(text), std::string::npos) << text << "\n" << Err;
  EXPECT_EQ(Err.find("useftps"), std::string::npos) << Err;
  EXPECT_FALSE(std::filesystem::exists(DataPath("TavrioPrism.cfg")));
}

// A client ID with blanks is quoted in the file, and the service reads it back whole: its
// batch carries the name writeconfig printed.
TEST_F(WriteConfigProgram, ClientIDWithBlanksReachesTheServiceWhole) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "4", "--items", "20"});
  ASSERT_EQ(WriteConfig({"clientids=1.4=Caf\xC3\xA9 Z\xC3\xBCrich|1.2=K2", "scanscheduling=0", "scaninterval=3600000",
                         "prismhostname=127.0.0.1", "prismportnum=" + std::to_string(sim.Port()),
                         "prismusername=sysadmin", "prismpassword=sysadmin", "workstationname=TavrioTest",
                         "useftptouploadfiles=0"}),
            0)
      << Err;
  EXPECT_NE(Out.find("1.4 \u2192 \"Caf\xC3\xA9 Z\xC3\xBCrich\" \u2192 file CafZrich.csv\n"), std::string::npos) << Out;
  EXPECT_NE(Out.find("1.2 \u2192 \"K2\" \u2192 file K2.csv\n"), std::string::npos) << Out;
  EXPECT_EQ(PlainFile().rfind("clientids=\"1.4=Caf\xE9 Z\xFCrich\"|1.2=K2\r\n", 0), 0u) << PlainFile();

  std::string out;
  ASSERT_EQ(Run({"once"}, &out), 0) << out;
  EXPECT_NE(out.find("Caf\xC3\xA9 Z\xC3\xBCrich: OK"), std::string::npos) << out;
  EXPECT_GT(ReadWholeFile(DataPath("Batch/CafZrich.csv")).size(), 0u) << out;
}

TEST_F(WriteConfigProgram, KeyListingNamesEveryKeyWithWhatItAccepts) {
  ASSERT_EQ(WriteConfig({"--keys"}), 0) << Err;
  for (const char* row : {"| useftps | 1 or 0", "| usesftp | True or False", "| prismportnum | a whole number from 1 to 65535",
                          "| scaninterval | a whole number of at least 60000", "| uploadretry | 1 or 0",
                          "| prismpassword (secret) | any text"})
    EXPECT_NE(Out.find(row), std::string::npos) << row << "\n" << Out;
}

}  // namespace
}  // namespace tavrio
