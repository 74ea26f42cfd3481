// The system's wall clock and time zone.
#pragma once
#include <cstdint>

namespace tavrio::platform {

struct LocalTimeParts {
  int Year, Month, Day, Hour, Minute, Second, MSec;
};

// Current local time, millisecond resolution.
LocalTimeParts LocalNow();
// Minutes to add to local time to get UTC, including the daylight or standard bias in
// force now; 0 when the zone cannot be read.
int32_t TimeZoneBiasMinutes();
// Seconds since the machine booted; -1 when unknown.
double UptimeSeconds();

}  // namespace tavrio::platform
