/*
 * Answers clock questions from Windows calls with no state between calls: local wall time split
 * into parts, the zone's current bias in minutes and seconds since boot.
 */
#include "platform/clock.h"

#include "wide.h"

namespace tavrio::platform {

LocalTimeParts LocalNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

int32_t TimeZoneBiasMinutes() {
  TIME_ZONE_INFORMATION tz;
  // Bias is UTC minus local time, so a zone at UTC+1 in daylight time gives -60 + -60 = -120; an
  // invalid answer gives 0.
  switch (GetTimeZoneInformation(&tz)) {
    case TIME_ZONE_ID_STANDARD:
      return tz.Bias + tz.StandardBias;
    case TIME_ZONE_ID_DAYLIGHT:
      return tz.Bias + tz.DaylightBias;
    case TIME_ZONE_ID_UNKNOWN:
      return tz.Bias;
    default:  // TIME_ZONE_ID_INVALID
      return 0;
  }
}

double UptimeSeconds() { return static_cast<double>(GetTickCount64()) / 1000.0; }

}  // namespace tavrio::platform
