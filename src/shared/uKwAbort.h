// A stop request that long waits on the network watch. The work of a thread (the service
// engine's run, say) names the flag that says "stop" for as long as a TAbortScope lives;
// HTTP, FTP and SFTP transfers made on that thread check it at least once a second and
// give up with EOperationAborted once it is set, so a stop is never stuck behind a slow peer.
#pragma once
#include <atomic>

#include "shared/uKwExceptions.h"

namespace tavrio {

TAVRIO_DECLARE_EXCEPTION(EOperationAborted, Exception);

class TAbortScope {
 public:
  explicit TAbortScope(const std::atomic<bool>& AFlag);
  ~TAbortScope();  // the flag named before comes back
  TAbortScope(const TAbortScope&) = delete;
  TAbortScope& operator=(const TAbortScope&) = delete;

 private:
  const std::atomic<bool>* FPrevious;
};

// The flag of the current thread's work is set (false when none is named).
bool AbortRequested();
// Raises EOperationAborted saying what was stopped when AbortRequested().
void CheckAbort(const char* AWhat);

}  // namespace tavrio
