// Version numbers embedded in an executable file: the version resource on Windows,
// the version marker that our build puts in every executable on POSIX.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tavrio::platform {

using VersionNumbers = std::array<uint16_t, 4>;  // most significant first

struct FileVersions {
  VersionNumbers File{};
  VersionNumbers Product{};
};

// Empty when the file is missing, unreadable or carries no version.
std::optional<FileVersions> ReadFileVersions(const std::string& path);

}  // namespace tavrio::platform
