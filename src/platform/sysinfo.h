// Facts about this machine for the log header. Functions raise SystemInfoError when a
// fact cannot be gathered, so the caller can write its "could not be obtained" line.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrio::platform {

struct SystemInfoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Display name of the system's default language, e.g. "English (United States)";
// empty when it cannot be determined.
std::string DefaultLanguageDisplayName();
// English name of the default locale's language, e.g. "English".
std::string LocaleEnglishName();
std::string ComputerName();
// Domain of the account the program runs under (the NIS/DNS domain on POSIX).
std::string DomainName();

enum class OSPlatform { NT, Win9x, Other };
struct OSVersionInfo {
  OSPlatform Platform = OSPlatform::Other;
  int Major = 0, Minor = 0, Build = 0;
  std::string ServicePack;  // CSD text, e.g. "Service Pack 1"; empty when none
  std::string Name;         // POSIX: the system's own name (uname sysname) used as the OS name
};
OSVersionInfo OSVersion();

struct DriveInfo {
  char Letter = 'c';
  std::string Type;  // "Floppy", "Fixed", "Network", "CDROM", "RAM" or "Unknown"
  std::string VolumeName;
  uint32_t SerialNo = 0;
  bool MediumPresent = true;
  bool ReadOnly = false;
  uint64_t Size = 0, Free = 0;
};

struct MachineDescription {
  int CpuMaker = 0, CpuType = 0, CpuFamily = 0, CpuModel = 0, CpuStepping = 0;
  std::string CpuVendor, CpuManufacturer, CpuName;
  std::string BiosName, BiosCopyright, BiosExtended;
  double BiosDate = 0;  // days since 30 Dec 1899
  std::string ProductName, ServicePackNumber, RegisteredOwner, RegisteredOrganization;
  bool MacAddressesRead = false;
  std::vector<std::string> MacAddresses;
  std::vector<DriveInfo> Drives;
};
MachineDescription DescribeMachine();

}  // namespace tavrio::platform
