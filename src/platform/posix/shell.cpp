#include "platform/shell.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace tavrio::platform {

namespace {

// AName's file along PATH, or empty when no executable file of that name is found.
std::string FindOnPath(const std::string& AName) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t b = 0; b <= dirs.size();) {
    size_t e = dirs.find(':', b);
    if (e == std::string::npos) e = dirs.size();
    const std::string file = (e > b ? dirs.substr(b, e - b) : std::string(".")) + "/" + AName;
    if (::access(file.c_str(), X_OK) == 0) return file;
    b = e + 1;
  }
  return {};
}

}  // namespace

std::string OpenFolder(const std::string& AFolder) {
  if (AFolder.empty()) return "no folder given";
  std::string prog = FindOnPath("xdg-open");
  if (prog.empty()) return std::string("cannot start xdg-open: ") + std::strerror(ENOENT);
  std::string arg = AFolder;
  std::vector<char*> argv = {prog.data(), arg.data(), nullptr};
  const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // A go-between starts the opener and ends at once: the opener is left to init, and this
  // thread waits for the go-between only (no reaper, no zombie, no wait on the desktop).
  const pid_t pid = ::fork();
  if (pid == 0) {
    const pid_t opener = ::fork();
    if (opener == 0) {
      if (devnull >= 0) ::dup2(devnull, 0);
      ::execve(argv[0], argv.data(), environ);
      ::_exit(127);
    }
    ::_exit(opener < 0 ? 1 : 0);
  }
  const int forkErr = errno;
  if (devnull >= 0) ::close(devnull);
  if (pid < 0) return std::string("cannot start xdg-open: ") + std::strerror(forkErr);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "cannot start xdg-open: no process could be created";
  return {};
}

}  // namespace tavrio::platform
