/*
 * Implements the byte streams behind the text streams, with one file stream for Windows handles
 * and POSIX descriptors and one growable in-memory stream. TStream builds Position, SetPosition,
 * Size, ReadBuffer and WriteBuffer on each subclass's Read, Write and Seek. Read and Write report
 * how many bytes actually moved, and the Buffer variants turn a short count into EReadError or
 * EWriteError. A failed open turns the system's error text into EFCreateError or EFOpenError.
 */
#include "uKwStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavrio {

#ifdef _WIN32
namespace {
// Converts in two passes: the first call only measures the UTF-16 length, and the second fills a
// string of exactly that size.
std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}
}  // namespace

std::string LastSystemErrorText() {
  // Must run right after the failing call, because later system calls may overwrite the thread's
  // last error code.
  DWORD code = GetLastError();
  wchar_t* buf = nullptr;
  DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (len && buf) {
    int n = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(len), text.data(), n, nullptr, nullptr);
    LocalFree(buf);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // An unknown code, or a message that cannot be formatted, still yields a readable text that
  // carries the number.
  if (text.empty()) text = "System error " + std::to_string(code);
  return text;
}
#else
std::string LastSystemErrorText() { return std::strerror(errno); }
#endif

// ---------------------------------------------------------------- TStream

int64_t TStream::Size() {
  // The generic size saves the position, seeks to the end, and seeks back, so the position is
  // unchanged afterwards.
  int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
  // A zero count never calls Read, so an empty request cannot raise even at the end of the stream.
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

// ---------------------------------------------------------------- TFileStream

TFileStream::TFileStream(const std::string& AFileName, TFileMode AMode, [[maybe_unused]] unsigned ARights)
    : FFileName(AFileName) {
#ifdef _WIN32
  DWORD access = 0, disposition = OPEN_EXISTING;
  switch (AMode) {
    // CREATE_ALWAYS truncates an existing file to zero length, which matches O_TRUNC on POSIX.
    case TFileMode::fmCreate: access = GENERIC_READ | GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
    case TFileMode::fmOpenRead: access = GENERIC_READ; break;
    case TFileMode::fmOpenWrite: access = GENERIC_WRITE; break;
    case TFileMode::fmOpenReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
  }
  // Sharing read, write and delete lets other handles keep working on the same file while this
  // stream is open.
  HANDLE h = CreateFileW(Widen(AFileName).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::string reason = LastSystemErrorText();
    if (AMode == TFileMode::fmCreate) throw EFCreateError("Cannot create file \"" + AFileName + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + AFileName + "\". " + reason);
  }
  FHandle = h;
#else
  // O_CLOEXEC keeps the descriptor from leaking into child processes. ARights takes effect only
  // when O_CREAT creates the file.
  int flags = O_CLOEXEC;
  switch (AMode) {
    case TFileMode::fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case TFileMode::fmOpenRead: flags |= O_RDONLY; break;
    case TFileMode::fmOpenWrite: flags |= O_WRONLY; break;
    case TFileMode::fmOpenReadWrite: flags |= O_RDWR; break;
  }
  int fd = ::open(AFileName.c_str(), flags, static_cast<mode_t>(ARights));
  if (fd >= 0) {
    // A folder opens read-only on POSIX; as a stream it is not a file.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      fd = -1;
      // Setting errno makes LastSystemErrorText report "is a directory" in the EFOpenError
      // message.
      errno = EISDIR;
    }
  }
  if (fd < 0) {
    std::string reason = LastSystemErrorText();
    // Only fmCreate raises EFCreateError; every open mode raises EFOpenError, including when the
    // file is missing.
    if (AMode == TFileMode::fmCreate) throw EFCreateError("Cannot create file \"" + AFileName + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + AFileName + "\". " + reason);
  }
  FHandle = fd;
#endif
}

TFileStream::~TFileStream() {
#ifdef _WIN32
  // Zero or -1 marks a handle that was never opened, so nothing is closed twice.
  if (FHandle) CloseHandle(static_cast<HANDLE>(FHandle));
#else
  if (FHandle >= 0) ::close(FHandle);
#endif
}

int32_t TFileStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
#ifdef _WIN32
  DWORD got = 0;
  // A single ReadFile call is made; on a failed call the stream reports 0 bytes, which callers
  // read as end of stream.
  if (!ReadFile(static_cast<HANDLE>(FHandle), Buffer, static_cast<DWORD>(Count), &got, nullptr)) return 0;
  return static_cast<int32_t>(got);
#else
  int32_t total = 0;
  auto* p = static_cast<char*>(Buffer);
  // Loops because read may return fewer bytes than asked. It retries on EINTR and stops at end of
  // file (0) or on an error, returning the partial total.
  while (total < Count) {
    ssize_t n = ::read(FHandle, p + total, static_cast<size_t>(Count - total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<int32_t>(n);
  }
  return total;
#endif
}

int32_t TFileStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
#ifdef _WIN32
  DWORD put = 0;
  if (!WriteFile(static_cast<HANDLE>(FHandle), Buffer, static_cast<DWORD>(Count), &put, nullptr)) return 0;
  return static_cast<int32_t>(put);
#else
  int32_t total = 0;
  const auto* p = static_cast<const char*>(Buffer);
  while (total < Count) {
    // As with Read, partial writes are continued until Count bytes are written or write fails.
    ssize_t n = ::write(FHandle, p + total, static_cast<size_t>(Count - total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<int32_t>(n);
  }
  return total;
#endif
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
#ifdef _WIN32
  DWORD how = Origin == TSeekOrigin::soBeginning ? FILE_BEGIN : Origin == TSeekOrigin::soCurrent ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER dist, result;
  dist.QuadPart = Offset;
  // Returns -1 when the move fails, the same as lseek does on POSIX.
  if (!SetFilePointerEx(static_cast<HANDLE>(FHandle), dist, &result, how)) return -1;
  return result.QuadPart;
#else
  int how = Origin == TSeekOrigin::soBeginning ? SEEK_SET : Origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  return static_cast<int64_t>(::lseek(FHandle, static_cast<off_t>(Offset), how));
#endif
}

// Asks the system for the size directly, so unlike the base version it never moves the position.
int64_t TFileStream::Size() {
#ifdef _WIN32
  LARGE_INTEGER size;
  if (!GetFileSizeEx(static_cast<HANDLE>(FHandle), &size)) return -1;
  return size.QuadPart;
#else
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
#endif
}

// ---------------------------------------------------------------- TMemoryStream

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
  // The position may lie past the end after Seek, in which case there is nothing to read.
  if (Count <= 0 || FPosition >= Size()) return 0;
  int64_t n = std::min<int64_t>(Count, Size() - FPosition);
  std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  int64_t end = FPosition + Count;
  // Writing past the end grows the buffer, and resize fills any gap with zero bytes. Example: size
  // 4, position 10, writing 2 bytes gives size 12 with bytes 4..9 zero.
  if (end > Size()) FData.resize(static_cast<size_t>(end));
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = end;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? FPosition : Size();
  int64_t target = base + Offset;
  // Seeking past the end is allowed and only grows the data on the next Write.
  if (target < 0) target = 0;  // a memory stream cannot be placed before its start
  FPosition = target;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(NewSize, 0)));
  // A shrink pulls the position back to the new end, so a later Write appends there.
  if (FPosition > Size()) FPosition = Size();
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

}  // namespace tavrio
