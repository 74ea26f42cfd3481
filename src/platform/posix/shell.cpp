#include "platform/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace tavrio::platform {

std::string OpenFolder(const std::string& AFolder) {
  if (AFolder.empty()) return "no folder given";
  std::string prog = "xdg-open";
  std::string arg = AFolder;
  std::vector<char*> argv = {prog.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::string("cannot start xdg-open: ") + std::strerror(rc);
  // Reap it in the background so it does not linger as a zombie.
  std::thread([pid] {
    int st = 0;
    ::waitpid(pid, &st, 0);
  }).detach();
  return {};
}

}  // namespace tavrio::platform
