#include "service/uKwTimer.h"

#include <chrono>
#include <thread>

#include "service/uKwSleep.h"

namespace tavrio {

void RealSleepMs(int64_t AMilliseconds) {
  if (AMilliseconds <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
}
TSleepProc SleepMs = RealSleepMs;

TTimer::TTimer(asio::io_context& AIO, uint32_t AInterval) : FTimer(AIO), FInterval(AInterval) {}

TTimer::~TTimer() {
  *FAlive = false;
  ++FGeneration;
  FTimer.cancel();
}

void TTimer::SetEnabled(bool AValue) {
  if (AValue == FEnabled) return;
  FEnabled = AValue;
  Arm();
}

void TTimer::SetInterval(uint32_t AValue) {
  if (AValue == FInterval) return;
  FInterval = AValue;
  if (FEnabled) Arm();
}

void TTimer::Arm() {
  const uint64_t gen = ++FGeneration;
  FTimer.cancel();
  if (!FEnabled || FInterval == 0) return;
  FTimer.expires_after(std::chrono::milliseconds(FInterval));
  FTimer.async_wait([this, gen, alive = FAlive](const asio::error_code& ec) {
    if (ec || !*alive || gen != FGeneration || !FEnabled) return;
    // Periodic: the next tick is counted from now, before the handler runs (a handler
    // that turns the timer off or changes its interval re-arms it itself).
    Arm();
    if (OnTimer) OnTimer();
  });
}

}  // namespace tavrio
