/*
 * Implements the file operations on POSIX calls. CreateNewFile and the lock open with O_NOFOLLOW,
 * and creation uses O_EXCL, so an existing name or link is not written through. Run as root,
 * KeepOwnerWhenRoot gives a created or replacing file the owner of the file or folder it stands
 * for. ExclusiveFileLock keeps the locked descriptor in FHandle until Release. The durable writers
 * share WriteAndSync, which writes everything, fsyncs and closes, reporting the first error.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/detail/days.h"
#include "localtime.h"

namespace tavrio::platform {

namespace {
std::string ErrText(int err) { return std::strerror(err); }

std::string FolderOf(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  // "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".".
  return cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
}

// Run as root (an administrator's configurator), a file this program makes for the service
// account (a settings file, its lock) must stay that account's: 'path' takes the owner of
// 'model', or of model's folder when model does not exist (or is a link).
std::string KeepOwnerWhenRoot(const std::string& path, const std::string& model) {
  // Only root can give a file away; for anyone else this is a no-op.
  if (::geteuid() != 0) return {};
  struct stat st{};
  // A missing model or a link falls back to the owner of the folder it is in.
  if (::lstat(model.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
    if (::stat(FolderOf(model).c_str(), &st) != 0) return {};
  }
  if (::chown(path.c_str(), st.st_uid, st.st_gid) != 0) return "cannot give it to its owner: " + ErrText(errno);
  return {};
}

}  // namespace

std::string ReplaceFileAtomically(const std::string& source, const std::string& target) {
  // The owner is taken from the target before rename makes source replace it.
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
  // A leap second (tm_sec 60) is clamped to 59 so the encoder gets a valid time.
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

std::string CreateNewFile(const std::string& path, const std::string& content) {
  // Mode 0600 applies at creation, so the file is never readable by others, even briefly.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return ErrText(errno);
  size_t done = 0;
  int err = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes counts as EIO so the loop cannot spin forever.
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // A close error still fails the call, since written data may be lost.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) return {};
  ::unlink(path.c_str());
  return ErrText(err);
}

std::string ExclusiveFileLock::Acquire(const std::string& ALockPath, int ATimeoutMs) {
  Release();
  // Opening before creating lets an existing lock file be reused without O_EXCL failing.
  int fd = ::open(ALockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(ALockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Made by root (an administrator's configurator), the lock file must still open for
    // the service account that owns the folder.
    if (fd >= 0) KeepOwnerWhenRoot(ALockPath, FolderOf(ALockPath) + "/");
    else if (errno == EEXIST) fd = ::open(ALockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) return "cannot open the lock file " + ALockPath + ": " + ErrText(errno);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    // Non-blocking tries every 10 ms make the timeout work; a timeout of 0 gives exactly one try.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      FHandle = fd;
      return {};
    }
    const int err = errno;
    // EINTR is retried like contention; any other error ends the attempt at once.
    if (err != EWOULDBLOCK && err != EINTR) {
      ::close(fd);
      return "cannot lock " + ALockPath + ": " + ErrText(err);
    }
    if (std::chrono::steady_clock::now() >= until) {
      ::close(fd);
      return "another program has held the lock on " + ALockPath + " for more than " + std::to_string(ATimeoutMs) +
             " ms";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ExclusiveFileLock::Release() noexcept {
  if (FHandle == -1) return;
  // FHandle is cleared first, so a second Release, such as the destructor's, does nothing.
  const int fd = static_cast<int>(FHandle);
  FHandle = -1;
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace tavrio::platform

namespace tavrio::platform {

namespace {

std::string WriteAllTo(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrText(errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

std::string WriteAndSync(const std::string& path, const std::string& bytes, int flags) {
  // Mode 0644 applies only when the file is created; an existing file keeps its mode.
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return ErrText(errno);
  std::string err = WriteAllTo(fd, bytes);
  // fsync before close, so success means the bytes reached stable storage.
  if (err.empty() && ::fsync(fd) != 0) err = ErrText(errno);
  if (::close(fd) != 0 && err.empty()) err = ErrText(errno);
  return err;
}

}  // namespace

std::string AppendDurably(const std::string& path, const std::string& bytes) {
  return WriteAndSync(path, bytes, O_APPEND);
}

std::string WriteDurably(const std::string& path, const std::string& bytes) {
  return WriteAndSync(path, bytes, O_TRUNC);
}

FileReadResult ReadFileShared(const std::string& path, std::string& AContents, std::string& AError) {
  AContents.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    AError = ErrText(errno);
    return errno == ENOENT ? FileReadResult::Missing : FileReadResult::Failed;
  }
  struct stat st{};
  // The size is only a hint: the file may grow or shrink while it is read.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) AContents.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      AError = ErrText(errno);
      ::close(fd);
      // On failure no partial content is returned.
      AContents.clear();
      return FileReadResult::Failed;
    }
    AContents.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return FileReadResult::Ok;
}


}  // namespace tavrio::platform
