/*
 * Tests small helpers: path joining with the platform's separator, left padding, text to boolean
 * and back, UTC text stamps, and version lookup on a file that does not exist.
 */
#include <gtest/gtest.h>

#include "platform/folders.h"
#include "shared/uKwExceptions.h"
#include "shared/uKwNonVisualUtils.h"

using namespace tavrio;

namespace {
// Writes a path with '\' and converts it to this platform's separator.
std::string P(std::string s) {
  for (char& c : s)
    if (c == '\\') c = platform::PathDelim;
  return s;
}
}  // namespace

// Separators where two parts meet collapse to one, but an empty part still adds one. So {"",
// "name"} starts with a separator and {"dir", ""} ends with one, while IncludeBackslash leaves an
// empty string empty.
TEST(Helpers, JoinPathPutsExactlyOneSeparatorBetweenParts) {
  EXPECT_EQ(JoinPath({P("C:\\Data"), "Tavrio", P("\\file.cfg")}), P("C:\\Data\\Tavrio\\file.cfg"));
  EXPECT_EQ(JoinPath({P("C:\\Data\\"), P("\\x")}), P("C:\\Data\\x"));
  EXPECT_EQ(JoinPath({"", "name"}), P("\\name"));
  EXPECT_EQ(JoinPath({"dir", ""}), P("dir\\"));
  EXPECT_EQ(JoinPath({"only"}), "only");
  EXPECT_EQ(IncludeBackslash(""), "");
  EXPECT_EQ(IncludeBackslash(P("a\\")), P("a\\"));
  EXPECT_EQ(IncludeBackslash("a"), P("a\\"));
}

// A shorter length keeps the leftmost characters, so "123" cut to 2 gives "12". A negative length
// throws ELPadException with exactly this message.
TEST(Helpers, LPadPadsOrCuts) {
  EXPECT_EQ(LPad("123", 6, '0'), "000123");
  EXPECT_EQ(LPad("123", 3, '0'), "123");
  EXPECT_EQ(LPad("123", 2, '0'), "12");
  EXPECT_EQ(LPad("", 0, '0'), "");
  try {
    LPad("123", -1, '0');
    FAIL() << "negative length accepted";
  } catch (const ELPadException& e) {
    EXPECT_STREQ(e.what(), "Exception in LPad: Invalid negative length passed in call to LPAD()");
    EXPECT_EQ(e.ClassName(), "ELPadException");
  }
}

TEST(Helpers, TextToBoolAcceptsTheUsualTrueForms) {
  // After trimming, yes, Y, t, TRUE, 1, -1 and 10 are true. 2, -2, N, F, no and blank text are
  // false.
  for (const char* t : {" yes ", "-1", "TRUE", "1", "t", "Y", "10"}) EXPECT_TRUE(TextToBool(t)) << t;
  for (const char* f : {"", "0", "-2", "N", "F", "no", "2", "   "}) EXPECT_FALSE(TextToBool(f)) << f;
  EXPECT_EQ(BoolToText(true), "True");
  EXPECT_EQ(BoolToText(false), "False");
}

TEST(Helpers, UtcTextRoundTripsToTheMillisecond) {
  const TDateTime local = EncodeDateTime({2024, 7, 14, 23, 59, 58, 123});
  // The UTC text is 23 characters and reads back within half a millisecond. Text in any other
  // layout yields 0.0 rather than an error.
  const std::string text = DateTimeToUTCText(local);
  EXPECT_EQ(text.size(), 23u);
  EXPECT_NEAR(UTCTextToDateTime(text), local, 0.5 / 86400000.0);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", UTCToLocal(LocalToUTC(local))), "2024-07-14 23:59:58.123");
  EXPECT_EQ(UTCTextToDateTime("not a stamp"), 0.0);
  EXPECT_EQ(UTCTextToDateTime("2024.07.14 10:00:00.000"), 0.0);
}

TEST(Helpers, TimeOfDayIsTheFraction) {
  EXPECT_NEAR(TimeOfDay(EncodeDate(2024, 3, 5) + 0.25), 0.25, 1e-12);
  EXPECT_EQ(TimeOfDay(EncodeDate(2024, 3, 5)), 0.0);
}

TEST(Helpers, VersionOfAFileWithoutMarkerIsEmpty) {
  // A missing file gives empty version texts instead of an exception.
  EXPECT_EQ(GetFileVersionText("/nonexistent/file"), "");
  EXPECT_EQ(GetProductVersionText("/nonexistent/file"), "");
}
