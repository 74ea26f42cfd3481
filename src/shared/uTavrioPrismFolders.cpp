/*
 * Builds the shared folder paths from one cached common application-data folder, and creates that
 * folder tree. CommonAppDataFolder reads the base folder under GFolderLock and keeps it once it is
 * non-empty. It reads from the source set by ResetCommonAppDataFolder, or from the platform when
 * no source is set. Every other folder is joined onto that base at each call, so a reset takes
 * effect on the next call. The registry helpers only pass the install keys and value name to the
 * platform registry calls.
 */
#include "uTavrioPrismFolders.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/folders.h"
#include "platform/registry.h"
#include "uKwExceptions.h"
#include "uKwLogging.h"
#include "uKwNonVisualUtils.h"

namespace tavrio {

namespace {
// Guards both the cached folder and its source, so a reset cannot interleave with a read.
std::mutex GFolderLock;
std::string GCommonAppData;
std::function<std::string()> GCommonAppDataSource;

// Converting through u8string makes the path treat the bytes as UTF-8, so non-ASCII folder names
// are not read in the narrow native encoding.
std::filesystem::path ToPath(const std::string& utf8) { return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())); }
}  // namespace

std::string CommonAppDataFolder() {
  std::lock_guard<std::mutex> lock(GFolderLock);
  // An empty result is not kept, so a failed read is tried again at the next call.
  if (GCommonAppData.empty())
    GCommonAppData = GCommonAppDataSource ? GCommonAppDataSource() : platform::CommonAppDataFolderRaw();
  return GCommonAppData;
}

void ResetCommonAppDataFolder(std::function<std::string()> ASource) {
  std::lock_guard<std::mutex> lock(GFolderLock);
  GCommonAppData.clear();
  GCommonAppDataSource = std::move(ASource);
}

std::string MakerFolder() { return JoinPath({CommonAppDataFolder(), "OrvexSoftware"}); }
std::string DataFolder() { return JoinPath({MakerFolder(), "TavrioPrism"}); }
std::string BatchFolder() { return JoinPath({DataFolder(), "Batch"}); }
std::string LogFolder() { return JoinPath({DataFolder(), "Logs"}); }
std::string DataArchiveFolder() { return JoinPath({DataFolder(), "Archive"}); }
std::string BatchArchiveFolder() { return JoinPath({BatchFolder(), "Archive"}); }

void CreateDirectories() {
  namespace fs = std::filesystem;
  // Each folder's parent comes earlier in this list (maker, then data, then the three under data),
  // which is what allows creating one level at a time.
  for (const std::string& folder : {MakerFolder(), DataFolder(), BatchFolder(), LogFolder(), DataArchiveFolder()}) {
    std::error_code ec;
    const fs::path path = ToPath(folder);
    if (fs::is_directory(path, ec)) continue;
    LogMsg(1, "Creating folder " + folder, LOG_INFO, "CreateDirectories");
    ec.clear();
    // One level only: the parent was made (or found) in the previous round.
    bool created = fs::create_directory(path, ec);
    // create_directory returns false with no error when something already has that name; if that
    // thing is not a directory, for example a file, it is reported with the file_exists message.
    if (ec || (!created && !fs::is_directory(path))) {
      std::string reason = ec ? ec.message() : std::make_error_code(std::errc::file_exists).message();
      throw EInOutError("Unable to create folder \"" + folder + "\": " + reason);
    }
  }
}

std::string ServiceInstallKey(const std::string& AServiceName) { return ServiceInstallKeyBase + AServiceName; }

bool WriteServiceDirectory(const std::string& AServiceName, const std::string& AFolder) {
  return platform::RegistryWriteString(ServiceInstallKey(AServiceName), ServiceDirectoryValue, AFolder);
}

std::optional<std::string> ReadInstallServiceDirectory() {
  return platform::RegistryReadString(InstallLocationKey, ServiceDirectoryValue);
}

}  // namespace tavrio
