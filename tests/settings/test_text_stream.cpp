/*
 * Tests the text stream wrappers over byte streams. TAnsiTextStream handles one byte per character
 * and TTextStream handles two-byte little-endian UTF-16 units, and both end written lines with CR
 * LF. When reading, a line ends at CR LF, at LF, at CR followed by any unit, or at the end of the
 * stream. ReadLn returns the line's length in units, 0 for an empty line and -1 once nothing is
 * left. The file cases check that TFileStream data is on disk once the text stream is gone, that
 * SetStream leaves the replaced stream open, and how TFileStream reports failures to open or
 * create a file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "TestEnv.h"
#include "shared/uKwTextStream.h"

namespace tavrio {
namespace {

// Writes the bytes and rewinds, so the first ReadLn starts at the first byte rather than at the
// end. The pointer goes straight into a text stream, as the file streams do in the tests below.
TMemoryStream* MemoryWith(const std::string& bytes) {
  auto* m = new TMemoryStream;
  m->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  m->SetPosition(0);
  return m;
}

// One row of the ANSI table. After the listed pairs the test always expects a further call to give
// -1 with an empty line.
struct AnsiReadCase {
  const char* Name;
  std::string Bytes;
  std::vector<std::pair<int32_t, std::string>> Expected;  // result and line, in order
};

// Lets gtest print a failing case by its name instead of dumping the struct.
void PrintTo(const AnsiReadCase& c, std::ostream* os) { *os << c.Name; }

class AnsiReadLn : public ::testing::TestWithParam<AnsiReadCase> {};

TEST_P(AnsiReadLn, YieldsLinesThenMinusOne) {
  const AnsiReadCase& c = GetParam();
  TAnsiTextStream ts(MemoryWith(c.Bytes));
  for (const auto& [result, line] : c.Expected) {
    // The string starts non-empty, so a ReadLn that left its argument untouched fails the line
    // check.
    std::string got = "stale";
    EXPECT_EQ(ts.ReadLn(got), result);
    EXPECT_EQ(got, line);
  }
  // Past the last line ReadLn must give -1 and also clear the string, which keeps 0 (empty line)
  // and -1 (end) apart.
  std::string got = "stale";
  EXPECT_EQ(ts.ReadLn(got), -1);
  EXPECT_EQ(got, "");
  EXPECT_TRUE(ts.IsEOF());
}

// In LoneCrSwallowsNextUnit, the byte after a lone CR is taken as part of the break, so 'c' is
// lost and the second line is "d". In LfCrIsTwoBreaks, "\n" ends "a" and then "\r\n" ends an empty
// line, giving 1, 0, 1. The lambda turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiReadLn,
    ::testing::Values(
        AnsiReadCase{"CrLfThenUnterminated", "ab\r\nc", {{2, "ab"}, {1, "c"}}},
        AnsiReadCase{"EmptyLineIsZeroNotMinusOne", "\r\n", {{0, ""}}},
        AnsiReadCase{"LfAlone", "one\ntwo\n", {{3, "one"}, {3, "two"}}},
        AnsiReadCase{"LoneCrSwallowsNextUnit", "ab\rcd\r\n", {{2, "ab"}, {1, "d"}}},
        AnsiReadCase{"CrAtEnd", "ab\r", {{2, "ab"}}},
        AnsiReadCase{"LfCrIsTwoBreaks", "a\n\r\nb", {{1, "a"}, {0, ""}, {1, "b"}}},
        AnsiReadCase{"EmptyStream", "", {}},
        AnsiReadCase{"HighBytesPassThrough", "caf\xE9\r\n", {{4, "caf\xE9"}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// WriteLn returns the bytes it wrote, break included. An empty ANSI line gives 2 and the
// 15-character line gives 17. An empty UTF-16 line gives 4, and "A" plus U+0416 is 2 units plus 2
// for the break, times 2 bytes, which is 8. The expected text is 2+17+4+8 = 31 bytes, given with
// an explicit length because it holds NULs.
TEST(TextStream, WriteLnCountsAndBytes) {
  auto* mem = new TMemoryStream;
  TAnsiTextStream ts(mem);
  EXPECT_EQ(ts.WriteLn(std::string()), 2);
  EXPECT_EQ(ts.WriteLn(std::string("0123456789012,5")), 17);
  EXPECT_EQ(ts.WriteLn(std::u16string()), 4);
  EXPECT_EQ(ts.WriteLn(std::u16string(u"A\u0416")), 8);
  EXPECT_EQ(mem->DataString(), std::string("\r\n0123456789012,5\r\n\r\0\n\0A\0\x16\x04\r\0\n\0", 31));
}

// The first line has 7 units: h, é, l, l, o, a space and U+0416. The stray byte keeps IsEOF false,
// yet it cannot form a unit, so the third ReadLn still returns -1.
TEST(TextStream, Utf16RoundTripAndOddTrailingByte) {
  auto* mem = new TMemoryStream;
  TTextStream ts(mem);
  ts.WriteLn(u"h\u00E9llo \u0416");
  ts.WriteLn(u"");
  const char odd = 'x';
  ts.Write(&odd, 1);  // half a code unit at the end
  ts.Seek(0, TSeekOrigin::soBeginning);
  std::u16string line;
  EXPECT_EQ(ts.ReadLn(line), 7);
  EXPECT_EQ(line, u"h\u00E9llo \u0416");
  EXPECT_EQ(ts.ReadLn(line), 0);
  EXPECT_EQ(line, u"");
  EXPECT_FALSE(ts.IsEOF());
  EXPECT_EQ(ts.ReadLn(line), -1);  // the single byte is not a whole unit
  EXPECT_EQ(line, u"");
}

TEST(TextStream, Utf16LineEndedByEndOfStreamThenMinusOne) {
  // The eight bytes are "a", "b", LF and "c" as little-endian units. "c" has no break, so it comes
  // back with length 1 at the end of the stream, and only the following call gives -1.
  TTextStream ts(MemoryWith(std::string("a\0b\0\n\0c\0", 8)));
  std::u16string line;
  EXPECT_EQ(ts.ReadLn(line), 2);
  EXPECT_EQ(line, u"ab");
  EXPECT_EQ(ts.ReadLn(line), 1);
  EXPECT_EQ(line, u"c");
  EXPECT_EQ(ts.ReadLn(line), -1);
}

class TextStreamFile : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder, removed with everything in it afterwards, so files
  // never carry over between tests.
  void SetUp() override { Dir = test::MakeTempDir(); }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  std::string Dir;
};

TEST_F(TextStreamFile, FreeingClosesTheFileAndDataIsOnDisk) {
  const std::string path = Dir + "/batch.csv";
  {
    TAnsiTextStream ts(new TFileStream(path, TFileMode::fmCreate));
    ts.WriteLn(std::string("012345678905,3"));
  }
  EXPECT_EQ(test::ReadAll(path), "012345678905,3\r\n");
  TAnsiTextStream rd(new TFileStream(path, TFileMode::fmOpenRead));
  std::string line;
  EXPECT_FALSE(rd.IsEOF());
  EXPECT_EQ(rd.ReadLn(line), 14);
  EXPECT_TRUE(rd.IsEOF());
}

TEST_F(TextStreamFile, ReplacingStreamLeavesOldOneOpenAndUnowned) {
  const std::string path = Dir + "/old.txt";
  auto* old = new TFileStream(path, TFileMode::fmCreate);
  {
    // After SetStream the text stream writes to the memory stream, and the first file stream stays
    // open past the block. The test deletes it itself, and only "x" reaches the file.
    TAnsiTextStream ts(old);
    ts.SetStream(new TMemoryStream);
    ts.WriteLn(std::string("to memory"));
  }
  // The old stream survived the text stream and still writes.
  EXPECT_EQ(old->Write("x", 1), 1);
  delete old;
  EXPECT_EQ(test::ReadAll(path), "x");
}

// A missing file or a folder gives EFOpenError, and a missing parent folder gives EFCreateError.
// The messages are expected to hold the path and the system's reason text.
TEST_F(TextStreamFile, OpenErrorsNameTheFileAndTheReason) {
  const std::string missing = Dir + "/no-such-file.csv";
  try {
    TFileStream f(missing, TFileMode::fmOpenRead);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find(missing), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("No such file"), std::string::npos) << e.Message();
  }
  try {
    TFileStream f(Dir + "/no-folder/x.csv", TFileMode::fmCreate);
    FAIL() << "created a file in a missing folder";
  } catch (const EFCreateError& e) {
    EXPECT_NE(e.Message().find("no-folder/x.csv"), std::string::npos) << e.Message();
    EXPECT_EQ(e.ClassName(), "EFCreateError");
  }
  EXPECT_THROW(TFileStream(Dir, TFileMode::fmOpenRead), EFOpenError);  // a folder is not a file
}

// Seek returns the new absolute position: -3 from the end of 10 bytes gives 7, and +1 from there
// gives 8. Read returns what it got, 0 at the end, while ReadBuffer throws EReadError when it
// cannot fill the whole request.
TEST_F(TextStreamFile, SeekOriginsAndSize) {
  const std::string path = Dir + "/seek.bin";
  TFileStream f(path, TFileMode::fmCreate);
  f.WriteBuffer("0123456789", 10);
  EXPECT_EQ(f.Size(), 10);
  EXPECT_EQ(f.Seek(-3, TSeekOrigin::soEnd), 7);
  EXPECT_EQ(f.Seek(1, TSeekOrigin::soCurrent), 8);
  char c[2];
  EXPECT_EQ(f.Read(c, 2), 2);
  EXPECT_EQ(std::string(c, 2), "89");
  EXPECT_EQ(f.Read(c, 2), 0);
  EXPECT_THROW(f.ReadBuffer(c, 1), EReadError);
  EXPECT_EQ(f.Seek(2, TSeekOrigin::soBeginning), 2);
}

TEST(TextStream, NoStreamRaisesInsteadOfCrashing) {
  // With no stream behind it, both reading and writing must throw EStreamError.
  TAnsiTextStream ts(nullptr);
  std::string line;
  EXPECT_THROW(ts.ReadLn(line), EStreamError);
  EXPECT_THROW(ts.WriteLn(std::string("x")), EStreamError);
}

}  // namespace
}  // namespace tavrio
