// The program's arguments and the log switches read from them.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uKwLogging.h"
#include "uKwNonVisualUtils.h"
#include "uKwStringList.h"

namespace tavrio {

namespace {

// Integer text as the switches accept it: optional sign, decimal digits, or "$"/"0x"
// followed by hexadecimal digits.
bool TextToInt(const std::string& text, int& value) {
  std::string_view s = text;
  bool negative = false;
  // Example: "-$10" reads as -16, "$1F" as 31, "0x1f" as 31.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  long long v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || ptr != s.data() + s.size()) return false;
  if (negative) v = -v;
  // Values outside the 32-bit int range are refused rather than truncated.
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

std::vector<std::string>& ArgStore() {
  // A function-local static, created on first use, so its construction order against other globals
  // does not matter.
  static std::vector<std::string> args;
  return args;
}

}  // namespace

void SetProgramArguments(int argc, char** argv) {
  auto& args = ArgStore();
  args.clear();
  // argv[0] is skipped and a null entry is kept as an empty string, so positions still match.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
}

const std::vector<std::string>& ProgramArguments() { return ArgStore(); }

std::string GetCmdLineSwitchValue(const std::string& ASwitch, const std::string& ASwitchChars, bool AIgnoreCase) {
  for (const std::string& arg : ProgramArguments()) {
    if (arg.empty()) continue;
    // An empty ASwitchChars accepts arguments with any first character.
    if (!ASwitchChars.empty() && ASwitchChars.find(arg[0]) == std::string::npos) continue;
    const size_t colon = arg.find(':', 1);
    const size_t equals = arg.find('=', 1);
    // The first ':' or '=' after the switch character ends the name; an argument with neither, or
    // with nothing after it, is skipped.
    const size_t sep = std::min(colon, equals);
    if (sep == std::string::npos || sep + 1 == arg.size()) continue;
    const std::string_view name = std::string_view(arg).substr(1, sep - 1);
    // The first match wins: "-loglevel=3" and "/LogLevel:$A" (ignoring case) give "3" and "$A".
    if (AIgnoreCase ? SameText(name, ASwitch) : name == ASwitch) return arg.substr(sep + 1);
  }
  return {};
}

void ReadLogSwitches() {
  std::string value = Trim(GetCmdLineSwitchValue("loglevel", "-/", true));
  if (!value.empty()) {
    int level = 0;
    // Unreadable text keeps the current global level.
    if (!TextToInt(value, level)) level = GetGlobalLogLevel();
    SetGlobalLogLevel(level);
    SetGlobalLoggingEnabled(DefaultLogLevel.load() != 0);
  }
  value = Trim(GetCmdLineSwitchValue("logmachine", "-/", true));
  if (!value.empty()) {
    // Only an upper-case first letter counts, so "true" reads as false while "1", "T" and "Y" read
    // as true.
    LogMachineInfo = value[0] == '1' || value[0] == 'T' || value[0] == 'Y';
    SetGlobalLoggingEnabled(DefaultLoggingEnabled.load() || LogMachineInfo);
  }
  value = Trim(GetCmdLineSwitchValue("tracelogdir", "-/", true));
  if (!value.empty()) TraceLogDir = value;
}

void InitLoggingUnit(int argc, char** argv) {
  SetProgramArguments(argc, argv);
  ReadLogSwitches();
}

}  // namespace tavrio
