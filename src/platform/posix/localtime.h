// Local time of a moment, with zone changes (TZ) seen at every call. glibc's tzset and
// localtime_r share zone state; one lock here keeps our threads from racing on it.
#pragma once
#include <time.h>

#include <mutex>

namespace tavrio::platform::posix {

inline bool LocalTimeOf(time_t moment, tm& out) {
  static std::mutex zoneMutex;
  std::lock_guard lock(zoneMutex);
  tzset();
  return localtime_r(&moment, &out) != nullptr;
}

}  // namespace tavrio::platform::posix
