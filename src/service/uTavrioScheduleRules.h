// The scheduling rules without the engine: from the settings and "now", when the next run
// starts and why (immediate run, interval with the sleep period, configured times of the
// week). The engine's SetTimerInterval applies the result to its process timer.
#pragma once
#include <cstdint>

#include "shared/uKwDateTime.h"
#include "shared/uTavrioPrismConnectorCommon.h"

namespace tavrio {

// The result of one scheduling, computed from the settings and "now".
struct TScheduleResult {
  uint32_t Interval = 0;     // milliseconds until the next run
  TDateTime NextRun = 0;
  bool ImmediateRun = false;
  bool InvalidType = false;        // scanscheduling was neither 0 nor 1 (scheduled by interval)
  bool IntervalDefaulted = false;  // scaninterval below one minute: the 10-minute default used
  bool AfterSleepPeriod = false;   // the next run was moved to the end of the sleep period
  bool NoTimesConfigured = false;  // configured times, none set: 24 hours
  TDateTime Target = 0;            // configured times: the day count plus time of the slot found
};

// MinScanInterval (the smallest interval taken as configured) is the settings' own.
inline constexpr int32_t DefaultScanInterval = 600000;

// The scheduling rules without side effects (except consuming AOracleDelay in interval
// mode, and the scheduling lines of the log).
TScheduleResult ComputeSchedule(const TTavrioSettings& S, TDateTime ANow, int32_t& AOracleDelay);

}  // namespace tavrio
