// The service program's command-line words, shared by its commands.
#pragma once
#include <string>

#include "shared/uKwStringList.h"

namespace tavrio {

// "console", "-console", "/CONSOLE", "--console" all name the switch console.
inline std::string SwitchName(const std::string& AArg) {
  std::string s = AArg;
  if (!s.empty() && (s[0] == '-' || s[0] == '/')) s.erase(0, 1);
  if (!s.empty() && s[0] == '-') s.erase(0, 1);  // --console
  return LowerCase(s);
}

}  // namespace tavrio
