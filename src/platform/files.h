// File operations whose semantics differ between systems.
#pragma once
#include <string>

namespace tavrio::platform {

// Replace 'target' by 'source' in one step (rename over; MoveFileEx with replace on
// Windows). Run as root on POSIX, the replacement keeps the replaced file's owner (a new
// file: its folder's). Returns an empty text on success, else the system's error text.
std::string ReplaceFileAtomically(const std::string& source, const std::string& target);
// Make a file readable and writable by its owner only (on Windows: the owner, the
// service account and administrators). Returns an empty text on success, else the error.
std::string RestrictToOwner(const std::string& path);
// Last-write time of a file as local days since 30 Dec 1899; 0 when unknown.
double FileLastWriteLocal(const std::string& path);
// Flush a file's data to stable storage; false on failure.
bool SyncFile(const std::string& path);

}  // namespace tavrio::platform
