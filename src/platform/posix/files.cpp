#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/detail/days.h"
#include "localtime.h"

namespace tavrio::platform {

namespace {
std::string ErrText(int err) { return std::strerror(err); }

// Run as root (an administrator's configurator), a replacement keeps the owner of the file
// it replaces, or a new file takes its folder's: the service account must still be able
// to read and rewrite its own settings afterwards.
std::string KeepOwnerWhenRoot(const std::string& source, const std::string& target) {
  if (::geteuid() != 0) return {};
  struct stat st{};
  if (::lstat(target.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
    const size_t cut = target.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : target.substr(0, cut);
    if (::stat(folder.c_str(), &st) != 0) return {};
  }
  if (::chown(source.c_str(), st.st_uid, st.st_gid) != 0) return "cannot give it to its owner: " + ErrText(errno);
  return {};
}

}  // namespace

std::string ReplaceFileAtomically(const std::string& source, const std::string& target) {
  if (std::string err = KeepOwnerWhenRoot(source, target); !err.empty()) return err;
  if (::rename(source.c_str(), target.c_str()) != 0) return ErrText(errno);
  return {};
}

std::string RestrictToOwner(const std::string& path) {
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) return ErrText(errno);
  return {};
}

double FileLastWriteLocal(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  tm t{};
  if (!posix::LocalTimeOf(st.st_mtim.tv_sec, t)) return 0;
  return detail::EncodeDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                                std::min(t.tm_sec, 59),
                                static_cast<int>(st.st_mtim.tv_nsec / 1000000));
}

bool SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace tavrio::platform
