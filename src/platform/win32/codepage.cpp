#include "platform/codepage.h"

#include "wide.h"

namespace tavrio::platform {

namespace {

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::string Utf8ToAnsi(const std::string& utf8) {
  if (IsAscii(utf8)) return utf8;
  // Invalid UTF-8 has become U+FFFD here, which the ANSI page lacks: it turns into '?'.
  const std::wstring w = win32::Widen(utf8);
  if (w.empty()) return std::string(utf8.size(), '?');
  // A system whose ANSI page is UTF-8 takes the text as it is (invalid bytes replaced);
  // that page also refuses the flags and default character below.
  if (GetACP() == CP_UTF8) return win32::Narrow(w);
  // No best fit: a character the code page cannot hold must become '?', not a look-alike.
  const DWORD flags = WC_NO_BEST_FIT_CHARS;
  const int n = WideCharToMultiByte(CP_ACP, flags, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    "?", nullptr);
  if (n <= 0) return std::string(utf8.size(), '?');
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, flags, w.data(), static_cast<int>(w.size()), out.data(), n, "?", nullptr);
  return out;
}

std::string AnsiToUtf8(const std::string& ansi) {
  if (IsAscii(ansi)) return ansi;
  if (GetACP() == CP_UTF8) return win32::Narrow(win32::Widen(ansi));
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), w.data(), n);
  return win32::Narrow(w);
}

}  // namespace tavrio::platform
