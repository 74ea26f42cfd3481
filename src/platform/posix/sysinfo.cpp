/*
 * Reads facts about the machine and the user's locale from Linux sources: environment variables,
 * /proc, sysfs, os-release, getifaddrs, uname and statvfs. A locale name is split into a language
 * and a country code, each looked up in a fixed table of English names. DescribeMachine fills one
 * MachineDescription from the CPU block, the DMI files, os-release, the network interfaces and the
 * root file system. A required source that fails throws SystemInfoError, while an optional one
 * leaves its fields empty; nothing is cached, so each call reads afresh.
 */
#include "platform/sysinfo.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "platform/detail/cpu_maker.h"
#include "platform/detail/days.h"

namespace tavrio::platform {

namespace {

struct CodeName {
  std::string_view code, name;
};

// Lowercase codes, matched exactly because SplitLocale lowercases the language first; a code not
// listed makes the display functions return empty.
constexpr CodeName kLanguages[] = {
    {"ar", "Arabic"},     {"bg", "Bulgarian"}, {"ca", "Catalan"},    {"cs", "Czech"},
    {"da", "Danish"},     {"de", "German"},    {"el", "Greek"},      {"en", "English"},
    {"es", "Spanish"},    {"et", "Estonian"},  {"fi", "Finnish"},    {"fr", "French"},
    {"he", "Hebrew"},     {"hr", "Croatian"},  {"hu", "Hungarian"},  {"is", "Icelandic"},
    {"it", "Italian"},    {"ja", "Japanese"},  {"ko", "Korean"},     {"lt", "Lithuanian"},
    {"lv", "Latvian"},    {"nb", "Norwegian Bokmål"}, {"nl", "Dutch"}, {"nn", "Norwegian Nynorsk"},
    {"no", "Norwegian"},  {"pl", "Polish"},    {"pt", "Portuguese"}, {"ro", "Romanian"},
    {"ru", "Russian"},    {"sk", "Slovak"},    {"sl", "Slovenian"},  {"sr", "Serbian"},
    {"sv", "Swedish"},    {"th", "Thai"},      {"tr", "Turkish"},    {"uk", "Ukrainian"},
    {"vi", "Vietnamese"}, {"zh", "Chinese"},
};

// Uppercase codes; a country not listed is shown by its raw code in DefaultLanguageDisplayName.
constexpr CodeName kCountries[] = {
    {"AR", "Argentina"},    {"AT", "Austria"},        {"AU", "Australia"},
    {"BE", "Belgium"},      {"BG", "Bulgaria"},       {"BR", "Brazil"},
    {"CA", "Canada"},       {"CH", "Switzerland"},    {"CL", "Chile"},
    {"CN", "China"},        {"CO", "Colombia"},       {"CZ", "Czechia"},
    {"DE", "Germany"},      {"DK", "Denmark"},        {"EE", "Estonia"},
    {"ES", "Spain"},        {"FI", "Finland"},        {"FR", "France"},
    {"GB", "United Kingdom"}, {"GR", "Greece"},       {"HK", "Hong Kong SAR"},
    {"HR", "Croatia"},      {"HU", "Hungary"},        {"IE", "Ireland"},
    {"IL", "Israel"},       {"IN", "India"},          {"IS", "Iceland"},
    {"IT", "Italy"},        {"JP", "Japan"},          {"KR", "Korea"},
    {"LT", "Lithuania"},    {"LU", "Luxembourg"},     {"LV", "Latvia"},
    {"MX", "Mexico"},       {"NL", "Netherlands"},    {"NO", "Norway"},
    {"NZ", "New Zealand"},  {"PE", "Peru"},           {"PH", "Philippines"},
    {"PL", "Poland"},       {"PT", "Portugal"},       {"RO", "Romania"},
    {"RS", "Serbia"},       {"RU", "Russia"},         {"SA", "Saudi Arabia"},
    {"SE", "Sweden"},       {"SG", "Singapore"},      {"SI", "Slovenia"},
    {"SK", "Slovakia"},     {"TH", "Thailand"},       {"TR", "Turkey"},
    {"TW", "Taiwan"},       {"UA", "Ukraine"},        {"US", "United States"},
    {"VN", "Vietnam"},      {"ZA", "South Africa"},
};

template <size_t N>
std::string_view Lookup(const CodeName (&table)[N], std::string_view code) {
  // Linear scan in which the first equal code wins; no entry has an empty code, so an empty code
  // always gives an empty view, which callers read as unknown.
  for (const auto& e : table)
    if (e.code == code) return e.name;
  return {};
}

// The locale name in force for messages, as POSIX ranks the variables; the C library's
// own setting when none is set.
std::string LocaleName() {
  // The first variable that is set and non-empty wins, so LC_ALL="" falls through to LC_MESSAGES.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  // A null locale argument only queries the current setting and changes nothing.
  const char* cur = std::setlocale(LC_MESSAGES, nullptr);
  return cur ? cur : "";
}

// "en_US.UTF-8@euro" -> language "en", country "US".
void SplitLocale(const std::string& loc, std::string& lang, std::string& country) {
  // "de_AT.UTF-8" gives base "de_AT", a separator at 2, language "de" and country "AT"; "pt-BR"
  // splits the same way, and "C.UTF-8" gives language "c" with no country.
  const std::string base = loc.substr(0, loc.find_first_of(".@"));
  const size_t us = base.find_first_of("_-");
  lang = base.substr(0, us);
  for (char& c : lang) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Everything after the first separator becomes the country, so "zh-hant-TW" gives "HANT-TW",
  // which no table entry matches.
  country = us == std::string::npos ? std::string() : base.substr(us + 1);
  for (char& c : country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  // A string of nothing but whitespace yields empty.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// One line of a small text file (sysfs), trimmed; empty when unreadable.
std::string ReadLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  // Only the first line is read; a missing file fails getline and yields empty.
  if (!std::getline(in, line)) return {};
  return Trim(line);
}

int ToInt(const std::string& s) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // No leading digits gives 0; trailing text is ignored, so "12abc" gives 12.
  return end == s.c_str() ? 0 : static_cast<int>(v);
}

std::string OsReleasePrettyName() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      // rfind from position 0 is a prefix test; 12 is the length of "PRETTY_NAME=".
      if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
      std::string v = Trim(line.substr(12));
      // Strips one pair of matching outer quotes, single or double.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      std::string out;  // shell-style escapes: \" \\ \$ \`
      for (size_t i = 0; i < v.size(); ++i) {
        // A backslash is dropped and the next character kept as is, so Foo \"Bar\" becomes Foo
        // "Bar"; a lone trailing backslash is kept.
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        out += v[i];
      }
      return out;
    }
  }
  return {};
}

void ReadCpu(MachineDescription& m) {
  std::ifstream in("/proc/cpuinfo");
  if (!in) throw SystemInfoError("cannot read /proc/cpuinfo");
  std::string line;
  std::string altName;
  while (std::getline(in, line)) {
    // A blank line ends the first processor's block, so fields of later blocks are never read.
    if (Trim(line).empty()) break;  // first processor only
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, colon));
    const std::string val = Trim(line.substr(colon + 1));
    if (key == "vendor_id") m.CpuVendor = val;
    else if (key == "cpu family") m.CpuFamily = ToInt(val);
    else if (key == "model") m.CpuModel = ToInt(val);
    else if (key == "stepping") m.CpuStepping = ToInt(val);
    else if (key == "model name") m.CpuName = val;
    else if (key == "Processor" || key == "cpu model" || key == "Hardware") {
      // Keys used on other architectures; the first one seen is kept and used only when "model
      // name" is absent.
      if (altName.empty()) altName = val;
    }
  }
  if (m.CpuName.empty()) m.CpuName = altName;
  detail::SetCpuMaker(m);
}

void ReadMacAddresses(MachineDescription& m) {
  ifaddrs* list = nullptr;
  // The flag is set only after getifaddrs succeeds, so true with an empty list means no interface
  // qualified.
  if (::getifaddrs(&list) != 0) return;  // MacAddressesRead stays false
  m.MacAddressesRead = true;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // Only packet-family entries carry the hardware address, one entry per interface.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
    if (a->ifa_flags & IFF_LOOPBACK) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    // Only 6-byte addresses are taken, and an all-zero one is skipped.
    if (ll->sll_halen != 6) continue;
    bool zero = true;
    for (int i = 0; i < 6; ++i) zero = zero && ll->sll_addr[i] == 0;
    if (zero) continue;
    // 17 characters of six hex pairs with dashes, plus the terminator.
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X-%02X-%02X-%02X-%02X-%02X", ll->sll_addr[0], ll->sll_addr[1],
                  ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
    m.MacAddresses.emplace_back(buf);
  }
  ::freeifaddrs(list);
}

// The device the root file system is mounted from (the last mount on "/" wins).
std::string RootMountSource() {
  std::ifstream in("/proc/self/mounts");
  std::string line, source;
  while (std::getline(in, line)) {
    const size_t a = line.find(' ');
    if (a == std::string::npos) continue;
    const size_t b = line.find(' ', a + 1);
    // The second space-separated field is the mount point; "/dev/sda2 / ext4 rw 0 0" gives
    // "/dev/sda2", and a later mount on "/" overwrites an earlier one.
    if (line.compare(a + 1, b - a - 1, "/") == 0) source = line.substr(0, a);
  }
  return source;
}

}  // namespace

std::string DefaultLanguageDisplayName() {
  std::string lang, country;
  SplitLocale(LocaleName(), lang, country);
  const std::string_view name = Lookup(kLanguages, lang);
  if (name.empty()) return {};  // "C", "POSIX", unset or unknown
  std::string out(name);
  if (!country.empty()) {
    const std::string_view cname = Lookup(kCountries, country);
    // "de_CH.UTF-8" gives "German (Switzerland)", and "en_XX" gives "English (XX)".
    out += " (" + (cname.empty() ? country : std::string(cname)) + ")";
  }
  return out;
}

std::string LocaleEnglishName() {
  std::string lang, country;
  SplitLocale(LocaleName(), lang, country);
  // The language's English name alone, with no country.
  return std::string(Lookup(kLanguages, lang));
}

std::string ComputerName() {
  char buf[256] = {};
  // Passing one byte less than the zeroed buffer keeps a terminator even when the name is cut
  // short.
  if (::gethostname(buf, sizeof buf - 1) != 0) {
    utsname u{};
    if (::uname(&u) != 0) throw SystemInfoError(std::string("cannot read host name: ") + std::strerror(errno));
    return u.nodename;
  }
  return buf;
}

std::string DomainName() {
  utsname u{};
  if (::uname(&u) != 0) throw SystemInfoError(std::string("cannot read domain name: ") + std::strerror(errno));
  const std::string d = u.domainname;
  // uname reports "(none)" when no domain is set.
  return d == "(none)" ? std::string() : d;
}

OSVersionInfo OSVersion() {
  utsname u{};
  if (::uname(&u) != 0) throw SystemInfoError(std::string("cannot read system version: ") + std::strerror(errno));
  OSVersionInfo v;
  v.Platform = OSPlatform::Other;
  v.Name = u.sysname;
  // Up to three numeric parts, stopping at the first one not followed by '.'; "6.5.0-14-generic"
  // gives 6, 5 and 0, and parts never reached keep OSVersionInfo's defaults.
  int* parts[] = {&v.Major, &v.Minor, &v.Build};
  const char* p = u.release;
  for (int* part : parts) {
    // A release that starts with a non-digit leaves every part at its default.
    if (*p < '0' || *p > '9') break;
    char* end = nullptr;
    *part = static_cast<int>(std::strtol(p, &end, 10));
    p = end;
    if (*p != '.') break;
    ++p;
  }
  return v;
}

MachineDescription DescribeMachine() {
  MachineDescription m;
  ReadCpu(m);
  // Absent on machines without DMI tables (many ARM boards, some containers): left empty.
  m.BiosName = ReadLine("/sys/class/dmi/id/bios_vendor");
  m.BiosExtended = ReadLine("/sys/class/dmi/id/bios_version");
  m.BiosDate = detail::ParseMonthDayYear(ReadLine("/sys/class/dmi/id/bios_date").c_str());
  m.ProductName = OsReleasePrettyName();
  ReadMacAddresses(m);

  struct statvfs fs{};
  if (::statvfs("/", &fs) != 0)
    throw SystemInfoError(std::string("cannot read the root file system: ") + std::strerror(errno));
  DriveInfo d;
  // A single entry for the root file system, with a fixed letter and type.
  d.Letter = 'c';
  d.Type = "Fixed";
  d.VolumeName = RootMountSource();
  // Only the low 32 bits of the file system id are kept.
  d.SerialNo = static_cast<uint32_t>(fs.f_fsid & 0xFFFFFFFFu);
  d.MediumPresent = true;
  d.ReadOnly = (fs.f_flag & ST_RDONLY) != 0;
  // Both counts are in f_frsize units; f_bavail counts only blocks open to unprivileged users, so
  // reserved blocks are not in Free.
  d.Size = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
  d.Free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  m.Drives.push_back(std::move(d));
  return m;
}

}  // namespace tavrio::platform
