// File operations whose semantics differ between systems.
#pragma once
#include <cstdint>
#include <string>

namespace tavrio::platform {

// Replace 'target' by 'source' in one step (rename over; MoveFileEx with replace on
// Windows). Run as root on POSIX, the replacement keeps the replaced file's owner (a new
// file: its folder's). Returns an empty text on success, else the system's error text.
std::string ReplaceFileAtomically(const std::string& source, const std::string& target);
// Make a file readable and writable by its owner only (on Windows: the owner, the
// service account and administrators). Returns an empty text on success, else the error.
std::string RestrictToOwner(const std::string& path);
// Last-write time of a file as local days since 30 Dec 1899; 0 when unknown.
double FileLastWriteLocal(const std::string& path);
// Flush a file's data to stable storage; false on failure.
bool SyncFile(const std::string& path);
// Create a new file readable and writable by its owner only and write 'content' to it.
// Fails when anything already has that name, a link included, which is not followed
// (O_EXCL | O_NOFOLLOW; CREATE_NEW on Windows). Returns an empty text on success, else the
// system's error text; a file that was created but not fully written is removed.
std::string CreateNewFile(const std::string& path, const std::string& content);

// An exclusive lock on a lock file (created when missing, never removed), held from a
// successful Acquire until Release or destruction. Writers of a shared file hold it around
// their read-modify-write, so no writer's change is lost to another's. flock on POSIX,
// LockFileEx on Windows; the lock ends with the process that holds it.
class ExclusiveFileLock {
 public:
  ExclusiveFileLock() = default;
  ~ExclusiveFileLock() { Release(); }
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

  // Waits at most ATimeoutMs for the lock. An empty text on success, else the reason.
  std::string Acquire(const std::string& ALockPath, int ATimeoutMs);
  void Release() noexcept;
  bool Held() const { return FHandle != -1; }

 private:
  intptr_t FHandle = -1;  // file descriptor / HANDLE
};

// Appends 'bytes' to the file (created when missing) with one write, then flushes them to
// stable storage, so a crash never leaves earlier bytes damaged. Returns an empty text on
// success, else the system's error text.
std::string AppendDurably(const std::string& path, const std::string& bytes);
// Creates or truncates the file, writes 'bytes' and flushes them to stable storage before
// it returns. Empty text on success, else the error.
std::string WriteDurably(const std::string& path, const std::string& bytes);

enum class FileReadResult { Ok, Missing, Failed };
// Reads the whole file while others may write, append to or replace it (Windows: shared
// for reading, writing and deleting). AError holds the system's reason on Failed.
FileReadResult ReadFileShared(const std::string& path, std::string& AContents, std::string& AError);

}  // namespace tavrio::platform
