// The folder tree both programs share under the common application-data folder, the
// routine that creates it, and the registry values that record the install location.
#pragma once
#include <functional>
#include <optional>
#include <string>

namespace tavrio {

// The common application-data folder, read on first use and kept; while it is empty it
// is read again at each use.
std::string CommonAppDataFolder();
// Forget the cached folder, and optionally read it from another source (null = the
// platform's). For tests and for programs that change PROGRAMDATA before any use.
void ResetCommonAppDataFolder(std::function<std::string()> ASource = nullptr);

std::string MakerFolder();         // ... "OrvexSoftware"
std::string DataFolder();          // ... "OrvexSoftware", "TavrioPrism"
std::string BatchFolder();         // data folder + "Batch"
std::string LogFolder();           // data folder + "Logs"
std::string DataArchiveFolder();   // data folder + "Archive"
std::string BatchArchiveFolder();  // batch folder + "Archive" (never created here)

// Creates the missing folders, in the order maker, data, batch, log, data archive, one
// level at a time, logging each one created. Raises EInOutError naming the folder and
// the system's reason when one cannot be created.
void CreateDirectories();

// Install location in the registry (HKEY_LOCAL_MACHINE).
inline constexpr const char* ServiceInstallKeyBase = "SOFTWARE\\OrvexSoftware\\Tavrio\\";
inline constexpr const char* InstallLocationKey = "SOFTWARE\\Tavrio\\Prism";
inline constexpr const char* ServiceDirectoryValue = "ServiceDirectory";

// "SOFTWARE\OrvexSoftware\Tavrio\" + the service's name.
std::string ServiceInstallKey(const std::string& AServiceName);
// Written by the service's install step; the key is created when missing.
bool WriteServiceDirectory(const std::string& AServiceName, const std::string& AFolder);
// "ServiceDirectory" under "SOFTWARE\Tavrio\Prism"; nothing when the key or value is missing.
std::optional<std::string> ReadInstallServiceDirectory();

}  // namespace tavrio
