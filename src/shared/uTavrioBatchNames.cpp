#include "shared/uTavrioBatchNames.h"

#include "platform/codepage.h"

namespace tavrio {

bool IsUsableFileNameChar(unsigned char c) {
  return c == '!' || c == '&' || c == '(' || c == ')' || c == '-' || (c >= '0' && c <= '9') ||
         (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '[' || c == ']' || c == '_' || c == '{' ||
         c == '}' || c == '~';
}

std::string BatchFileNameFor(const std::string& AClientID) {
  std::string ansi;
  try {
    ansi = platform::Utf8ToAnsi(AClientID);
  } catch (...) {
    ansi = AClientID;
  }
  std::string name;
  for (unsigned char c : ansi)
    if (IsUsableFileNameChar(c)) name += static_cast<char>(c);
  return name.empty() ? std::string() : name + ".csv";
}

}  // namespace tavrio
