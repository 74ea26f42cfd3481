/*
 * Reads and writes string values under HKEY_LOCAL_MACHINE. RegistryFilePath has no file to name
 * here and returns an empty text.
 */
#include "platform/registry.h"

#include <vector>

#include "wide.h"

namespace tavrio::platform {

using namespace win32;

// Returns nullopt when the key cannot be opened, the value is missing or not REG_SZ/REG_EXPAND_SZ,
// or it keeps growing through three tries. The first query asks only for the type and size.
// REG_EXPAND_SZ text comes back unexpanded.
std::optional<std::string> RegistryReadString(const std::string& key, const std::string& name) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Widen(key).c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS)
    return std::nullopt;
  const std::wstring wname = Widen(name);
  std::optional<std::string> result;
  DWORD type = 0, bytes = 0;
  LONG rc = RegQueryValueExW(h, wname.c_str(), nullptr, &type, nullptr, &bytes);
  // The value may grow between the two calls; try again with the new size.
  for (int attempt = 0; attempt < 3 && rc == ERROR_SUCCESS; ++attempt) {
    if (type != REG_SZ && type != REG_EXPAND_SZ) break;
    // One wchar_t more than the reported size leaves room for a NUL that was not stored. For
    // example, 10 bytes becomes 6 characters.
    std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    rc = RegQueryValueExW(h, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got);
    if (rc == ERROR_MORE_DATA) {
      bytes = got;
      rc = ERROR_SUCCESS;
      continue;
    }
    if (rc != ERROR_SUCCESS) break;
    // Stored strings need not end in a NUL; stop at the first one when they do.
    size_t len = got / sizeof(wchar_t);
    for (size_t i = 0; i < len; ++i)
      if (buf[i] == L'\0') {
        len = i;
        break;
      }
    result = Narrow(buf.data(), len);
    break;
  }
  RegCloseKey(h);
  return result;
}

// Creates the key when it is missing. The value is stored as REG_SZ with its terminating NUL
// counted, so "abc" is 4 wide characters, or 8 bytes.
bool RegistryWriteString(const std::string& key, const std::string& name, const std::string& value) {
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, Widen(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, &h, nullptr) != ERROR_SUCCESS)
    return false;
  const std::wstring wvalue = Widen(value);
  const LONG rc = RegSetValueExW(h, Widen(name).c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(wvalue.c_str()),
                                 static_cast<DWORD>((wvalue.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  return rc == ERROR_SUCCESS;
}

std::string RegistryFilePath() { return {}; }

}  // namespace tavrio::platform
