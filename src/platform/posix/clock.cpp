/*
 * Reads the wall clock, the local zone's offset and the system uptime, converting moments through
 * posix::LocalTimeOf so zone changes are seen at every call. Uptime is the first number of
 * /proc/uptime, or -1 when unreadable.
 */
#include "platform/clock.h"

#include <time.h>

#include <fstream>

#include "localtime.h"

namespace tavrio::platform {

LocalTimeParts LocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  posix::LocalTimeOf(ts.tv_sec, t);
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
          static_cast<int>(ts.tv_nsec / 1000000)};
}

// Sign as on Windows, minutes added to local time to reach UTC: at UTC+2, tm_gmtoff is 7200,
// giving -120.
int32_t TimeZoneBiasMinutes() {
  tm t{};
  if (!posix::LocalTimeOf(time(nullptr), t)) return 0;
  // tm_gmtoff is seconds east of UTC with daylight saving already applied.
  return static_cast<int32_t>(-(t.tm_gmtoff / 60));
}

double UptimeSeconds() {
  std::ifstream in("/proc/uptime");
  double up = -1;
  if (!(in >> up) || up < 0) return -1;
  return up;
}

}  // namespace tavrio::platform
