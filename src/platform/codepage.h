// Conversion between our internal UTF-8 text and the system's ANSI code page
// (Windows-1252 on POSIX, CP_ACP on Windows). Characters the code page cannot hold
// become '?'; invalid input bytes are replaced, never raise.
#pragma once
#include <string>

namespace tavrio::platform {

std::string Utf8ToAnsi(const std::string& utf8);
std::string AnsiToUtf8(const std::string& ansi);

}  // namespace tavrio::platform
