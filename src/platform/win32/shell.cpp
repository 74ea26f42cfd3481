#include "platform/shell.h"

#include "wide.h"

#include <shellapi.h>

namespace tavrio::platform {

using namespace win32;

std::string OpenFolder(const std::string& AFolder) {
  if (AFolder.empty()) return "no folder given";
  const std::wstring folder = Widen(AFolder);
  // explorer with the folder as its argument and working folder; the path is quoted as one
  // argument (a Windows path cannot hold a double quote).
  const std::wstring params = L"\"" + folder + L"\"";
  const HINSTANCE h = ShellExecuteW(nullptr, L"open", L"explorer.exe", params.c_str(), folder.c_str(), SW_SHOWNORMAL);
  if (reinterpret_cast<INT_PTR>(h) <= 32)
    return "cannot start explorer (error " + std::to_string(reinterpret_cast<INT_PTR>(h)) + ")";
  return {};
}

}  // namespace tavrio::platform
