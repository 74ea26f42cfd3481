// Machine-wide string values: HKEY_LOCAL_MACHINE on Windows; on POSIX a key=value
// file stand-in ("registry.ini" beside the data tree, or TAVRIO_REGISTRY_FILE).
#pragma once
#include <optional>
#include <string>

namespace tavrio::platform {

// Key uses backslashes as on Windows, e.g. "SOFTWARE\\Tavrio\\Prism".
std::optional<std::string> RegistryReadString(const std::string& key, const std::string& name);
// Creates the key when missing. Returns false on failure.
bool RegistryWriteString(const std::string& key, const std::string& name, const std::string& value);
// Path of the POSIX stand-in file (empty on Windows).
std::string RegistryFilePath();

}  // namespace tavrio::platform
