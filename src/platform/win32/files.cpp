/*
 * Wraps Windows file calls: atomic replace, owner-only access lists, local write time, flushes,
 * exclusive creation, a polled lock on a lock file, durable writes and shared reads. Most return
 * an empty text on success and the system's error text otherwise. ExclusiveFileLock keeps its open
 * handle in FHandle as an integer, with -1 for none, so Acquire first releases any lock it holds.
 * Reads, flushes and the lock open with all three share modes, so other processes may keep the
 * file open, rename or delete it meanwhile.
 */
#include "platform/files.h"

#include <aclapi.h>
#include <algorithm>
#include <sddl.h>

#include <chrono>

#include "platform/detail/days.h"
#include "wide.h"

namespace tavrio::platform {

using namespace win32;

// REPLACE_EXISTING swaps the target for the source in one rename, and WRITE_THROUGH makes the call
// return only after the move has reached the disk. Without MOVEFILE_COPY_ALLOWED, a move across
// volumes fails instead of copying.
std::string ReplaceFileAtomically(const std::string& source, const std::string& target) {
  if (!MoveFileExW(Widen(source).c_str(), Widen(target).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return ErrorText(GetLastError());
  return {};
}

// Replaces the file's access list with three full-control entries, for its current owner,
// LocalSystem and Administrators. owner points into sd, so sd is freed only after the new list has
// been built.
std::string RestrictToOwner(const std::string& path) {
  const std::wstring wpath = Widen(path);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = GetNamedSecurityInfoW(wpath.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                   nullptr, nullptr, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return ErrorText(rc);

  // SECURITY_MAX_SID_SIZE fits any SID, so CreateWellKnownSid cannot fail for lack of room.
  BYTE systemSid[SECURITY_MAX_SID_SIZE];
  BYTE adminsSid[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof systemSid, adminsSize = sizeof adminsSid;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSize) ||
      !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminsSid, &adminsSize)) {
    rc = GetLastError();
    LocalFree(sd);
    return ErrorText(rc);
  }

  // Owner, the service account (LocalSystem) and administrators: full control, nobody else.
  EXPLICIT_ACCESSW ea[3] = {};
  PSID sids[3] = {owner, systemSid, adminsSid};
  for (int i = 0; i < 3; ++i) {
    ea[i].grfAccessPermissions = GENERIC_ALL;
    ea[i].grfAccessMode = SET_ACCESS;
    ea[i].grfInheritance = NO_INHERITANCE;
    ea[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    ea[i].Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    ea[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
  }
  PACL acl = nullptr;
  // With no old list given, the new list holds these three entries alone. It is allocated by the
  // system and released with LocalFree below.
  rc = SetEntriesInAclW(3, ea, nullptr, &acl);
  if (rc == ERROR_SUCCESS) {
    // Protected: inherited entries from the folder are dropped.
    rc = SetNamedSecurityInfoW(const_cast<LPWSTR>(wpath.c_str()), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, acl, nullptr);
  }
  if (acl) LocalFree(acl);
  LocalFree(sd);
  return rc == ERROR_SUCCESS ? std::string() : ErrorText(rc);
}

// Converts the last-write time from UTC to local time and encodes it through
// detail::EncodeDateTime. 0 stands for any failure to read or convert.
double FileLastWriteLocal(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&data.ftLastWriteTime, &utc)) return 0;
  // The zone rules in force at that date, not today's offset.
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return 0;
  return detail::EncodeDateTime(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                                local.wSecond, local.wMilliseconds);
}

// Opens the file for writing only so that FlushFileBuffers can push its cached data to disk.
// Returns false when the open or the flush fails.
bool SyncFile(const std::string& path) {
  const HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = FlushFileBuffers(h) != 0;
  CloseHandle(h);
  return ok;
}

// Share mode 0 keeps other openers out while the content is written. On any failed write or close,
// the partial file is deleted and the first error is returned.
std::string CreateNewFile(const std::string& path, const std::string& content) {
  // CREATE_NEW fails on any existing name, a reparse point included; the folder's
  // inherited ACL (the user's TEMP) keeps it private.
  const HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ErrorText(GetLastError());
  DWORD err = 0;
  size_t done = 0;
  while (done < content.size()) {
    DWORD n = 0;
    // Each WriteFile takes at most 1u << 30 = 1073741824 bytes so the length fits a DWORD. For
    // example, 2.5 GiB of content takes three calls.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 30));
    if (!WriteFile(h, content.data() + done, want, &n, nullptr) || n == 0) {
      err = GetLastError();
      // A write that fails or writes nothing without setting an error code still counts as a
      // failure.
      if (err == 0) err = ERROR_WRITE_FAULT;
      break;
    }
    done += n;
  }
  // A close error is reported only when writing went fine, so the first error wins.
  if (!CloseHandle(h) && err == 0) err = GetLastError();
  if (err == 0) return {};
  DeleteFileW(Widen(path).c_str());
  return ErrorText(err);
}

// Opens or creates the lock file, then tries a non-blocking exclusive lock on its first byte every
// 10 ms until ATimeoutMs has passed. For example, 500 ms allows about 50 tries. The handle stays
// open in FHandle for as long as the lock is held.
std::string ExclusiveFileLock::Acquire(const std::string& ALockPath, int ATimeoutMs) {
  Release();
  const HANDLE h = CreateFileW(Widen(ALockPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "cannot open the lock file " + ALockPath + ": " + ErrorText(GetLastError());
  // With ATimeoutMs at 0 or below, one try is made before the timeout message.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    OVERLAPPED ov{};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
      FHandle = reinterpret_cast<intptr_t>(h);
      return {};
    }
    const DWORD err = GetLastError();
    // A lock violation means another holder, so the loop tries again. Any other error ends the
    // wait at once.
    if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) {
      CloseHandle(h);
      return "cannot lock " + ALockPath + ": " + ErrorText(err);
    }
    if (std::chrono::steady_clock::now() >= until) {
      CloseHandle(h);
      return "another program has held the lock on " + ALockPath + " for more than " + std::to_string(ATimeoutMs) +
             " ms";
    }
    Sleep(10);
  }
}

// FHandle is reset before unlocking, so a second call does nothing. Unlock and close results are
// ignored so the call can stay noexcept.
void ExclusiveFileLock::Release() noexcept {
  if (FHandle == -1) return;
  const HANDLE h = reinterpret_cast<HANDLE>(FHandle);
  FHandle = -1;
  OVERLAPPED ov{};
  UnlockFileEx(h, 0, 1, 0, &ov);
  CloseHandle(h);
}

}  // namespace tavrio::platform

namespace tavrio::platform {

namespace {

// Append mode asks for FILE_APPEND_DATA only, so every write lands at the current end of the file;
// otherwise the file is created or truncated. Bytes go out in pieces of at most 1 GiB and are
// flushed before closing. An empty text means success.
std::string WriteAndSync(const std::string& path, const std::string& bytes, bool append) {
  const HANDLE h = CreateFileW(Widen(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ErrorText(GetLastError());
  std::string err;
  size_t done = 0;
  // The loop ends at the first failed write. done still advances by whatever part of the piece was
  // written.
  while (err.empty() && done < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) err = ErrorText(GetLastError());
    done += written;
  }
  // Flushes only when every write succeeded, so the reported error is the first one.
  if (err.empty() && !FlushFileBuffers(h)) err = ErrorText(GetLastError());
  CloseHandle(h);
  return err;
}

}  // namespace

std::string AppendDurably(const std::string& path, const std::string& bytes) {
  return WriteAndSync(path, bytes, true);
}

std::string WriteDurably(const std::string& path, const std::string& bytes) {
  return WriteAndSync(path, bytes, false);
}

// Reads the whole file in 64 KiB pieces. It returns Missing when the file or its folder does not
// exist, and Failed with AContents emptied for any other error. AError is set only on those two
// results.
FileReadResult ReadFileShared(const std::string& path, std::string& AContents, std::string& AError) {
  AContents.clear();
  const HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    AError = ErrorText(code);
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? FileReadResult::Missing
                                                                         : FileReadResult::Failed;
  }
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      AError = ErrorText(GetLastError());
      CloseHandle(h);
      AContents.clear();
      return FileReadResult::Failed;
    }
    if (n == 0) break;
    AContents.append(buf, n);
  }
  CloseHandle(h);
  return FileReadResult::Ok;
}


}  // namespace tavrio::platform
