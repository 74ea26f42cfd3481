/*
 * Names any exception for a log line, asking the system's own classes first.
 */
#include "uKwExceptions.h"

#include <new>

namespace tavrio {

std::string ExceptionClassName(const std::exception& e) {
  if (auto* ours = dynamic_cast<const Exception*>(&e)) return ours->ClassName();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "EOutOfMemory";
  return "Exception";
}

}  // namespace tavrio
