// Byte streams: the small abstract stream the text streams wrap, a file stream and a
// memory stream. Read/Write return the byte count moved (short at the end of a stream);
// ReadBuffer/WriteBuffer raise when the whole count could not be moved.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "uKwExceptions.h"

namespace tavrio {

TAVRIO_DECLARE_EXCEPTION(EStreamError, Exception);
TAVRIO_DECLARE_EXCEPTION(EReadError, EStreamError);
TAVRIO_DECLARE_EXCEPTION(EWriteError, EStreamError);

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t Value) { Seek(Value, TSeekOrigin::soBeginning); }
  virtual int64_t Size();

  void ReadBuffer(void* Buffer, int32_t Count);         // EReadError when short
  void WriteBuffer(const void* Buffer, int32_t Count);  // EWriteError when short
};

// Open modes of a file stream. Sharing is not modelled: POSIX does not lock, and on
// Windows the stream always allows other readers and writers.
enum class TFileMode { fmCreate, fmOpenRead, fmOpenWrite, fmOpenReadWrite };

class TFileStream : public TStream {
 public:
  // fmCreate creates or truncates (EFCreateError on failure); the open modes need an
  // existing file (EFOpenError). Messages carry the file name and the system's reason.
  // ARights are the POSIX permission bits of a newly created file (before the umask).
  TFileStream(const std::string& AFileName, TFileMode AMode, unsigned ARights = 0666);
  ~TFileStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;

  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
#ifdef _WIN32
  void* FHandle = nullptr;
#else
  int FHandle = -1;
#endif
};

class TMemoryStream : public TStream {
 public:
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }

  void SetSize(int64_t NewSize);
  void Clear();
  const std::vector<uint8_t>& Memory() const { return FData; }
  std::string DataString() const { return std::string(FData.begin(), FData.end()); }

 private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

// The system's text for an error number of the last failed call (errno / GetLastError).
std::string LastSystemErrorText();

}  // namespace tavrio
