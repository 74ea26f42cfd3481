// TDateTime: days since 30 December 1899 as a double, the fraction being the time of
// day. Encoding, decoding, the Delphi format patterns the system uses, and a
// replaceable clock so tests can set "now".
#pragma once
#include <functional>
#include <optional>
#include <string>

namespace tavrio {

using TDateTime = double;

struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

// Raise EConvertError on out-of-range parts.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
TDateTime EncodeDateTime(const TDateTimeParts& parts);
std::optional<TDateTime> TryEncodeDateTime(const TDateTimeParts& parts);
// Rounds to the nearest millisecond as Delphi does.
TDateTimeParts DecodeDateTime(TDateTime value);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);
// Whole days, truncated toward zero (Delphi's Trunc of the value); Date part only.
TDateTime DateOf(TDateTime value);
bool SameCalendarDay(TDateTime a, TDateTime b);

// Now() is read through a replaceable clock; the default reads the local wall clock.
using TClock = std::function<TDateTime()>;
TDateTime Now();
TDateTime Today();
void SetClock(TClock clock);
void ResetClock();
TDateTime SystemNow();  // always the wall clock

// Delphi FormatDateTime with the patterns this system uses: yyyy yy mm m dd d hh h
// nn n ss s zzz z ampm am/pm a/p, "/" date separator, ":" time separator, quoted
// literals ('..' or ".."), everything else literal. "mm" right after "hh"/"h" is minutes.
std::string FormatDateTime(const std::string& pattern, TDateTime value);

// Parse "yyyy-mm-dd hh:nn:ss.zzz" (milliseconds optional); nullopt when it does not parse.
std::optional<TDateTime> ParseIsoDateTime(const std::string& text);
// Parse a time of day: "h:nn", "h:nn:ss", optionally followed by AM/PM (any case,
// blanks allowed); 24-hour text without a designator is accepted. nullopt on failure.
std::optional<TDateTime> ParseTimeOfDay(const std::string& text);

}  // namespace tavrio
