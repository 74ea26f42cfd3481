// A small ZIP archive class with a trace around every operation. TKwZip declares the
// operations; TKwSystemZip implements them over libzip (standard ZIP, Deflate entries).
// The configurator packs its support package with it: NewZip, AppendFiles per file,
// CloseZip, free.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "shared/uKwExceptions.h"

namespace tavrio {

class TKwLogger;

class TKwZip {
 public:
  virtual ~TKwZip() = default;
  TKwZip(const TKwZip&) = delete;
  TKwZip& operator=(const TKwZip&) = delete;

  virtual void Init() = 0;
  virtual void Fini() = 0;
  // Adds every directory entry matching AFilePattern (a folder and a file name that may
  // hold * and ?); ARecurse is only logged. The result is not used by callers.
  virtual int32_t AppendFiles(const std::string& AFilePattern, bool ARecurse) = 0;
  virtual void CloseZip() = 0;
  // 1 when a new archive was created and opened for writing, 0 when a file of that name
  // already exists (nothing is opened then).
  virtual int32_t NewZip(const std::string& AZipFilePath) = 0;

  const std::string& ZipFilePath() const { return FZipFilePath; }

 protected:
  // Stores both arguments; the class that implements Init calls it from its constructor.
  TKwZip(const std::string& AZipFilePath, TKwLogger* ALogger) : FZipFilePath(AZipFilePath), FLogger(ALogger) {}

  std::string FZipFilePath;
  TKwLogger* FLogger;  // not owned; null: nothing is traced
};

class TKwSystemZip : public TKwZip {
 public:
  TKwSystemZip(const std::string& AZipFilePath, TKwLogger* ALogger);
  ~TKwSystemZip() override;  // Fini: an archive still open is discarded, not written

  void Init() override;
  void Fini() override;
  int32_t AppendFiles(const std::string& AFilePattern, bool ARecurse) override;
  void CloseZip() override;
  int32_t NewZip(const std::string& AZipFilePath) override;

 private:
  struct TZipper;
  void Enter(const char* AArea) const;
  void Leave(const char* AArea) const;
  void Info(const std::string& AMsg, const char* AArea) const;
  void AddFile(const std::string& APath);

  std::unique_ptr<TZipper> FZipper;
  std::string FZipName;  // entry name override; never set, so entries carry the file's own name
};

}  // namespace tavrio
