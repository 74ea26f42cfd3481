/*
 * Tests the date-time helpers, where a TDateTime counts days from 30 December 1899 and holds the
 * time of day as its fraction. Encoding and decoding are checked to the millisecond, and
 * Delphi-style patterns and lenient time-of-day parsing are checked against tables. ISO stamps
 * must parse strictly, and Now and Today follow a clock the test can replace.
 */
#include <gtest/gtest.h>

#include "shared/uKwDateTime.h"
#include "shared/uKwExceptions.h"

using namespace tavrio;

TEST(DateTime, EncodesDaysSinceDecember30th1899) {
  // Day 0 is 30 December 1899, so 1 January 1900 is 2, and 18:00 adds 0.75. An impossible date or
  // hour 24 throws EConvertError instead of rolling over.
  EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_DOUBLE_EQ(EncodeDate(2024, 3, 5), 45356.0);
  EXPECT_DOUBLE_EQ(EncodeDate(2000, 2, 29) + EncodeTime(18, 0, 0, 0), 36585.75);
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
}

TEST(DateTime, DecodeRoundTripsToTheMillisecond) {
  const TDateTimeParts cases[] = {
      {2024, 3, 5, 0, 0, 0, 0},      {2024, 12, 31, 23, 59, 59, 999}, {1999, 1, 1, 12, 30, 15, 1},
      {2100, 2, 28, 6, 7, 8, 9},     {1970, 1, 1, 0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    const auto d = DecodeDateTime(EncodeDateTime(c));
    EXPECT_EQ(std::tie(d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second, d.MSec),
              std::tie(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.MSec));
  }
  // Rounding up to the next millisecond may carry into the next day.
  const auto carried = DecodeDateTime(EncodeDate(2024, 3, 5) + (86400000.0 - 0.2) / 86400000.0);
  EXPECT_EQ(carried.Day, 6);
  EXPECT_EQ(carried.Hour, 0);
}

TEST(DateTime, DayOfWeekStartsOnSunday) {
  // Sunday is 1 and Saturday is 7, and the time of day is ignored: 0.99 of a day into Tuesday
  // still gives 3.
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // a Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 3)), 1);    // Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 5) + 0.99), 3);
}

// In these patterns nn and mm after an hour mean minutes, zzz means milliseconds, and ampm
// switches to a 12-hour clock where 00:05 is 12:05 AM and noon is 12:00 PM. am/pm writes
// lowercase, ddd and mmm give short English names, and text inside single or double quotes is
// copied as it stands.
TEST(DateTime, FormatsTheDelphiPatterns) {
  const TDateTime t = EncodeDateTime({2024, 3, 5, 13, 7, 9, 45});
  const TDateTime midnight = EncodeDateTime({2024, 3, 5, 0, 5, 0, 0});
  const TDateTime noon = EncodeDateTime({2024, 3, 5, 12, 0, 0, 0});
  struct Case {
    const char* pattern;
    TDateTime value;
    const char* expected;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", t, "2024-03-05 13:07:09.045"},
      {"yyyymmdd", t, "20240305"},
      {"yyyymmdd_hhnnsszzz", t, "20240305_130709045"},
      {"mm/dd/yyyy hh:nn:ss", t, "03/05/2024 13:07:09"},
      {"hh:nn ampm", t, "01:07 PM"},
      {"hh:nn ampm", midnight, "12:05 AM"},
      {"hh:nn ampm", noon, "12:00 PM"},
      {"h:mm am/pm", t, "1:07 pm"},
      {"hh:mm", t, "13:07"},
      {"'at' hh \"o'clock\"", t, "at 13 o'clock"},
      {"ddd d mmm yy", t, "Tue 5 Mar 24"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, c.value), c.expected) << c.pattern;
}

TEST(DateTime, ParsesTimesOfDay) {
  struct Case {
    const char* text;
    // Here 12 AM maps to hour 0 and 00 PM to hour 12. An hour above 12 with AM or PM fails, blanks
    // around the text are allowed, and minutes and seconds are optional.
    int hour, minute, second;  // -1: does not parse
  } cases[] = {
      {"01:30 PM", 13, 30, 0}, {"12:00 AM", 0, 0, 0},  {"12:15 pm", 12, 15, 0}, {"13:45", 13, 45, 0},
      {" 9:05:30 ", 9, 5, 30}, {"7 am", 7, 0, 0},      {"00:15 AM", 0, 15, 0},  {"00:15 PM", 12, 15, 0},
      {"13:45 PM", -1, 0, 0},  {"abc", -1, 0, 0},
      {"", -1, 0, 0},          {"25:00", -1, 0, 0},    {"10:61", -1, 0, 0},     {"10:30 XM", -1, 0, 0},
  };
  for (const auto& c : cases) {
    const auto v = ParseTimeOfDay(c.text);
    if (c.hour < 0) {
      EXPECT_FALSE(v) << c.text;
      continue;
    }
    ASSERT_TRUE(v) << c.text;
    EXPECT_NEAR(*v, EncodeTime(c.hour, c.minute, c.second, 0), 1e-9) << c.text;
  }
}

TEST(DateTime, ParsesIsoStampsStrictly) {
  const auto v = ParseIsoDateTime("2024-03-05 13:07:09.045");
  ASSERT_TRUE(v);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", *v), "2024-03-05 13:07:09.045");
  EXPECT_TRUE(ParseIsoDateTime("2024-03-05"));
  // A bare date or a date with hh:nn:ss.zzz parses. Other separators, 30 February and trailing
  // text are all refused.
  for (const char* bad : {"2024-02-30 00:00:00.000", "2024/03/05 10:00:00", "2024-03-05 10.00.00", "", "x",
                          "2024-03-05 10:00:00.000 trailing"})
    EXPECT_FALSE(ParseIsoDateTime(bad)) << bad;
}

TEST(DateTime, ReplaceableClockDrivesNow) {
  const TDateTime fixed = EncodeDateTime({2024, 3, 5, 10, 0, 0, 0});
  // SetClock replaces the source behind Now and Today, and Today drops the fraction of the fixed
  // value. After ResetClock the real clock is checked only loosely, by requiring a time later than
  // 2020.
  SetClock([fixed] { return fixed; });
  EXPECT_DOUBLE_EQ(Now(), fixed);
  EXPECT_DOUBLE_EQ(Today(), EncodeDate(2024, 3, 5));
  ResetClock();
  EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}
