#include "service/uTavrioScheduleRules.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"

namespace tavrio {

namespace {

constexpr double MSecsPerDay = 86400000.0;

std::string IntText(int64_t v) { return std::to_string(v); }

// Whole seconds of a time of day, read to the millisecond first so that 10:00 stored as
// 0.41666.. is 36000 and not 35999.
int64_t WholeSeconds(TDateTime ATime) {
  const double ms = std::round(ATime * MSecsPerDay);
  return static_cast<int64_t>(std::floor(ms / 1000.0));
}

uint32_t MillisecondsBetween(TDateTime AFrom, TDateTime ATo) {
  const double ms = std::round((ATo - AFrom) * MSecsPerDay);
  if (ms < 1) return 1;
  if (ms > 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(ms);
}

}  // namespace

TScheduleResult ComputeSchedule(const TTavrioSettings& S, TDateTime ANow, int32_t& AOracleDelay) {
  const char* area = "Connector.SetTimerInterval";
  TScheduleResult r;
  LogMsg(2, "Calculating next start time", LOG_INFO, area);
  if (S.runimmediate) {
    LogMsg(1, "Run Immediate detected; setting run time to Now", LOG_INFO, area);
    r.ImmediateRun = true;
    r.NextRun = ANow;
    r.Interval = 1000;
    return r;
  }
  bool byInterval = true;
  if (S.scanscheduling == 1) {
    byInterval = false;
    LogMsg(1, "Scheduling by configured times", LOG_INFO, area);
  } else if (S.scanscheduling != 0) {
    r.InvalidType = true;
    LogMsg(1, "Schedule type is invalid!  Switching to schedule by interval...", LOG_INFO, area);
  }

  if (byInterval) {
    LogMsg(1, "Scheduling by interval", LOG_INFO, area);
    int32_t scan = S.scaninterval;
    if (scan < MinScanInterval) {
      scan = DefaultScanInterval;
      r.IntervalDefaulted = true;
    }
    r.Interval = static_cast<uint32_t>(scan);
    if (AOracleDelay > 0)
      LogMsg(1, "Factoring in Oracle delay of " + IntText(AOracleDelay / 1000) + " seconds", LOG_INFO, area);
    // The start-up delay is read here as milliseconds and consumed by the first scheduling.
    int64_t d = AOracleDelay;
    AOracleDelay = 0;
    if (d < scan) d = scan;
    r.NextRun = ANow + static_cast<double>(d) / MSecsPerDay;
    const TDateTime f = TimeOfDay(r.NextRun);
    // A period that would cross midnight (begin not before end) never applies.
    if (f > S.sleepbegin && f < S.sleepend) {
      r.NextRun = DateOf(r.NextRun) + S.sleepend;
      r.Interval = MillisecondsBetween(ANow, r.NextRun);
      r.AfterSleepPeriod = true;
      LogMsg(1,
             "Next run will be after the configured sleep period, starting at " +
                 FormatDateTime("mm/dd/yyyy hh:nn:ss", r.NextRun),
             LOG_INFO, area);
    }
    return r;
  }

  // Configured times: the first slot (in slot order) later than "from" on the day
  // examined, from today through the same weekday of next week.
  const int today = DayOfWeek(ANow);
  const TDateTime thistime = TimeOfDay(ANow);
  int day = today;
  int dayNumber = today;
  TDateTime from = thistime;
  TDateTime target = 0;
  auto search = [&]() -> bool {
    const int64_t fromSecs = WholeSeconds(from);
    for (int slot = 0; slot < 6; ++slot) {
      const double t = S.ScheduleTimes[day - 1][slot];
      if (t < 0) continue;
      if (WholeSeconds(t) > fromSecs) {
        target = dayNumber + t;
        return true;
      }
    }
    return false;
  };
  bool found = search();
  if (!found) {
    ++day;
    ++dayNumber;
    from = 0;
    while (day <= 7 && !found) {
      found = search();
      if (!found) {
        ++day;
        ++dayNumber;
      }
    }
  }
  if (!found) {
    day = 1;
    while (day <= today + 1 && day <= 7 && !found) {
      found = search();
      if (!found) {
        ++day;
        ++dayNumber;
      }
    }
  }
  if (!found) {
    LogMsg(9, "No times configured, setting next batch in 24 hours", LOG_INFO, area);
    r.NoTimesConfigured = true;
    r.Interval = 86400000u;
    r.NextRun = ANow + 1.0;
    return r;
  }
  r.Target = target;
  char buf[160];
  std::snprintf(buf, sizeof buf, "Calculating next interval: target=[%5.4f] thisday=[%d] thistime=[%5.4f]", target,
                today, thistime);
  LogMsg(9, buf, LOG_INFO, area);
  // To the nearest millisecond: truncating day fractions would lose one now and then.
  const double ms = std::round((target - today - thistime) * MSecsPerDay);
  r.Interval = ms < 1 ? 1u : (ms > 4294967295.0 ? 4294967295u : static_cast<uint32_t>(ms));
  r.NextRun = DateOf(ANow) + (target - today);
  return r;
}

}  // namespace tavrio
