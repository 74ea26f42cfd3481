/*
 * Gathers a description of the Windows machine and its user session: locale names, computer and
 * account domain names, the real OS version, and, through DescribeMachine, CPU identity, BIOS and
 * product strings from the registry, MAC addresses and per-drive details. Helpers in the anonymous
 * namespace each fill or return one piece, and DescribeMachine calls them in turn on a single
 * MachineDescription. Optional data that cannot be read leaves its fields empty. Failing to list
 * the drives or to read the locale, computer name, domain or version raises SystemInfoError with
 * the system's error text.
 */
#include "platform/sysinfo.h"

// winsock2.h must come before windows.h; iphlpapi.h needs both.
#include <winsock2.h>
#include <iphlpapi.h>

#include "wide.h"

#if defined(_M_X64) || defined(_M_IX86) || defined(__x86_64__) || defined(__i386__)
#include <intrin.h>
// Marks builds whose target has the cpuid instruction; without it ReadCpu falls back to registry
// strings.
#define TAVRIO_HAVE_CPUID 1
#endif

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/detail/cpu_maker.h"
#include "platform/detail/days.h"

namespace tavrio::platform {

using namespace win32;

namespace {

std::string LocaleInfo(LCID lcid, LCTYPE type) {
  // The first call asks only for the needed length in characters, counting the terminating NUL;
  // zero or less means the lookup failed.
  const int n = GetLocaleInfoW(lcid, type, nullptr, 0);
  if (n <= 0) return {};
  std::wstring buf(static_cast<size_t>(n), L'\0');
  const int got = GetLocaleInfoW(lcid, type, buf.data(), n);
  if (got <= 0) return {};
  buf.resize(static_cast<size_t>(got - 1));  // without the NUL
  return Narrow(buf);
}

// A string value under HKEY_LOCAL_MACHINE in the 64-bit view; empty when absent.
std::string MachineString(const wchar_t* subkey, const wchar_t* name) {
  // The 64-bit view is forced so a 32-bit build reads the same keys a 64-bit one does, not the
  // redirected ones.
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &h) != ERROR_SUCCESS)
    return {};
  std::string result;
  DWORD bytes = 0;
  if (RegGetValueW(h, nullptr, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                   nullptr, &bytes) == ERROR_SUCCESS &&
      bytes > 0) {
    // One element more than the reported size keeps a NUL inside the buffer, so the wstring built
    // from data() stops within it; RRF_NOEXPAND returns expandable strings as stored.
    std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    if (RegGetValueW(h, nullptr, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                     buf.data(), &bytes) == ERROR_SUCCESS)
      result = Narrow(std::wstring(buf.data()));
  }
  // Once the key is opened it is closed on every path, whether or not the value was found.
  RegCloseKey(h);
  return result;
}

// Closes the held handle when it leaves scope, so each early return in TokenDomain releases the
// token.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h) CloseHandle(h);
  }
};

// The domain of the account this process runs under, from its token.
bool TokenDomain(std::string& domain) {
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.h)) return false;
  DWORD len = 0;
  // Sizing call: it fails but reports in len the bytes that TOKEN_USER and its SID need.
  GetTokenInformation(token.h, TokenUser, nullptr, 0, &len);
  if (len == 0) return false;
  std::vector<BYTE> buf(len);
  if (!GetTokenInformation(token.h, TokenUser, buf.data(), len, &len)) return false;
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buf.data());
  DWORD nameLen = 0, domLen = 0;
  SID_NAME_USE use;
  // Sizing call for both names; it must fail with ERROR_INSUFFICIENT_BUFFER and report a domain
  // length, otherwise the SID is not resolved here. The sizes include the NUL.
  LookupAccountSidW(nullptr, user->User.Sid, nullptr, &nameLen, nullptr, &domLen, &use);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || domLen == 0) return false;
  std::wstring name(nameLen, L'\0'), dom(domLen, L'\0');
  if (!LookupAccountSidW(nullptr, user->User.Sid, name.data(), &nameLen, dom.data(), &domLen, &use))
    return false;
  // On success domLen is the length without the NUL, so the trailing terminator is dropped.
  dom.resize(domLen);
  domain = Narrow(dom);
  return true;
}

void ReadCpu(MachineDescription& m) {
#ifdef TAVRIO_HAVE_CPUID
  int r[4] = {};
  // Leaf 0 returns the highest standard leaf in EAX and the 12-character vendor string spread over
  // EBX, EDX and ECX in that order.
  __cpuid(r, 0);
  const int maxLeaf = r[0];
  char vendor[13] = {};
  std::memcpy(vendor, &r[1], 4);      // EBX
  std::memcpy(vendor + 4, &r[3], 4);  // EDX
  std::memcpy(vendor + 8, &r[2], 4);  // ECX
  m.CpuVendor = vendor;
  if (maxLeaf >= 1) {
    __cpuid(r, 1);
    const unsigned eax = static_cast<unsigned>(r[0]);
    const unsigned baseFamily = (eax >> 8) & 0xF, baseModel = (eax >> 4) & 0xF;
    m.CpuStepping = static_cast<int>(eax & 0xF);
    m.CpuType = static_cast<int>((eax >> 12) & 0x3);
    // The extended family (bits 20-27) is added only when the base family is 0xF: base 0xF with
    // extended 0x8 gives 0x17 = 23.
    m.CpuFamily = static_cast<int>(baseFamily == 0xF ? baseFamily + ((eax >> 20) & 0xFF) : baseFamily);
    // For families 6 and 0xF the extended model (bits 16-19) becomes the high nibble: eax
    // 0x000906EA gives stepping 10, family 6, model 0x9E = 158.
    m.CpuModel = static_cast<int>(baseFamily == 0x6 || baseFamily == 0xF
                                      ? baseModel | (((eax >> 16) & 0xF) << 4)
                                      : baseModel);
  }
  __cpuid(r, static_cast<int>(0x80000000u));
  // The highest extended leaf must reach 0x80000004; leaves 0x80000002 to 0x80000004 each return
  // 16 bytes of the brand string, 48 characters in all, and the 49th byte keeps the NUL.
  if (static_cast<unsigned>(r[0]) >= 0x80000004u) {
    char brand[49] = {};
    for (unsigned i = 0; i < 3; ++i) {
      __cpuid(r, static_cast<int>(0x80000002u + i));
      std::memcpy(brand + i * 16, r, 16);
    }
    std::string name = brand;
    // The brand string may be padded with blanks on either side; an all-blank string becomes
    // empty.
    const size_t b = name.find_first_not_of(' ');
    m.CpuName = b == std::string::npos ? std::string() : name.substr(b, name.find_last_not_of(' ') - b + 1);
  }
#else
  m.CpuVendor = MachineString(L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"VendorIdentifier");
  m.CpuName = MachineString(L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"ProcessorNameString");
#endif
  // Runs on both paths, after the vendor and name fields are filled.
  detail::SetCpuMaker(m);
}

void ReadMacAddresses(MachineDescription& m) {
  const ULONG flags = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                      GAA_FLAG_SKIP_DNS_SERVER;
  // Starts at 16 KiB. On ERROR_BUFFER_OVERFLOW the call writes the size it needs into size, and
  // the next attempt resizes to it, for up to four tries.
  ULONG size = 16 * 1024;
  std::vector<BYTE> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  // ERROR_NO_DATA still counts as a successful read with an empty list; any other error leaves
  // MacAddressesRead false.
  if (rc == ERROR_NO_DATA) {
    m.MacAddressesRead = true;  // no adapters at all
    return;
  }
  if (rc != NO_ERROR) return;
  m.MacAddressesRead = true;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    // Loopback adapters and addresses that are not six bytes long are skipped, as are all-zero
    // ones below.
    if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK || a->PhysicalAddressLength != 6) continue;
    const BYTE* p = a->PhysicalAddress;
    if (!(p[0] | p[1] | p[2] | p[3] | p[4] | p[5])) continue;
    char text[18];
    // Upper-case hex pairs joined by dashes, e.g. 00-1A-2B-3C-4D-5E; 17 characters plus the NUL
    // fit text[18].
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", p[0], p[1], p[2], p[3], p[4], p[5]);
    m.MacAddresses.emplace_back(text);
  }
}

const char* DriveTypeText(UINT type) {
  switch (type) {
    case DRIVE_REMOVABLE: return "Floppy";
    case DRIVE_FIXED: return "Fixed";
    case DRIVE_REMOTE: return "Network";
    case DRIVE_CDROM: return "CDROM";
    case DRIVE_RAMDISK: return "RAM";
    default: return "Unknown";
  }
}

// Whether a temporary file can be created and removed in the drive's root.
bool RootIsWritable(const std::wstring& root) {
  wchar_t tmp[MAX_PATH + 1];
  // With unique 0 the call creates the file itself, so it must be deleted; failing to create or
  // delete it counts as not writable.
  if (GetTempFileNameW(root.c_str(), L"tvr", 0, tmp) == 0) return false;
  return DeleteFileW(tmp) != 0;
}

void ReadDrives(MachineDescription& m) {
  const DWORD mask = GetLogicalDrives();
  if (mask == 0) throw SystemInfoError("cannot list the drives: " + ErrorText(GetLastError()));
  // An empty floppy or card reader must not pop up "insert a disk" while we look.
  DWORD oldMode = 0;
  // The previous mode is saved so it can be restored after the loop.
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
  for (int i = 0; i < 26; ++i) {
    // Bit i of the mask stands for drive letter 'A' + i; e.g. mask 0x5 lists A and C.
    if (!(mask & (1u << i))) continue;
    DriveInfo d;
    // The letter is stored in lower case while the root path uses upper case, e.g. c and C:\.
    d.Letter = static_cast<char>('a' + i);
    const std::wstring root = std::wstring(1, static_cast<wchar_t>(L'A' + i)) + L":\\";
    const UINT type = GetDriveTypeW(root.c_str());
    d.Type = DriveTypeText(type);
    wchar_t volume[MAX_PATH + 1] = {};
    DWORD serial = 0;
    d.MediumPresent =
        GetVolumeInformationW(root.c_str(), volume, MAX_PATH + 1, &serial, nullptr, nullptr, nullptr, 0) != 0;
    if (d.MediumPresent) {
      d.VolumeName = Narrow(std::wstring(volume));
      d.SerialNo = serial;
      d.ReadOnly = !RootIsWritable(root);
      if (type == DRIVE_FIXED) {
        ULARGE_INTEGER avail, total, totalFree;
        // Sizes are read only for fixed drives; Free is the space available to this account, which
        // quotas can make smaller than the total free space.
        if (GetDiskFreeSpaceExW(root.c_str(), &avail, &total, &totalFree)) {
          d.Size = total.QuadPart;
          d.Free = avail.QuadPart;
        }
      }
    }
    m.Drives.push_back(std::move(d));
  }
  SetThreadErrorMode(oldMode, nullptr);
}

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);

bool RealVersion(OSVERSIONINFOEXW& vi) {
  // The size field must be set before either call; the struct is cleared again before the fallback
  // so no partial result from RtlGetVersion remains.
  vi = {};
  vi.dwOSVersionInfoSize = sizeof vi;
  // RtlGetVersion tells the version as it is; GetVersionEx is capped by the manifest.
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    if (FARPROC proc = GetProcAddress(ntdll, "RtlGetVersion")) {
      // Casting through a plain function pointer type takes FARPROC to the real signature; a
      // return of 0 is success.
      auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void (*)()>(proc));
      if (fn(&vi) == 0) return true;
    }
  }
  vi = {};
  vi.dwOSVersionInfoSize = sizeof vi;
  // OSVERSIONINFOEXW begins with the fields of OSVERSIONINFOW, and the size field tells the call
  // which form it is given.
  return GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&vi)) != 0;
}

}  // namespace

std::string DefaultLanguageDisplayName() {
  // Name of the user's UI language; empty when the lookup fails.
  return LocaleInfo(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), LOCALE_SLANGUAGE);
}

std::string LocaleEnglishName() {
  std::string name = LocaleInfo(LOCALE_SYSTEM_DEFAULT, LOCALE_SENGLANGUAGE);
  // An empty name is taken as failure; the error text comes from the last error left by
  // GetLocaleInfoW.
  if (name.empty()) throw SystemInfoError("cannot read the system locale: " + ErrorText(GetLastError()));
  return name;
}

std::string ComputerName() {
  DWORD size = 0;
  // Sizing call: size receives the length needed including the NUL; the second call sets it to the
  // length without it, which the resize uses.
  GetComputerNameExW(ComputerNameNetBIOS, nullptr, &size);
  if (size == 0) throw SystemInfoError("cannot read the computer name: " + ErrorText(GetLastError()));
  std::wstring name(size, L'\0');
  if (!GetComputerNameExW(ComputerNameNetBIOS, name.data(), &size))
    throw SystemInfoError("cannot read the computer name: " + ErrorText(GetLastError()));
  name.resize(size);
  return Narrow(name);
}

std::string DomainName() {
  std::string domain;
  // The domain of the token's account is preferred; the USERDOMAIN variable is the fallback.
  if (TokenDomain(domain)) return domain;
  const std::wstring env = EnvW(L"USERDOMAIN");
  if (!env.empty()) return Narrow(env);
  throw SystemInfoError("cannot read the account's domain: " + ErrorText(GetLastError()));
}

OSVersionInfo OSVersion() {
  OSVERSIONINFOEXW vi;
  if (!RealVersion(vi)) throw SystemInfoError("cannot read the Windows version: " + ErrorText(GetLastError()));
  OSVersionInfo v;
  switch (vi.dwPlatformId) {
    case VER_PLATFORM_WIN32_NT: v.Platform = OSPlatform::NT; break;
    case VER_PLATFORM_WIN32_WINDOWS: v.Platform = OSPlatform::Win9x; break;
    default: v.Platform = OSPlatform::Other; break;
  }
  v.Major = static_cast<int>(vi.dwMajorVersion);
  v.Minor = static_cast<int>(vi.dwMinorVersion);
  // On Win9x the high word of dwBuildNumber holds the major and minor version, so only the low
  // word is the build.
  v.Build = static_cast<int>(v.Platform == OSPlatform::Win9x ? (vi.dwBuildNumber & 0xFFFF) : vi.dwBuildNumber);
  // szCSDVersion holds the service pack text and is empty when none is installed.
  v.ServicePack = Narrow(std::wstring(vi.szCSDVersion));
  return v;
}

MachineDescription DescribeMachine() {
  MachineDescription m;
  ReadCpu(m);
  const wchar_t* bios = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
  m.BiosName = MachineString(bios, L"BIOSVendor");
  m.BiosExtended = MachineString(bios, L"BIOSVersion");
  // An absent value reaches the parser as an empty string.
  m.BiosDate = detail::ParseMonthDayYear(MachineString(bios, L"BIOSReleaseDate").c_str());

  const wchar_t* cv = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  m.ProductName = MachineString(cv, L"ProductName");
  m.RegisteredOwner = MachineString(cv, L"RegisteredOwner");
  m.RegisteredOrganization = MachineString(cv, L"RegisteredOrganization");
  OSVERSIONINFOEXW vi;
  // ServicePackNumber stays unset when the version cannot be read or no service pack is installed.
  if (RealVersion(vi) && vi.wServicePackMajor > 0) m.ServicePackNumber = std::to_string(vi.wServicePackMajor);

  ReadMacAddresses(m);
  // ReadDrives throws when the drives cannot be listed, and then the whole description fails.
  ReadDrives(m);
  return m;
}

}  // namespace tavrio::platform
