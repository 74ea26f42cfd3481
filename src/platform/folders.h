// Where things live on this machine: the common application-data folder, TEMP,
// the running program's own file, and the path separator.
#pragma once
#include <string>

namespace tavrio::platform {

#ifdef _WIN32
inline constexpr char PathDelim = '\\';
#else
inline constexpr char PathDelim = '/';
#endif

// The raw common application-data folder. POSIX: PROGRAMDATA when set, else /var/lib.
// Windows: the system's ProgramData known folder (empty when it cannot be found), whatever
// the environment says. Read anew at every call (callers cache).
std::string CommonAppDataFolderRaw();
// TEMP folder without a trailing separator: TMPDIR or /tmp on POSIX, TEMP on Windows.
std::string TempFolder();
// Full path of the running executable (empty when it cannot be found).
std::string ProgramPath();

}  // namespace tavrio::platform
