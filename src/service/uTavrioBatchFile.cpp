/*
 * Writes one client ID's batch under a temporary name beside its final path through a stream that
 * buffers up to 256 KiB, then commits it by flushing, syncing and replacing the final file in one
 * rename, or discards the temporary file so the last complete batch stays. TBatchFileScope ties
 * these to a scope: Commit marks it committed, and its destructor either discards the batch or
 * closes the stream, archives the file under a time-stamped name and prunes the archive. Commit
 * leaves the stream open for reading on the final path, so it must be closed before the archive
 * move.
 */
#include "service/uTavrioBatchFile.h"

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/files.h"
#include "shared/uKwExceptions.h"
#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uKwStreams.h"
#include "shared/uKwStringList.h"
#include "shared/uTavrioBatchRules.h"
#include "transfer/uTavrioFTP.h"
#include "transfer/uTavrioUpload.h"

namespace tavrio {

namespace {

// A batch file stream that collects lines in memory and writes them in large blocks; a
// failed write raises at once (EWriteError), and Flush makes sure all bytes are on disk
// before the file is read back for the upload.
class TBatchFileStream : public TFileStream {
 public:
  explicit TBatchFileStream(const std::string& AFileName) : TFileStream(AFileName, TFileMode::fmCreate) {
    FBuffer.reserve(BufferSize);
  }
  // A destructor must not throw, so a failed final write is only logged.
  ~TBatchFileStream() override {
    try {
      Flush();
    } catch (const std::exception& e) {
      LogExc(e, "Connector.CloseStream");
    }
  }
  // Example with the 262144-byte buffer: holding 200000 bytes, a 100000-byte write would pass the
  // limit, so the buffer is written out first and the new bytes are buffered. A write of 262144
  // bytes or more is flushed past and written directly, after the buffer, so bytes reach the file
  // in order.
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (Count <= 0) return 0;
    const char* p = static_cast<const char*>(Buffer);
    if (FBuffer.size() + static_cast<size_t>(Count) > BufferSize) Flush();
    if (static_cast<size_t>(Count) >= BufferSize) {
      WriteThrough(p, Count);
      return Count;
    }
    FBuffer.append(p, static_cast<size_t>(Count));
    return Count;
  }
  // Read, Seek and Size flush first so that the file position and length include the bytes still
  // held in memory.
  int32_t Read(void* Buffer, int32_t Count) override {
    Flush();
    return TFileStream::Read(Buffer, Count);
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    Flush();
    return TFileStream::Seek(Offset, Origin);
  }
  int64_t Size() override {
    Flush();
    return TFileStream::Size();
  }
  // The buffer is swapped out before writing, so when WriteThrough raises, the pending bytes are
  // already gone and a later Flush, such as the destructor's, does not write them a second time.
  void Flush() {
    if (FBuffer.empty()) return;
    std::string pending;
    pending.swap(FBuffer);
    FBuffer.reserve(BufferSize);
    WriteThrough(pending.data(), static_cast<int32_t>(pending.size()));
  }

 private:
  // Loops over partial writes; a write of zero or fewer bytes raises with the system's error text.
  void WriteThrough(const char* p, int32_t Count) {
    while (Count > 0) {
      const int32_t n = TFileStream::Write(p, Count);
      if (n <= 0)
        throw EWriteError("Cannot write to the batch file \"" + FileName() + "\". " + LastSystemErrorText());
      p += n;
      Count -= n;
    }
  }
  static constexpr size_t BufferSize = 256 * 1024;
  std::string FBuffer;
};

}  // namespace

// Keeps APath's folder part and swaps only the file name for its temporary name.
std::string BatchTempPath(const std::string& APath) {
  const std::string name = ExtractFileName(APath);
  return APath.substr(0, APath.size() - name.size()) + UploadTempName(name);
}

// An empty result, not the bare folder, tells the caller there is no usable file name.
std::string BatchFilePath(const std::string& AFolder, const std::string& AClientID) {
  const std::string name = BatchFileNameFor(AClientID);
  return name.empty() ? std::string() : JoinPath({AFolder, name});
}

// The stream is opened on the temporary path only, so APath is untouched until the commit.
std::unique_ptr<TAnsiTextStream> CreateBatchStream(const std::string& APath) {
  return std::make_unique<TAnsiTextStream>(new TBatchFileStream(BatchTempPath(APath)));
}

// Only the buffered batch stream holds unwritten bytes; after a commit AStream holds a plain read
// stream, and this does nothing.
void FlushBatchStream(TAnsiTextStream& AStream) {
  if (auto* fs = dynamic_cast<TBatchFileStream*>(AStream.Stream())) fs->Flush();
}

// The stream is moved out first, so AStream is empty even when the flush raises; the local pointer
// frees the stream on return or throw.
void CloseBatchStream(std::unique_ptr<TAnsiTextStream>& AStream) {
  std::unique_ptr<TAnsiTextStream> s = std::move(AStream);
  AStream.reset();
  if (!s) return;
  FlushBatchStream(*s);
}

// Order matters: flush, sync, rename, reopen. A throw at any step leaves AStream empty and APath
// holding the previous batch, unless the rename has already taken place.
void CommitBatchFile(const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream) {
  const char* area = "Connector.CommitBatchfile";
  const std::string temp = BatchTempPath(APath);
  CloseBatchStream(AStream);  // flushes; a write that fails raises here
  // On disk before the rename, so that a crash cannot leave an empty file under the name.
  if (!platform::SyncFile(temp)) throw EInOutError("Cannot flush the batch file \"" + temp + "\" to disk");
  // The platform call returns an error text, empty on success.
  const std::string err = platform::ReplaceFileAtomically(temp, APath);
  if (!err.empty()) throw EInOutError("Cannot replace the batch file \"" + APath + "\": " + err);
  LogMsg(5, "The complete batch replaced \"" + APath + "\"", LOG_INFO, area);
  // The FTP route sends from the open stream.
  AStream = std::make_unique<TAnsiTextStream>(new TFileStream(APath, TFileMode::fmOpenRead));
}

// Never raises: every step that could is inside the try, and AStream.reset comes first so the
// temporary file is closed before it is removed.
void DiscardBatchFile(const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream) noexcept {
  const char* area = "Connector.DiscardBatchfile";
  AStream.reset();  // closes the file (a failed final write is logged by the stream)
  try {
    const std::string temp = BatchTempPath(APath);
    std::error_code ec;
    // remove returns false both when the file is absent and when it fails; only a set error code
    // is logged, so a missing temporary file is silent.
    if (std::filesystem::remove(temp, ec))
      LogMsg(1, "The incomplete batch \"" + temp + "\" was removed; \"" + APath + "\" keeps the last complete batch.",
             LOG_WARNING, area);
    else if (ec)
      LogMsg(0, "The incomplete batch \"" + temp + "\" could not be removed: " + ec.message(), LOG_WARNING, area);
  } catch (const std::exception& e) {
    LogExc(e, area);
  }
}

// Any exception from the stream falls back to the file's size on disk, and a file that cannot be
// read gives 0.
int64_t BatchFileSize(const std::string& APath, const TAnsiTextStream* AStream) {
  try {
    if (AStream && AStream->Stream()) return AStream->Stream()->Size();
  } catch (const std::exception&) {
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(APath, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

std::string BatchFileChecksum(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) return std::string();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::string();
  std::vector<char> buf(1 << 16);
  // The last, short block is still hashed through gcount; the loop ends at end of file, and bad()
  // then tells a read error apart from it.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const std::streamsize n = in.gcount();
    if (n > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) != 1) return std::string();
  }
  if (in.bad()) return std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return std::string();
  std::string text = "sha256:";
  char hex[3];
  // SHA-256 gives 32 bytes, so the result is "sha256:" plus 64 hex digits; hex holds two digits
  // and the terminator.
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    text += hex;
  }
  return text;
}

// Returns empty both when the move is refused and when anything raises, which is logged.
std::string ArchiveBatchFile(const std::string& APath, const std::string& AArchiveFolder, TDateTime ANow) noexcept {
  const char* area = "RenameBatchfile";
  LogEnter(9, area);
  std::string archived;
  try {
    const std::string target = JoinPath({AArchiveFolder, ArchiveFileName(ExtractFileName(APath), ANow)});
    LogMsg(2, "Archiving " + target, LOG_INFO, area);
    std::error_code ec;
    // A move that does not overwrite; when it fails the file stays where it is and the
    // next run for the client ID replaces it.
    if (std::filesystem::is_directory(AArchiveFolder, ec) && !std::filesystem::exists(target, ec)) {
      std::filesystem::rename(APath, target, ec);
      if (!ec) archived = target;
    }
  } catch (const std::exception& e) {
    LogExc(e, area);
  }
  LogExit(9, area);
  return archived;
}

// Example: with 1003 ".csv" names, the sorted first 3 are removed. Names are matched by suffix
// without regard to case; a listing error ends the collection early, and a file that cannot be
// removed is passed over.
void PruneArchive(const std::string& AArchiveFolder) noexcept {
  try {
    TStringList names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(AArchiveFolder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() >= 4 && SameText(name.substr(name.size() - 4), ".csv")) names.Add(name);
    }
    if (names.Count() <= 1000) return;
    names.Sort();
    const int excess = names.Count() - 1000;
    for (int i = 0; i < excess; ++i) {
      std::error_code rec;
      std::filesystem::remove(JoinPath({AArchiveFolder, names[i]}), rec);
    }
  } catch (const std::exception& e) {
    LogExc(e, "PruneBackups");
  }
}

// FCommitted is set only after CommitBatchFile returns, so a failed commit leaves the scope to
// discard the temporary file.
void TBatchFileScope::Commit() {
  CommitBatchFile(FPath, FStream);
  FCommitted = true;
}

TBatchFileScope::~TBatchFileScope() {
  // Only a complete batch is archived; an incomplete one would be of no use to anyone and
  // must never be taken for a batch that was sent.
  if (!FCommitted) {
    DiscardBatchFile(FPath, FStream);
    return;
  }
  try {
    // Closes the read stream that Commit opened on FPath before the file is moved into the
    // archive.
    CloseBatchStream(FStream);
  } catch (const std::exception& e) {
    LogExc(e, "ScanInventory while calling CloseStream");
  }
  const std::string archived = ArchiveBatchFile(FPath, FArchiveFolder, Now());
  // The caller gets an empty path when the file stayed where it was.
  if (FArchivedTo) *FArchivedTo = archived;
  PruneArchive(FArchiveFolder);
}

}  // namespace tavrio
