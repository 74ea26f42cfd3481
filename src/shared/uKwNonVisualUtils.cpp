/*
 * Shared helpers for the program folder, path joining, left padding, boolean text, local/UTC
 * conversion of TDateTime values and four-part version texts. InitExeDir fills the global ExeDir
 * once at start-up; the other functions keep no state and query the platform on each call.
 */
#include "uKwNonVisualUtils.h"

#include <cmath>

#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/version.h"
#include "uKwExceptions.h"
#include "uKwStringList.h"

namespace tavrio {

std::string ExeDir;

void InitExeDir() {
  const std::string path = platform::ProgramPath();
  const size_t slash = path.find_last_of(platform::PathDelim);
  // A program path with no separator leaves ExeDir empty instead of holding a relative folder.
  ExeDir = slash == std::string::npos ? std::string() : IncludeBackslash(path.substr(0, slash));
}

std::string IncludeBackslash(const std::string& folder) {
  if (folder.empty() || folder.back() == platform::PathDelim) return folder;
  return folder + platform::PathDelim;
}

// Example: {"a/", "/b", "c"} gives "a/b/c". An empty first part still gets a separator, so {"",
// "b"} gives "/b". Only one leading separator is dropped, so "//b" keeps one.
std::string JoinPath(std::initializer_list<std::string> parts) {
  auto it = parts.begin();
  if (it == parts.end()) return {};
  std::string result = *it;
  for (++it; it != parts.end(); ++it) {
    std::string_view part = *it;
    if (!part.empty() && part.front() == platform::PathDelim) part.remove_prefix(1);
    if (result.empty() || result.back() != platform::PathDelim) result += platform::PathDelim;
    result += part;
  }
  return result;
}

std::string LPad(const std::string& S, int32_t Len, char Ch) {
  if (Len < 0) throw ELPadException("Exception in LPad: Invalid negative length passed in call to LPAD()");
  try {
    const size_t len = static_cast<size_t>(Len);
    // A length shorter than the text cuts from the right: LPad("12345", 3, '0') gives "123", while
    // LPad("7", 3, '0') gives "007".
    if (len < S.size()) return S.substr(0, len);
    return std::string(len - S.size(), Ch) + S;
  } catch (const std::exception& e) {
    throw ELPadException(std::string("Exception in LPad: ") + e.what());
  }
}

std::string BoolToText(bool value) { return value ? "True" : "False"; }

bool TextToBool(const std::string& text) {
  const std::string t = UpperCase(Trim(text));
  if (t.empty()) return false;
  if (t == "-1") return true;
  // Example: " yes " becomes "YES" and is true by its first letter; "-1" is true only as a whole
  // text; "0", "No" and "" are false.
  return t[0] == '1' || t[0] == 'T' || t[0] == 'Y';
}

int32_t TimeZoneBias() { return platform::TimeZoneBiasMinutes(); }

// The bias is in minutes and TDateTime counts days, so a bias of 60 shifts the value by 60/1440,
// about 0.0417; UTCToLocal subtracts the same amount.
TDateTime LocalToUTC(TDateTime value) { return value + TimeZoneBias() / 1440.0; }
TDateTime UTCToLocal(TDateTime value) { return value - TimeZoneBias() / 1440.0; }

std::string DateTimeToUTCText(TDateTime value) {
  return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", LocalToUTC(value));
}

TDateTime UTCTextToDateTime(const std::string& text) {
  const auto utc = ParseIsoDateTime(text);
  return utc ? UTCToLocal(*utc) : 0;
}

// Keeps the day fraction: 2.75 gives 0.75. trunc rounds toward zero, so -1.25 gives -0.25.
TDateTime TimeOfDay(TDateTime value) { return value - std::trunc(value); }

namespace {
std::string VersionText(const platform::VersionNumbers& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}
}  // namespace

std::string GetFileVersionText(const std::string& path) {
  const auto versions = platform::ReadFileVersions(path);
  return versions ? VersionText(versions->File) : std::string();
}

std::string GetProductVersionText(const std::string& path) {
  const auto versions = platform::ReadFileVersions(path);
  return versions ? VersionText(versions->Product) : std::string();
}

}  // namespace tavrio
