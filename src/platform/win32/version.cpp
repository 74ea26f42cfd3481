/*
 * Reads a file's fixed version block and returns its file and product versions as four-part
 * numbers, or nothing when the file has no readable version resource.
 */
#include "platform/version.h"

#include <vector>

#include "wide.h"

namespace tavrio::platform {

std::optional<FileVersions> ReadFileVersions(const std::string& path) {
  const std::wstring wpath = win32::Widen(path);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(wpath.c_str(), &handle);
  if (size == 0) return std::nullopt;
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(wpath.c_str(), 0, size, data.data())) return std::nullopt;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &len) || !info ||
      len < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != 0xFEEF04BD)
    return std::nullopt;
  FileVersions v;
  // Each version is split from two DWORDs into four words, high word first: MS 0x00020005 and LS
  // 0x00010003 give 2.5.1.3.
  v.File = {HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
            HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS)};
  v.Product = {HIWORD(info->dwProductVersionMS), LOWORD(info->dwProductVersionMS),
               HIWORD(info->dwProductVersionLS), LOWORD(info->dwProductVersionLS)};
  return v;
}

}  // namespace tavrio::platform
