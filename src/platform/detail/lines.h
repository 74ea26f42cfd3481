// Splitting console input into lines, shared by the POSIX and Windows console readers.
#pragma once
#include <string>

namespace tavrio::platform::detail {

// Hands every complete line in APending to AOnLine (without its "\n" or "\r\n") and keeps
// the unfinished rest in APending for the next read.
template <typename F>
void TakeCompleteLines(std::string& APending, F&& AOnLine) {
  for (size_t nl; (nl = APending.find('\n')) != std::string::npos;) {
    std::string line = APending.substr(0, nl);
    APending.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    AOnLine(line);
  }
}

}  // namespace tavrio::platform::detail
