#include "platform/console_input.h"

#include <atomic>

#include "platform/detail/lines.h"
#include "wide.h"

namespace tavrio::platform {

// A synchronous read of standard input cannot be waited on with a time limit (a console
// read lasts until Enter), so the destructor cancels it with CancelSynchronousIo, which
// needs the thread's own handle: the reader is a thread of the system's making.
struct ConsoleLineReader::State {
  std::function<void(const std::string&)> OnLine;
  std::atomic<bool> Quit{false};
  HANDLE Thread = nullptr;

  static DWORD WINAPI Start(LPVOID AState) {
    static_cast<State*>(AState)->Run();
    return 0;
  }

  void Run() {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return;
    std::string pending;
    char buf[256];
    while (!Quit.load()) {
      DWORD n = 0;
      if (!ReadFile(in, buf, sizeof buf, &n, nullptr) || n == 0) return;  // cancelled or end of input
      if (Quit.load()) return;
      pending.append(buf, n);
      detail::TakeCompleteLines(pending, OnLine);
    }
  }
};

ConsoleLineReader::ConsoleLineReader(std::function<void(const std::string&)> AOnLine)
    : F(std::make_unique<State>()) {
  F->OnLine = std::move(AOnLine);
  F->Thread = CreateThread(nullptr, 0, &State::Start, F.get(), 0, nullptr);
}

ConsoleLineReader::~ConsoleLineReader() {
  if (!F->Thread) return;
  F->Quit.store(true);
  // The thread may be just about to read: cancel until it has gone.
  while (WaitForSingleObject(F->Thread, 50) == WAIT_TIMEOUT) CancelSynchronousIo(F->Thread);
  CloseHandle(F->Thread);
}

}  // namespace tavrio::platform
