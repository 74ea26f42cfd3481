// Showing things to the user through the desktop: open a folder in the file manager.
#pragma once
#include <string>

namespace tavrio::platform {

// Opens AFolder in the desktop's file manager (xdg-open on POSIX, started from an argument
// vector without a shell; explorer on Windows). Does not wait for it. Returns an empty text
// when it was started, else the reason.
std::string OpenFolder(const std::string& AFolder);

}  // namespace tavrio::platform
