/*
 * Implements the ZIP archive over libzip. Construction makes the TZipper holder. NewZip opens a
 * new file exclusively, AppendFiles splits a pattern into folder and mask and passes each matching
 * entry to AddFile, and CloseZip writes the archive out. So NewZip must come before AppendFiles,
 * and only CloseZip writes anything; destruction without it discards the archive. Each public
 * operation traces its entry and exit through the optional logger, and logs any exception before
 * rethrowing it.
 */
#include "shared/uKwZip.h"

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"

namespace tavrio {

namespace fs = std::filesystem;

// Archive is null until NewZip opens one, and null again after CloseZip or Fini.
struct TKwSystemZip::TZipper {
  zip_t* Archive = nullptr;
};

namespace {

// Copying the bytes into a u8string makes fs::path read them as UTF-8 rather than in the native
// narrow encoding.
fs::path U8Path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// On Windows a drive colon also ends the folder part, so "C:*.txt" splits into "C:" and "*.txt".
bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/' || c == ':';
#else
  return c == '/';
#endif
}

// '*' any run of characters, '?' one character; letter case counts as the file system's does.
bool MatchesMask(const std::string& AName, const std::string& AMask) {
  // Wildcard match with backtracking: starM and starN remember the last '*' and where it began in
  // the name, and on a mismatch the star takes one more character. For "ab.txt" against "*.txt",
  // the star first takes nothing, then "a", then "ab", after which ".txt" matches to the end.
  size_t n = 0, m = 0, starM = std::string::npos, starN = 0;
  auto same = [](char a, char b) {
#ifdef _WIN32
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
#else
    return a == b;
#endif
  };
  while (n < AName.size()) {
    if (m < AMask.size() && (AMask[m] == '?' || (AMask[m] != '*' && same(AMask[m], AName[n])))) {
      ++n;
      ++m;
    } else if (m < AMask.size() && AMask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM != std::string::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < AMask.size() && AMask[m] == '*') ++m;
  // Trailing stars match nothing, so "a*" matches "a".
  return m == AMask.size();
}

// libzip's text for the archive's last error; a null archive gives "no archive".
std::string ZipErrorText(zip_t* AArchive) { return AArchive ? zip_strerror(AArchive) : "no archive"; }

// For zip_open's error code, where no archive exists to ask; the zip_error_t is initialised and
// finished around the lookup.
std::string ZipErrorText(int ACode) {
  zip_error_t e;
  zip_error_init_with_code(&e, ACode);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

}  // namespace

TKwSystemZip::TKwSystemZip(const std::string& AZipFilePath, TKwLogger* ALogger) : TKwZip(AZipFilePath, ALogger) {
  Init();
}

TKwSystemZip::~TKwSystemZip() {
  try {
    Fini();
  } catch (...) {
    // Fini has logged it; a destructor cannot pass it on.
  }
}

void TKwSystemZip::Enter(const char* AArea) const {
  // Enter and Leave trace at level 7, Info at level 9; without a logger all three do nothing.
  if (FLogger) FLogger->logenter(7, AArea);
}
void TKwSystemZip::Leave(const char* AArea) const {
  if (FLogger) FLogger->logexit(7, AArea);
}
void TKwSystemZip::Info(const std::string& AMsg, const char* AArea) const {
  if (FLogger) FLogger->info(9, AMsg, AArea);
}

void TKwSystemZip::Init() {
  Enter("Init");
  try {
    // Only the holder is made here; no file is opened until NewZip.
    FZipper = std::make_unique<TZipper>();
    Info("     Archive object created for " + FZipFilePath, "Init");
  } catch (const std::exception& e) {
    if (FLogger) FLogger->exc(e, "Init");
    Leave("Init");
    throw;
  }
  Leave("Init");
}

void TKwSystemZip::Fini() {
  Enter("Fini");
  if (FZipper && FZipper->Archive) {
    // Never closed: what was added is dropped rather than left as a half-written archive.
    zip_discard(FZipper->Archive);
    FZipper->Archive = nullptr;
    Info("     Open archive discarded", "Fini");
  }
  // Without a TZipper, NewZip throws "No archive object" until Init runs again.
  FZipper.reset();
  Leave("Fini");
}

int32_t TKwSystemZip::NewZip(const std::string& AZipFilePath) {
  Enter("NewZip");
  int32_t result = 0;
  try {
    Info("     zipFilePath..." + AZipFilePath, "NewZip");
    std::error_code ec;
    // An existing file is left alone and gives 0. A failed check counts as not existing, and
    // zip_open then reports the problem.
    if (fs::exists(U8Path(AZipFilePath), ec)) {
      Info("     File exists: nothing opened", "NewZip");
    } else {
      if (!FZipper) throw EKwZipException("No archive object");
      if (FZipper->Archive) throw EKwZipException("An archive is already open");
      int err = 0;
      // ZIP_EXCL makes zip_open fail if the file appeared after the check, so an existing file is
      // never overwritten.
      zip_t* za = zip_open(AZipFilePath.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
      if (!za) throw EKwZipException("Cannot create archive \"" + AZipFilePath + "\": " + ZipErrorText(err));
      FZipper->Archive = za;
      FZipFilePath = AZipFilePath;
      result = 1;
    }
  } catch (const std::exception& e) {
    if (FLogger) FLogger->exc(e, "NewZip");
    Leave("NewZip");
    throw;
  }
  Leave("NewZip");
  return result;
}

// Has no trace or handler of its own; its exceptions reach AppendFiles' handler.
void TKwSystemZip::AddFile(const std::string& APath) {
  if (!FZipper || !FZipper->Archive) throw EKwZipException("No archive is open to add \"" + APath + "\" to");
  std::error_code ec;
  const fs::path p = U8Path(APath);
  if (fs::is_directory(p, ec)) throw EKwZipException("\"" + APath + "\" is a folder, not a file");
  if (!fs::is_regular_file(p, ec)) throw EKwZipException("\"" + APath + "\" is not a file that can be read");
  {
    // Opening the file here reports an unreadable one by name before anything is added.
    std::ifstream probe(p, std::ios::binary);
    if (!probe) throw EKwZipException("Cannot open \"" + APath + "\" for reading");
  }
  std::string name = FZipName;
  if (name.empty()) {
    const std::u8string u = p.filename().u8string();
    name.assign(u.begin(), u.end());
  }
  // A length of -1 takes the file from offset 0 to its end.
  zip_source_t* src = zip_source_file(FZipper->Archive, APath.c_str(), 0, -1);
  if (!src) throw EKwZipException("Cannot read \"" + APath + "\": " + ZipErrorText(FZipper->Archive));
  const zip_int64_t index = zip_file_add(FZipper->Archive, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  // A failed add leaves the source with the caller, so it is freed here; after a successful add
  // the archive owns it.
  if (index < 0) {
    zip_source_free(src);
    throw EKwZipException("Cannot add \"" + APath + "\" as \"" + name + "\": " + ZipErrorText(FZipper->Archive));
  }
  // Deflate at level 0, which libzip takes as its default level.
  if (zip_set_file_compression(FZipper->Archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
    throw EKwZipException("Cannot compress \"" + name + "\": " + ZipErrorText(FZipper->Archive));
}

int32_t TKwSystemZip::AppendFiles(const std::string& AFilePattern, bool ARecurse) {
  Enter("AppendFiles");
  int32_t added = 0;
  try {
    // cut ends just past the last separator: "logs/a*.txt" gives folder "logs/" and mask "a*.txt".
    // With no separator the folder is empty and the current directory is searched.
    size_t cut = AFilePattern.size();
    while (cut > 0 && !IsSeparator(AFilePattern[cut - 1])) --cut;
    const std::string folder = AFilePattern.substr(0, cut);
    const std::string mask = AFilePattern.substr(cut);
    Info("     FZipName......" + FZipName, "AppendFiles");
    Info("     filePattern..." + AFilePattern, "AppendFiles");
    Info("     recurse......." + std::to_string(ARecurse ? 1 : 0), "AppendFiles");
    Info("     path.........." + folder, "AppendFiles");
    Info("     Files:", "AppendFiles");

    // The directory entries the pattern names, "." and ".." included, as a listing
    // of the folder would give them.
    std::vector<std::string> names;
    // A mask without wildcards names one entry, added when it exists (a symlink counts even if
    // dangling). An empty mask adds nothing.
    const bool wild = mask.find_first_of("*?") != std::string::npos;
    std::error_code ec;
    if (!wild) {
      if (!mask.empty() && fs::exists(fs::symlink_status(U8Path(AFilePattern), ec))) names.push_back(mask);
    } else {
      // directory_iterator never yields "." and "..", so they are matched here against the mask.
      for (const char* dot : {".", ".."})
        if (MatchesMask(dot, mask)) names.push_back(dot);
      // A folder that cannot be opened sets ec and gives no names. Only this folder's own entries
      // are visited.
      for (fs::directory_iterator it(folder.empty() ? fs::path(".") : U8Path(folder), ec), end; !ec && it != end;
           it.increment(ec)) {
        const std::u8string u = it->path().filename().u8string();
        std::string name(u.begin(), u.end());
        if (MatchesMask(name, mask)) names.push_back(name);
      }
    }
    // The first failure throws out of the loop, so entries already added stay in the still-open
    // archive and the count is not returned.
    for (const auto& name : names) {
      const std::string path = folder.empty() ? name : JoinPath({folder, name});
      Info("          " + path, "AppendFiles");
      AddFile(path);
      ++added;
    }
    Info("     Completed without error", "AppendFiles");
  } catch (const std::exception& e) {
    if (FLogger) FLogger->exc(e, "AppendFiles");
    Leave("AppendFiles");
    throw;
  }
  Leave("AppendFiles");
  return added;
}

void TKwSystemZip::CloseZip() {
  Enter("CloseZip");
  try {
    if (!FZipper || !FZipper->Archive) throw EKwZipException("No archive is open to close");
    Info("     Writing " + FZipFilePath, "CloseZip");
    // A failed zip_close leaves the handle valid, so its error text is read before discarding.
    // Archive is cleared either way, so a later NewZip can start afresh.
    if (zip_close(FZipper->Archive) != 0) {
      const std::string why = ZipErrorText(FZipper->Archive);
      zip_discard(FZipper->Archive);
      FZipper->Archive = nullptr;
      throw EKwZipException("Cannot write archive \"" + FZipFilePath + "\": " + why);
    }
    // A successful zip_close has freed the handle.
    FZipper->Archive = nullptr;
  } catch (const std::exception& e) {
    if (FLogger) FLogger->exc(e, "CloseZip");
    Leave("CloseZip");
    throw;
  }
  Leave("CloseZip");
}

}  // namespace tavrio
