// The start-of-log header: the machine, the locale and the operating system.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/sysinfo.h"
#include "uKwLogging.h"
#include "uKwNonVisualUtils.h"
#include "uKwStringList.h"

namespace tavrio {

namespace {

// Only A to Z are lowered, whatever the locale.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Hex8(uint32_t v) {
  char buf[16];
  // Eight upper-case hex digits, zero-padded: 0x1A2B prints "00001A2B".
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

}  // namespace

// "Windows" names by platform and version; the system's own name elsewhere.
std::string OperatingSystemLine(const platform::OSVersionInfo& v) {
  using platform::OSPlatform;
  std::string name;
  bool known = true;
  int build = v.Build;
  switch (v.Platform) {
    case OSPlatform::NT:
      // Any major 6 prints "Windows 7" and major 7 "Windows 8", whatever the minor.
      if (v.Major == 4) name = "Windows NT";
      else if (v.Major == 5 && v.Minor == 0) name = "Windows 2000";
      else if (v.Major == 5 && v.Minor == 1) name = "Windows XP";
      else if (v.Major == 5 && v.Minor == 2) name = "Windows 2003";
      else if (v.Major == 6) name = "Windows 7";
      else if (v.Major == 7) name = "Windows 8";
      else if (v.Major == 10) name = "Windows 10";
      else known = false;
      break;
    case OSPlatform::Win9x: {
      // On this platform only the low 16 bits of the build are printed.
      build &= 0xFFFF;
      const std::string sp = Trim(v.ServicePack);
      // Service pack letters B and C turn a minor below 10 into "Windows?".
      if (v.Minor < 10) name = (sp == "B" || sp == "C") ? "Windows?" : "Windows 95";
      else if (v.Minor < 90) name = "Windows 98";
      else known = false;
      break;
    }
    case OSPlatform::Other:
      name = v.Name;
      // A platform that reports no name is treated as unknown.
      known = !name.empty();
      break;
  }
  char buf[512];
  // Unknown systems print only "Windows? major.minor", without build or service pack; e.g. NT 10.0
  // build 19045 with no service pack prints "Windows 10 10.0 (Build 19045)".
  if (!known)
    std::snprintf(buf, sizeof buf, "%s %d.%d", "Windows?", v.Major, v.Minor);
  else if (!v.ServicePack.empty())
    std::snprintf(buf, sizeof buf, "%s %d.%d (Build %d: %s)", name.c_str(), v.Major, v.Minor, build,
                  v.ServicePack.c_str());
  else
    std::snprintf(buf, sizeof buf, "%s %d.%d (Build %d)", name.c_str(), v.Major, v.Minor, build);
  // Lines longer than the buffer are cut short by snprintf, never overrun.
  return buf;
}

void TKwLogger::WriteHeader() noexcept {
  auto line = [this](const std::string& text) { log(0, text, LOG_INFO, ""); };
  try {
    const std::string rule(86, '=');
    line("");
    line(rule);
    line("START OF LOG");
    line(rule);
    line("");
    line("LogLevel = " + std::to_string(LogLevel()));
    line("");
    // A failing system query replaces the rest of the machine block with one marker line; the
    // operating system line after it is still written.
    try {
      const std::string language = platform::DefaultLanguageDisplayName();
      line("Language : " + (language.empty() ? std::string("[could not be determined]") : language));
      line("Locale   : " + platform::LocaleEnglishName());
      line("Computer : " + platform::ComputerName());
      line("Domain   : " + platform::DomainName());
      if (LogMachineInfo) {
        const platform::MachineDescription m = platform::DescribeMachine();
        line("CPU      : " + std::to_string(m.CpuMaker));
        line("     Processor    : " + std::to_string(m.CpuType));
        line("     Family       : " + std::to_string(m.CpuFamily));
        line("     Model        : " + std::to_string(m.CpuModel));
        line("     Step         : " + std::to_string(m.CpuStepping));
        line("     Vendor       : " + m.CpuVendor);
        line("     Manufacturer : " + m.CpuManufacturer);
        line("     Name         : " + m.CpuName);
        line("BIOS     : " + m.BiosName);
        line("     Copyright    : " + m.BiosCopyright);
        line("     Extended     : " + m.BiosExtended);
        line("     Date         : " + FormatDateTime("mm/dd/yyyy hh:nn:ss", m.BiosDate));
        line("Windows  : " + m.ProductName);
        line("     Service pack : " + (m.ServicePackNumber.empty() ? std::string() : "SP" + m.ServicePackNumber));
        line("     Owner        : " + m.RegisteredOwner);
        line("     Registered to: " + m.RegisteredOrganization);
        if (m.MacAddressesRead) {
          line("MAC addresses:");
          for (const auto& mac : m.MacAddresses) line("     " + mac);
        }
        // Only drives of type "Fixed" report size and free space; others print 0, and a drive
        // without a medium shows "n/a" for read/write.
        for (const auto& d : m.Drives) {
          const bool fixed = d.Type == "Fixed";
          line(std::string(1, AsciiLower(d.Letter)) + "    :");
          line("     Owner        : " + m.RegisteredOwner);
          line("     Type         :" + d.Type);
          line("     VolumeInfo   :" + d.VolumeName);
          line("     SerialNo     :" + Hex8(d.SerialNo));
          line(std::string("     ReadWrite    :") + (!d.MediumPresent ? "n/a" : d.ReadOnly ? "R/O" : "R/W"));
          line("     DriveSize    :" + std::to_string(fixed ? d.Size : 0));
          line("     DriveFree    :" + std::to_string(fixed ? d.Free : 0));
        }
      }
    } catch (...) {
      line("*** full system information could not be obtained ***");
    }
    line("");
    // The outer catch swallows everything because the method is noexcept, so an exception escaping
    // would end the program.
    line(OperatingSystemLine(platform::OSVersion()));
  } catch (...) {
  }
}

}  // namespace tavrio
