/*
 * Reads standard input on a background thread and hands each complete line to the callback. The
 * thread polls stdin together with the read end of the Quit pipe, so the destructor can wake it
 * with one byte and join it. Bytes of an unfinished line stay in a buffer until their line end
 * arrives.
 */
#include "platform/console_input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/detail/lines.h"

namespace tavrio::platform {

struct ConsoleLineReader::State {
  std::function<void(const std::string&)> OnLine;
  int Quit[2] = {-1, -1};  // written by the destructor: ends the wait for input
  std::thread Reader;

  void Run() {
    std::string pending;
    char buf[256];
    for (;;) {
      pollfd fds[2] = {{0, POLLIN, 0}, {Quit[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Quit is checked first, so a shutdown wins even when input is also ready.
      if (fds[1].revents) return;
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // end of input
      pending.append(buf, static_cast<size_t>(n));
      detail::TakeCompleteLines(pending, OnLine);
    }
  }
};

ConsoleLineReader::ConsoleLineReader(std::function<void(const std::string&)> AOnLine)
    : F(std::make_unique<State>()) {
  F->OnLine = std::move(AOnLine);
  // Without the pipe no thread starts, and the destructor skips the join since Reader is not
  // joinable.
  if (::pipe2(F->Quit, O_CLOEXEC) != 0) return;  // no reader: the commands are not read
  F->Reader = std::thread([s = F.get()] { s->Run(); });
}

ConsoleLineReader::~ConsoleLineReader() {
  if (F->Reader.joinable()) {
    const char b = 0;
    (void)!::write(F->Quit[1], &b, 1);
    F->Reader.join();
  }
  for (int fd : F->Quit)
    if (fd >= 0) ::close(fd);
}

}  // namespace tavrio::platform
