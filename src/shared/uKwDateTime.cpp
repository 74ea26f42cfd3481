/*
 * Converts between calendar parts and TDateTime, formats values with Delphi-style patterns, parses
 * ISO date-times and times of day, and supplies the current time through a clock that can be
 * replaced. Encoding checks ranges and counts whole days from DaysFromCivil, moved by
 * UnixEpochOffset to the TDateTime origin; decoding reverses that with CivilFromDays and splits
 * off the time fraction. FormatDateTime and the parsers both go through DecodeDateTime,
 * TryEncodeDateTime and the parts struct. Now() consults the override flag before touching the
 * mutex-guarded clock.
 */
#include "uKwDateTime.h"

#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/detail/days.h"
#include "uKwExceptions.h"

namespace tavrio {
namespace {

constexpr int64_t MSecsPerDay = 86400000;
constexpr int64_t UnixEpochOffset = platform::detail::kUnixEpochInDays;

using platform::detail::DaysFromCivil;

// The inverse of DaysFromCivil (Howard Hinnant's civil-from-days), relative to 1970-01-01.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // Works on days counted from 1970-01-01, so decoding must subtract UnixEpochOffset first; the
  // year is built within an era and moved forward one when the month is January or February.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month must be 1..12; callers check it before calling, since the array index is not checked
  // here.
  return m == 2 && IsLeapYear(y) ? 29 : days[static_cast<size_t>(m - 1)];
}

// The clock override is rare (tests); the common path reads the wall clock lock-free.
std::atomic<bool> gClockOverridden{false};
std::mutex gClockMutex;
std::shared_ptr<TClock> gClock;

const char* const ShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const LongMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};
const char* const ShortDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const LongDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// A token that runs past the end of s does not match, so "am/p" at the end of a pattern is not
// taken for "am/pm".
bool StartsWithNoCase(const std::string& s, size_t pos, const char* token) {
  for (size_t i = 0; token[i]; ++i) {
    if (pos + i >= s.size()) return false;
    if (std::tolower(static_cast<unsigned char>(s[pos + i])) != std::tolower(static_cast<unsigned char>(token[i])))
      return false;
  }
  return true;
}

void AppendNumber(std::string& out, int value, int width) {
  char buf[16];
  // The width is a minimum and never truncates: 7 at width 2 gives "07", 2024 at width 2 gives
  // "2024".
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  out += buf;
}

}  // namespace

std::optional<TDateTime> TryEncodeDateTime(const TDateTimeParts& p) {
  // Every part is range-checked, including leap years, so 2023-02-29 or 24:00 returns nullopt
  // rather than rolling over.
  if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
      p.Day > DaysInMonth(p.Year, p.Month))
    return std::nullopt;
  if (p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59 || p.Second < 0 || p.Second > 59 || p.MSec < 0 ||
      p.MSec > 999)
    return std::nullopt;
  const double days = static_cast<double>(DaysFromCivil(p.Year, static_cast<unsigned>(p.Month),
                                                        static_cast<unsigned>(p.Day)) + UnixEpochOffset);
  // The time of day as a fraction of a day; 18:00 is 64,800,000 / 86,400,000 = 0.75.
  const double time = (p.Hour * 3600000.0 + p.Minute * 60000.0 + p.Second * 1000.0 + p.MSec) / MSecsPerDay;
  // Delphi stores dates before 1899-12-30 with a negative whole part and a positive fraction.
  return days >= 0 ? days + time : days - time;
}

TDateTime EncodeDateTime(const TDateTimeParts& parts) {
  auto value = TryEncodeDateTime(parts);
  if (!value) throw EConvertError("Invalid argument to date encode");
  return *value;
}

TDateTime EncodeDate(int year, int month, int day) { return EncodeDateTime({year, month, day, 0, 0, 0, 0}); }

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    throw EConvertError("Invalid argument to time encode");
  return (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / MSecsPerDay;
}

// Example: -1.5 gives whole -1 (1899-12-29) and time 0.5 (12:00), the value TryEncodeDateTime
// builds for that moment.
TDateTimeParts DecodeDateTime(TDateTime value) {
  // Whole days and the time of day are taken apart as Delphi does: the fraction's
  // absolute value is the time, so negative values still decode to a valid time.
  const double whole = std::trunc(value);
  int64_t msInDay = std::llround(std::fabs(value - whole) * MSecsPerDay);
  int64_t days = static_cast<int64_t>(whole);
  // Example: a fraction of 0.999999995 is 86,399,999.57 ms, which rounds to 86,400,000; this
  // becomes 00:00:00.000 of the next day, one day further from zero.
  if (msInDay >= MSecsPerDay) {  // rounding reached the next day
    msInDay -= MSecsPerDay;
    days += value >= 0 ? 1 : -1;
  }
  TDateTimeParts p;
  CivilFromDays(days - UnixEpochOffset, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(msInDay / 3600000);
  p.Minute = static_cast<int>(msInDay / 60000 % 60);
  p.Second = static_cast<int>(msInDay / 1000 % 60);
  p.MSec = static_cast<int>(msInDay % 1000);
  return p;
}

int DayOfWeek(TDateTime value) {
  // Example: value 0 gives 693594, whose remainder by 7 is 6, so the result is 7, Saturday.
  const int64_t days = static_cast<int64_t>(std::trunc(value)) + 693594;  // days since 0001-01-01, a Monday
  // The double remainder keeps the result in 1..7 when days is negative.
  return static_cast<int>(((days % 7) + 7) % 7) + 1;
}

TDateTime DateOf(TDateTime value) { return std::trunc(value); }

bool SameCalendarDay(TDateTime a, TDateTime b) {
  const auto pa = DecodeDateTime(a), pb = DecodeDateTime(b);
  return pa.Year == pb.Year && pa.Month == pb.Month && pa.Day == pb.Day;
}

TDateTime SystemNow() {
  const auto t = platform::LocalNow();
  auto value = TryEncodeDateTime({t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.MSec});
  // If the platform reports parts that do not encode, 0 (1899-12-30 midnight) is returned instead
  // of throwing.
  return value ? *value : 0;
}

TDateTime Now() {
  if (gClockOverridden.load(std::memory_order_acquire)) {
    std::shared_ptr<TClock> clock;
    {
      // The shared_ptr is copied under the lock and called after it is released, so a slow clock
      // never holds the mutex and a concurrent SetClock cannot destroy the function while it runs.
      std::lock_guard lock(gClockMutex);
      clock = gClock;
    }
    // An override holding an empty function falls through to the wall clock.
    if (clock && *clock) return (*clock)();
  }
  return SystemNow();
}

TDateTime Today() { return DateOf(Now()); }

void SetClock(TClock clock) {
  std::lock_guard lock(gClockMutex);
  gClock = std::make_shared<TClock>(std::move(clock));
  gClockOverridden.store(true, std::memory_order_release);
}

void ResetClock() {
  std::lock_guard lock(gClockMutex);
  // The flag is cleared before the pointer is dropped; a reader that already saw true then finds
  // an empty pointer and falls back to SystemNow.
  gClockOverridden.store(false, std::memory_order_release);
  gClock.reset();
}

std::string FormatDateTime(const std::string& pattern, TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  // Any AM/PM token switches the hours to the 12-hour clock, wherever it stands.
  bool twelveHour = false;
  // This first pass is needed because "hh" may come before the AM/PM token it depends on.
  for (size_t i = 0; i < pattern.size(); ++i)
    if (StartsWithNoCase(pattern, i, "am/pm") || StartsWithNoCase(pattern, i, "a/p") ||
        StartsWithNoCase(pattern, i, "ampm"))
      twelveHour = true;

  std::string out;
  out.reserve(pattern.size() + 8);
  bool lastWasHour = false;
  size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto runLength = [&](char ch) {
      size_t n = 0;
      while (i + n < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[i + n])) == ch) ++n;
      return n;
    };
    if (c == '"' || c == '\'') {
      const size_t end = pattern.find(c, i + 1);
      // An unclosed quote copies the rest of the pattern literally.
      out.append(pattern, i + 1, (end == std::string::npos ? pattern.size() : end) - i - 1);
      i = end == std::string::npos ? pattern.size() : end + 1;
      continue;
    }
    if (StartsWithNoCase(pattern, i, "am/pm")) {
      // Written in the letter case of the pattern's own "am" or "pm".
      const size_t from = p.Hour < 12 ? i : i + 3;
      out += pattern.substr(from, 2);
      i += 5;
      continue;
    }
    if (StartsWithNoCase(pattern, i, "a/p")) {
      out += p.Hour < 12 ? (std::isupper(static_cast<unsigned char>(c)) ? "A" : "a")
                         : (std::isupper(static_cast<unsigned char>(c)) ? "P" : "p");
      i += 3;
      continue;
    }
    if (StartsWithNoCase(pattern, i, "ampm")) {
      out += p.Hour < 12 ? "AM" : "PM";  // the locale's designators
      i += 4;
      continue;
    }
    switch (lc) {
      case 'y': {
        const size_t n = runLength('y');
        // Runs of one or two give the year modulo 100 (2005 prints "05"); three or more give four
        // digits.
        if (n <= 2) AppendNumber(out, p.Year % 100, 2); else AppendNumber(out, p.Year, 4);
        i += n;
        lastWasHour = false;
        continue;
      }
      case 'm': {
        const size_t n = runLength('m');
        // lastWasHour survives literals such as ':' or ' ', which never reset it, so "hh:mm"
        // prints minutes; a run of three or more after an hour still prints a month name.
        if (lastWasHour && n <= 2) {
          AppendNumber(out, p.Minute, n == 2 ? 2 : 1);
        } else if (n == 1 || n == 2) {
          // "m" prints the month unpadded, "mm" padded to two digits.
          AppendNumber(out, p.Month, static_cast<int>(n));
        } else if (n == 3) {
          out += ShortMonthNames[p.Month - 1];
        } else {
          out += LongMonthNames[p.Month - 1];
        }
        i += n;
        lastWasHour = false;
        continue;
      }
      case 'd': {
        const size_t n = runLength('d');
        if (n <= 2) AppendNumber(out, p.Day, static_cast<int>(n));
        else if (n == 3) out += ShortDayNames[DayOfWeek(value) - 1];
        else out += LongDayNames[DayOfWeek(value) - 1];
        i += n;
        lastWasHour = false;
        continue;
      }
      case 'h': {
        const size_t n = runLength('h');
        int hour = p.Hour;
        // 0 and 12 both print as 12, so 13:05 under "h:mm am/pm" prints "1:05 pm".
        if (twelveHour) hour = hour % 12 == 0 ? 12 : hour % 12;
        AppendNumber(out, hour, n >= 2 ? 2 : 1);
        i += n;
        lastWasHour = true;
        continue;
      }
      case 'n': {
        const size_t n = runLength('n');
        AppendNumber(out, p.Minute, n >= 2 ? 2 : 1);
        i += n;
        lastWasHour = false;
        continue;
      }
      case 's': {
        const size_t n = runLength('s');
        AppendNumber(out, p.Second, n >= 2 ? 2 : 1);
        i += n;
        lastWasHour = false;
        continue;
      }
      case 'z': {
        const size_t n = runLength('z');
        // "zzz" pads to three digits; "z" and "zz" print the number unpadded, so 45 ms is "45"
        // under both.
        AppendNumber(out, p.MSec, n >= 3 ? 3 : 1);
        i += n;
        lastWasHour = false;
        continue;
      }
      case '/':
        out += '/';  // the date separator
        break;
      case ':':
        out += ':';  // the time separator
        break;
      default:
        out += c;
        break;
    }
    ++i;
  }
  return out;
}

namespace {

// Reads an unsigned decimal of 1..maxDigits digits at pos.
bool ReadNumber(const std::string& s, size_t& pos, int maxDigits, int& value) {
  size_t start = pos;
  value = 0;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) &&
         pos - start < static_cast<size_t>(maxDigits)) {
    value = value * 10 + (s[pos] - '0');
    ++pos;
  }
  // False when no digit is at pos; value is then 0.
  return pos > start;
}

void SkipBlanks(const std::string& s, size_t& pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
}

// "h[:n[:s[.z]]]" starting at pos.
bool ReadClock(const std::string& s, size_t& pos, TDateTimeParts& p) {
  if (!ReadNumber(s, pos, 2, p.Hour)) return false;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!ReadNumber(s, pos, 2, p.Minute)) return false;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!ReadNumber(s, pos, 2, p.Second)) return false;
      if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const size_t start = pos;
        if (!ReadNumber(s, pos, 3, p.MSec)) return false;
        // The fraction is scaled by the digits actually read: ".5" is 500, ".05" is 50, ".123" is
        // 123.
        for (size_t k = pos - start; k < 3; ++k) p.MSec *= 10;  // ".5" is 500 ms
      }
    }
  }
  // A bare hour is a complete clock, so "7" reads as 07:00.
  return true;
}

}  // namespace

std::optional<TDateTime> ParseIsoDateTime(const std::string& text) {
  TDateTimeParts p;
  size_t pos = 0;
  SkipBlanks(text, pos);
  // Only '-' separates the date parts; a "T" between date and time fails at ReadClock, which needs
  // a digit.
  if (!ReadNumber(text, pos, 4, p.Year) || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  if (!ReadNumber(text, pos, 2, p.Month) || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  if (!ReadNumber(text, pos, 2, p.Day)) return std::nullopt;
  p.Hour = p.Minute = p.Second = p.MSec = 0;
  SkipBlanks(text, pos);
  // A date alone is accepted with midnight as its time.
  if (pos < text.size() && !ReadClock(text, pos, p)) return std::nullopt;
  SkipBlanks(text, pos);
  if (pos != text.size()) return std::nullopt;
  // Out-of-range parts such as month 13 or hour 25 are rejected here, not while reading.
  return TryEncodeDateTime(p);
}

std::optional<TDateTime> ParseTimeOfDay(const std::string& text) {
  TDateTimeParts p;
  p.Hour = p.Minute = p.Second = p.MSec = 0;
  size_t pos = 0;
  SkipBlanks(text, pos);
  if (!ReadClock(text, pos, p)) return std::nullopt;
  SkipBlanks(text, pos);
  if (pos < text.size()) {
    const std::string rest = text.substr(pos);
    size_t end = rest.find_last_not_of(" \t");
    // SkipBlanks has already moved past leading blanks, so rest starts with a non-blank and end is
    // never npos.
    const std::string designator = rest.substr(0, end + 1);
    const bool am = designator.size() == 2 && StartsWithNoCase(designator, 0, "am");
    const bool pm = designator.size() == 2 && StartsWithNoCase(designator, 0, "pm");
    if (!am && !pm) return std::nullopt;
    // On the 12-hour clock an hour written 0 reads as 12 (00:30 AM is half past midnight).
    if (p.Hour > 12) return std::nullopt;
    // Examples: "12:15 am" becomes 00:15, "7:30 PM" becomes 19:30, "12:00 pm" stays 12:00 and
    // "13:00 pm" is refused.
    if (am && p.Hour == 12) p.Hour = 0;
    if (pm && p.Hour < 12) p.Hour += 12;
  }
  // Milliseconds need no check: ReadClock reads at most three digits.
  if (p.Hour > 23 || p.Minute > 59 || p.Second > 59) return std::nullopt;
  return (p.Hour * 3600000.0 + p.Minute * 60000.0 + p.Second * 1000.0 + p.MSec) / MSecsPerDay;
}

}  // namespace tavrio
