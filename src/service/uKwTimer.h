// A timer in the manner of a form's timer, on an asio::io_context: while Enabled it calls
// OnTimer every Interval milliseconds on the context's thread. Changing the interval of
// an enabled timer restarts the count; an interval of 0 never fires. Disabling drops a
// tick that is already due but not yet dispatched.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include <asio.hpp>

namespace tavrio {

class TTimer {
 public:
  explicit TTimer(asio::io_context& AIO, uint32_t AInterval = 1000);
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue);
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t AValue);

  std::function<void()> OnTimer;

 private:
  void Arm();
  asio::steady_timer FTimer;
  bool FEnabled = false;
  uint32_t FInterval;
  uint64_t FGeneration = 0;  // a tick of an older arming is ignored
  // Cleared by the destructor: a tick already queued must not touch a freed timer.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

}  // namespace tavrio
