// The logger's file output and the file helpers its units share. Only the writer
// thread opens, writes and closes the file; other threads only read its name.
#pragma once
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "uKwDateTime.h"

namespace tavrio {

// A UTF-8 path as the file system takes it.
std::filesystem::path LogFsPath(const std::string& APath);
// fopen with a UTF-8 path (wide on Windows).
std::FILE* OpenLogFile(const std::string& APath, const char* AMode);
// "<class>: <message>" of an error, as the log's error lines show it.
std::string LogErrorText(const std::exception& E);

// The file a logger writes to. Lines are collected in a buffer and written to the file
// with one call at each flush point, so a failed write leaves them for the writer to
// write again.
class TLogOutput {
 public:
  TLogOutput(const std::string& AModuleName, bool AIncludeTime, const std::string& ADir);
  virtual ~TLogOutput() = default;
  TLogOutput(const TLogOutput&) = delete;
  TLogOutput& operator=(const TLogOutput&) = delete;

  // ANow: the writer's current time, which names the file.
  bool OpenLog(TDateTime ANow) {
    std::lock_guard lk(FCS);
    return DoOpenLog(ANow);
  }
  void CloseLog() {
    std::lock_guard lk(FCS);
    DoCloseLog();
  }
  // Close and reopen: pushes the data out and re-derives the file name (midnight).
  bool FlushLog(TDateTime ANow) {
    std::lock_guard lk(FCS);
    DoCloseLog();
    return DoOpenLog(ANow);
  }
  // Appends one line (timestamp, " | ", entry, CR LF) in the ANSI code page. The
  // buffer belongs to the writer thread alone.
  void WriteMsg(std::string_view ATimestamp, std::string_view AEntry);
  size_t BufferedBytes() const { return FBuffer.size(); }
  // Forgets lines collected but not written (they stay queued and are written again).
  void DiscardBuffer() { FBuffer.clear(); }
  // Writes the buffered lines to the open file; returns the bytes that reached it.
  // The buffer is emptied either way (lines not written are formatted again).
  size_t Push(std::string& AError) {
    std::lock_guard lk(FCS);
    return DoPush(AError);
  }
  // Any thread: the name lock guards only the text, never a file operation.
  std::string FileName() const {
    std::lock_guard lk(FNameCS);
    return FFilename;
  }
  const std::string& LastOpenError() const { return FOpenError; }

 protected:
  virtual void DoCloseLog() = 0;
  virtual bool DoOpenLog(TDateTime ANow) = 0;
  virtual size_t DoPush(std::string& AError) = 0;

  // "<dir><module>_yyyymmdd[_hhnnsszzz].log"; a new day renames the file.
  void BuildFileName(TDateTime ANow);

  std::string FModuleName;
  bool FIncludeTime;
  std::string FDir;
  TDateTime FStartTime;
  std::string FFilename;     // written by the writer under FNameCS
  TDateTime FNamedTime = 0;  // the FStartTime that FFilename was built from
  std::mutex FCS;            // the file; taken by the writer thread (and the destructor)
  mutable std::mutex FNameCS;
  bool FOpen = false;
  std::string FBuffer;
  std::string FOpenError;
};

class THandleLogOutput final : public TLogOutput {
 public:
  using TLogOutput::TLogOutput;
  ~THandleLogOutput() override;

 protected:
  bool DoOpenLog(TDateTime ANow) override;
  void DoCloseLog() override;
  size_t DoPush(std::string& AError) override;

 private:
  std::FILE* FHandle = nullptr;
};

}  // namespace tavrio
