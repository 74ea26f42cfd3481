// Calendar arithmetic shared by the POSIX and Windows seams: a date-time as days since
// 30 Dec 1899 (the fraction being the time of day). Kept here so the platform layer does
// not depend on the shared library above it.
#pragma once
#include <cstdint>
#include <cstdio>

namespace tavrio::platform::detail {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian), negative before.
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// 1899-12-30 is 25569 days before 1970-01-01.
inline constexpr int64_t kUnixEpochInDays = 25569;
static_assert(DaysFromCivil(1899, 12, 30) == -kUnixEpochInDays);

constexpr bool ValidDate(int y, int m, int d) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + ((m == 2 && leap) ? 1 : 0);
}

// The date-time of the given local parts; 0 when the date is not a real one.
constexpr double EncodeDateTime(int y, int m, int d, int h, int n, int s, int ms) {
  if (!ValidDate(y, m, d)) return 0;
  const double days = static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(m),
                                                        static_cast<unsigned>(d)) +
                                          kUnixEpochInDays);
  return days + (((h * 60.0 + n) * 60.0 + s) * 1000.0 + ms) / 86400000.0;
}

// "mm/dd/yyyy" as BIOS tables store their date; 0 when the text is not such a date.
inline double ParseMonthDayYear(const char* text) {
  int m = 0, d = 0, y = 0;
  char tail = 0;
  if (std::sscanf(text, "%2d/%2d/%4d%c", &m, &d, &y, &tail) != 3) return 0;
  return EncodeDateTime(y, m, d, 0, 0, 0, 0);
}

}  // namespace tavrio::platform::detail
