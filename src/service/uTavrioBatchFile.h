// One client ID's batch file on disk: written through a buffered stream under a temporary
// name beside it, flushed and synced, then put in place of the last complete batch in one
// step; an incomplete one is dropped and the last complete batch stays. A complete batch is
// archived under a time-stamped name after its transmission, and the archive is pruned.
#pragma once
#include <memory>
#include <string>

#include "shared/uKwDateTime.h"
#include "shared/uKwTextStream.h"

namespace tavrio {

// ".<name>.part" beside APath: where the batch for APath is written until it is complete.
std::string BatchTempPath(const std::string& APath);
// The batch file of AClientID in AFolder; empty when the client ID leaves no character
// usable in a file name.
std::string BatchFilePath(const std::string& AFolder, const std::string& AClientID);

// A new stream on BatchTempPath(APath) (created or emptied), buffered: a failed write
// raises EWriteError at once or at the next flush.
std::unique_ptr<TAnsiTextStream> CreateBatchStream(const std::string& APath);
// Writes out what a batch stream holds in its buffer (raises on failure); other streams
// need nothing.
void FlushBatchStream(TAnsiTextStream& AStream);
// Flushes and frees the stream, leaving AStream empty. Raises when the last bytes cannot
// be written (the stream is freed either way).
void CloseBatchStream(std::unique_ptr<TAnsiTextStream>& AStream);
// Closes the stream, syncs the temporary file and renames it over APath; AStream is then
// open on APath for reading. Raises EInOutError when the batch cannot be put in place.
void CommitBatchFile(const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream);
// Closes the stream and removes the temporary file; APath keeps the last complete batch.
void DiscardBatchFile(const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream) noexcept;
// The open stream's size (which flushes it), else the file's; 0 when neither can be read.
int64_t BatchFileSize(const std::string& APath, const TAnsiTextStream* AStream);

// "sha256:" and the lower-case hex SHA-256 of the file's bytes; empty when it cannot be read.
std::string BatchFileChecksum(const std::string& APath);

// Moves APath into AArchiveFolder under ArchiveFileName (never over an existing file) and
// returns where it went; when the move cannot be made the file stays and the result is
// empty. Never raises.
std::string ArchiveBatchFile(const std::string& APath, const std::string& AArchiveFolder, TDateTime ANow) noexcept;
// Keeps at most 1000 "*.csv" files in AArchiveFolder: the names that sort first
// (without regard to case) go. Never raises.
void PruneArchive(const std::string& AArchiveFolder) noexcept;

// The batch being written for one client ID, from its stream's creation until the scan
// leaves it: dropped when it was never committed (an error or a stop unwinds the scan),
// else closed, archived and the archive pruned, whatever became of its transmission.
class TBatchFileScope {
 public:
  // AArchivedTo, when given, receives the archived file's path (empty when it stayed).
  TBatchFileScope(std::string APath, std::unique_ptr<TAnsiTextStream>& AStream, std::string AArchiveFolder,
                  std::string* AArchivedTo = nullptr)
      : FPath(std::move(APath)), FStream(AStream), FArchiveFolder(std::move(AArchiveFolder)), FArchivedTo(AArchivedTo) {}
  ~TBatchFileScope();
  TBatchFileScope(const TBatchFileScope&) = delete;
  TBatchFileScope& operator=(const TBatchFileScope&) = delete;

  // CommitBatchFile; from then on the scope archives instead of dropping.
  void Commit();
  bool Committed() const { return FCommitted; }

 private:
  std::string FPath;
  std::unique_ptr<TAnsiTextStream>& FStream;
  std::string FArchiveFolder;
  std::string* FArchivedTo;
  bool FCommitted = false;
};

}  // namespace tavrio
