// The service's one way to pause: every deliberate wait of the engine and the host
// (start-up pauses, the configuration wait, the restart wait, the flag polls) goes
// through SleepMs, so tests can make those waits short.
#pragma once
#include <cstdint>

namespace tavrio {

using TSleepProc = void (*)(int64_t AMilliseconds);
void RealSleepMs(int64_t AMilliseconds);
extern TSleepProc SleepMs;  // RealSleepMs unless a test replaces it

}  // namespace tavrio
