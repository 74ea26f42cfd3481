/*
 * Finds the common data folder, the temporary folder and the running executable, preferring
 * environment variables over fixed defaults.
 */
#include "platform/folders.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tavrio::platform {

std::string CommonAppDataFolderRaw() {
  const char* v = std::getenv("PROGRAMDATA");
  if (v && *v) return v;
  return "/var/lib";
}

std::string TempFolder() {
  const char* v = std::getenv("TMPDIR");
  std::string dir = (v && *v) ? v : "/tmp";
  // Keep a lone "/" intact: stripping it would turn the root into the current folder.
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string ProgramPath() {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink does not report truncation; a result filling the buffer may be cut, so the buffer
    // doubles, giving up at 1 MiB.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    if (buf.size() >= (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace tavrio::platform
