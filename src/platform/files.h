// File operations whose semantics differ between systems.
#pragma once
#include <string>

namespace tavrio::platform {

// Replace 'target' by 'source' in one step (rename over; MoveFileEx with replace on
// Windows). Returns an empty text on success, else the system's error text.
std::string ReplaceFileAtomically(const std::string& source, const std::string& target);
// Make a file readable and writable by its owner only (on Windows: the owner, the
// service account and administrators). Returns an empty text on success, else the error.
std::string RestrictToOwner(const std::string& path);
// Last-write time of a file as local days since 30 Dec 1899; 0 when unknown.
double FileLastWriteLocal(const std::string& path);
// Flush a file's data to stable storage; false on failure.
bool SyncFile(const std::string& path);
// Create a new file readable and writable by its owner only and write 'content' to it.
// Fails when anything already has that name, a link included, which is not followed
// (O_EXCL | O_NOFOLLOW; CREATE_NEW on Windows). Returns an empty text on success, else the
// system's error text; a file that was created but not fully written is removed.
std::string CreateNewFile(const std::string& path, const std::string& content);

}  // namespace tavrio::platform
