// Lines typed on standard input (console mode's commands), read on a thread of its own.
#pragma once
#include <functional>
#include <memory>
#include <string>

namespace tavrio::platform {

// Hands each line of standard input (without its line end) to AOnLine, on the reader's
// thread, until the input ends or the reader is destroyed. The destructor ends a read in
// progress and joins the thread: it never waits for the user to type.
class ConsoleLineReader {
 public:
  explicit ConsoleLineReader(std::function<void(const std::string&)> AOnLine);
  ~ConsoleLineReader();
  ConsoleLineReader(const ConsoleLineReader&) = delete;
  ConsoleLineReader& operator=(const ConsoleLineReader&) = delete;

  struct State;

 private:
  std::unique_ptr<State> F;
};

}  // namespace tavrio::platform
