/*
 * Keeps, for each thread, a pointer to the stop flag in force; scopes nest, each saving the
 * pointer it replaced and putting it back when it ends.
 */
#include "shared/uKwAbort.h"

#include <string>

namespace tavrio {

namespace {
thread_local const std::atomic<bool>* GAbortFlag = nullptr;
}  // namespace

TAbortScope::TAbortScope(const std::atomic<bool>& AFlag) : FPrevious(GAbortFlag) { GAbortFlag = &AFlag; }

TAbortScope::~TAbortScope() { GAbortFlag = FPrevious; }

// With no flag named the relaxed load is skipped and the answer is false.
bool AbortRequested() { return GAbortFlag && GAbortFlag->load(std::memory_order_relaxed); }

void CheckAbort(const char* AWhat) {
  if (AbortRequested()) throw EOperationAborted(std::string(AWhat) + " was abandoned: a stop was requested");
}

}  // namespace tavrio
