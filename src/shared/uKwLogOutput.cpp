/*
 * Writes log lines to a dated file through a buffer. TLogOutput keeps the file name, rebuilding it
 * when the calendar day changes, and collects formatted lines in FBuffer; THandleLogOutput
 * supplies the stdio file behind it. The writer calls OpenLog, appends with WriteMsg, and sends
 * the buffer to the file with Push as one fwrite; FlushLog closes and reopens so a new day's name
 * takes effect. FCS guards file operations and FNameCS only the name text, so FileName can be read
 * from other threads.
 */
#include "uKwLogOutput.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "platform/codepage.h"
#include "uKwExceptions.h"
#include "uKwNonVisualUtils.h"

namespace tavrio {

namespace fs = std::filesystem;

namespace {

bool IsAscii(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  // Eight bytes are tested at once by their high bits; memcpy avoids unaligned reads.
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; n > 0; ++p, --n)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

std::string SystemErrorText(int err) {
  std::error_code ec(err, std::generic_category());
  return ec.message();
}

}  // namespace

fs::path LogFsPath(const std::string& APath) {
  // The bytes are taken as UTF-8 so non-ASCII folder names are not read in the narrow code page.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(APath.data()), APath.size()));
}

std::FILE* OpenLogFile(const std::string& APath, const char* AMode) {
#ifdef _WIN32
  const fs::path p = LogFsPath(APath);
  std::wstring wmode(AMode, AMode + std::strlen(AMode));
  return _wfopen(p.c_str(), wmode.c_str());
#else
  return std::fopen(APath.c_str(), AMode);
#endif
}

std::string LogErrorText(const std::exception& E) { return ExceptionClassName(E) + ": " + E.what(); }

// ---------------------------------------------------------------------------------
// TLogOutput

TLogOutput::TLogOutput(const std::string& AModuleName, bool AIncludeTime, const std::string& ADir)
    : FModuleName(AModuleName), FIncludeTime(AIncludeTime), FDir(ADir), FStartTime(Now()) {
  BuildFileName(FStartTime);
}

void TLogOutput::WriteMsg(std::string_view ATimestamp, std::string_view AEntry) {
  FBuffer.append(ATimestamp);
  FBuffer.append(" | ");
  // Pure ASCII entries are appended as they are, skipping conversion.
  if (IsAscii(AEntry))
    FBuffer.append(AEntry);
  else
    FBuffer.append(platform::Utf8ToAnsi(std::string(AEntry)));
  FBuffer.append("\r\n");
}

void TLogOutput::BuildFileName(TDateTime ANow) {
  // Only a new calendar day moves the start time, so flushes on the same day keep one file; a
  // writer started at 23:50 gets a new dated name at its first open after midnight.
  if (!SameCalendarDay(FStartTime, ANow)) FStartTime = ANow;
  if (FFilename.empty() || FStartTime != FNamedTime) {
    const std::string pattern = FIncludeTime ? "yyyymmdd_hhnnsszzz" : "yyyymmdd";
    std::string name = JoinPath({FDir, FModuleName + "_" + FormatDateTime(pattern, FStartTime) + ".log"});
    // The lock covers only the assignment; formatting the name happens outside it.
    std::lock_guard lk(FNameCS);
    FFilename = std::move(name);
    FNamedTime = FStartTime;
  }
}

// ---------------------------------------------------------------------------------
// THandleLogOutput

THandleLogOutput::~THandleLogOutput() {
  std::lock_guard lk(FCS);
  DoCloseLog();
}

bool THandleLogOutput::DoOpenLog(TDateTime ANow) {
  if (FOpen) return true;
  BuildFileName(ANow);
  FHandle = OpenLogFile(FFilename, "ab");
  if (!FHandle) {
    // errno is saved before the file system calls below can change it.
    int err = errno;
    // The folder may have been removed while we run: make it again (one level).
    std::error_code ec;
    // Only the log folder itself is recreated; a missing parent leaves the open failing and
    // FOpenError set.
    if (!fs::exists(LogFsPath(FDir), ec)) {
      fs::create_directory(LogFsPath(FDir), ec);
      FHandle = OpenLogFile(FFilename, "ab");
      if (!FHandle) err = errno;
    }
    if (!FHandle) {
      FOpenError = "EFOpenError: Cannot open file \"" + FFilename + "\". " + SystemErrorText(err);
      return false;
    }
  }
  // Our own buffer collects the lines; each push is one write.
  std::setvbuf(FHandle, nullptr, _IONBF, 0);
  FOpen = true;
  return true;
}

void THandleLogOutput::DoCloseLog() {
  if (!FOpen) return;
  std::string ignored;
  // Lines are written before closing; a write error here is dropped.
  if (!FBuffer.empty()) DoPush(ignored);
  std::fclose(FHandle);
  FHandle = nullptr;
  FOpen = false;
}

size_t THandleLogOutput::DoPush(std::string& AError) {
  size_t written = 0;
  if (!FBuffer.empty()) {
    if (FOpen) {
      written = std::fwrite(FBuffer.data(), 1, FBuffer.size(), FHandle);
      if (written != FBuffer.size())
        AError = "EInOutError: Cannot write to \"" + FFilename + "\". " + SystemErrorText(errno);
    } else {
      AError = "EInOutError: \"" + FFilename + "\" is not open";
    }
  }
  // Cleared even after a short write; the caller sees the shortfall in the returned count.
  FBuffer.clear();
  return written;
}

}  // namespace tavrio
