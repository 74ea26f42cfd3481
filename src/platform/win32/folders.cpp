#include "platform/folders.h"

#include "wide.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace tavrio::platform {

using namespace win32;

// The system's folder, not the environment: a service's environment may name another one
// (wine gives services the Public profile), and every program must find the same files.
std::string CommonAppDataFolderRaw() {
  PWSTR path = nullptr;
  std::string folder;
  if (SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &path) == S_OK && path)
    folder = Narrow(path, wcslen(path));
  CoTaskMemFree(path);
  return folder;
}

std::string TempFolder() {
  std::wstring dir = EnvW(L"TEMP");
  if (dir.empty()) {
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    if (n > 0 && n <= MAX_PATH) dir.assign(buf, n);
  }
  // Keep "C:\" whole: without its backslash it would mean the drive's current folder.
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return Narrow(dir);
}

std::string ProgramPath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return Narrow(buf.data(), n);
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace tavrio::platform
