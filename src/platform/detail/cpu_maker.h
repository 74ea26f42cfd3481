// The processor maker of the machine description, from the vendor identification text
// that both systems report (CPUID's vendor string).
#pragma once
#include "platform/sysinfo.h"

namespace tavrio::platform::detail {

inline void SetCpuMaker(MachineDescription& m) {
  if (m.CpuVendor == "GenuineIntel") {
    m.CpuMaker = 1;
    m.CpuManufacturer = "Intel";
  } else if (m.CpuVendor == "AuthenticAMD") {
    m.CpuMaker = 2;
    m.CpuManufacturer = "AMD";
  } else {
    m.CpuMaker = 0;
    m.CpuManufacturer = m.CpuVendor;
  }
}

}  // namespace tavrio::platform::detail
