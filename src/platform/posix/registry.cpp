/*
 * Emulates registry string values with one text file of "KEY\Name=value" lines. Reads scan for the
 * first line whose normalized key and upper-cased name match. Writes take a flock on a sibling
 * .lock file, rebuild the whole text with the value replaced or appended, write it to a temporary
 * file, sync it and rename it over the original, so readers see the old file or the new one.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/folders.h"

namespace tavrio::platform {

namespace {

// Keys compare like registry keys: without regard to case (ASCII) and to the backslashes
// at either end ("SOFTWARE\\Tavrio\\" is the key "SOFTWARE\\Tavrio").
std::string TrimKey(const std::string& key) {
  size_t b = 0, e = key.size();
  while (b < e && key[b] == '\\') ++b;
  while (e > b && key[e - 1] == '\\') --e;
  // "\\A\\B\\" becomes "A\\B".
  return key.substr(b, e - b);
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string NormalizeKey(const std::string& key) { return Upper(TrimKey(key)); }

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

struct Entry {
  std::string keyAndName;  // as written in the file
  std::string value;
};

// "KEY\\Name=value": the value name follows the last backslash before the first '='.
bool SplitLine(const std::string& line, std::string& key, std::string& name, std::string& value) {
  // "SOFTWARE\\Tavrio\\Path=C:\\x=1" splits into key "SOFTWARE\\Tavrio", name "Path" and value
  // "C:\\x=1".
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  const std::string kn = line.substr(0, eq);
  const size_t bs = kn.rfind('\\');
  // A line without a backslash before '=' has no key and is skipped.
  if (bs == std::string::npos) return false;
  key = kn.substr(0, bs);
  name = kn.substr(bs + 1);
  value = line.substr(eq + 1);
  return true;
}

bool Matches(const std::string& line, const std::string& nkey, const std::string& uname,
             std::string* value) {
  std::string k, n, v;
  if (!SplitLine(line, k, n, v)) return false;
  if (NormalizeKey(k) != nkey || Upper(n) != uname) return false;
  // The value is moved out only on a match, so the caller's value stays as it was otherwise.
  if (value) *value = std::move(v);
  return true;
}

std::string FolderOf(const std::string& path) {
  const size_t p = path.rfind('/');
  return p == std::string::npos ? std::string(".") : (p == 0 ? std::string("/") : path.substr(0, p));
}

bool MakeFolders(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st{};
  // An existing non-folder at that path makes the creation fail.
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::string parent = FolderOf(dir);
  // FolderOf of "/" or "." returns the path itself, which ends the recursion.
  if (parent != dir && !MakeFolders(parent)) return false;
  // EEXIST covers a folder made by another process in the meantime.
  return ::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream in(path, std::ios::binary);
  // A missing file is an empty registry; any other open failure fails the read.
  if (!in) return errno == ENOENT;  // a missing file is an empty registry
  std::string line;
  while (std::getline(in, line)) {
    // Lines ending in CRLF are read like LF lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  // End of file ends the loop normally; only bad() counts as failure.
  return !in.bad();
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string RegistryFilePath() {
  // The environment variable overrides the default file, when set and not empty.
  const char* v = std::getenv("TAVRIO_REGISTRY_FILE");
  if (v && *v) return v;
  return CommonAppDataFolderRaw() + "/OrvexSoftware/registry.ini";
}

std::optional<std::string> RegistryReadString(const std::string& key, const std::string& name) {
  std::vector<std::string> lines;
  if (!ReadLines(RegistryFilePath(), lines)) return std::nullopt;
  const std::string nkey = NormalizeKey(key), uname = Upper(name);
  std::string value;
  for (const auto& line : lines)
    if (Matches(line, nkey, uname, &value)) return value;
  return std::nullopt;
}

bool RegistryWriteString(const std::string& key, const std::string& name, const std::string& value) {
  // The line format has no escapes: refuse what it could not hold back unchanged.
  if (HasLineBreak(key) || HasLineBreak(name) || HasLineBreak(value)) return false;
  if (key.find('=') != std::string::npos || name.find('=') != std::string::npos ||
      name.find('\\') != std::string::npos)
    return false;
  const std::string nkey = NormalizeKey(key);
  // A key of only backslashes normalizes to empty and is refused.
  if (nkey.empty()) return false;

  const std::string path = RegistryFilePath();
  const std::string dir = FolderOf(path);
  if (!MakeFolders(dir)) return false;

  // Writers in other processes (service install, configurator) serialise on a lock file so
  // that neither read-modify-write loses the other's value.
  const int lockFd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0) return false;
  struct LockGuard {
    int fd;
    ~LockGuard() { ::close(fd); }  // closing releases the lock
  } guard{lockFd};
  // Waits with no timeout, retrying only when a signal interrupts the wait.
  while (::flock(lockFd, LOCK_EX) != 0)
    if (errno != EINTR) return false;

  std::vector<std::string> lines;
  // Reading under the lock makes the rebuilt text include every earlier writer's change.
  if (!ReadLines(path, lines)) return false;
  const std::string uname = Upper(name);
  std::string out;
  bool written = false;
  for (const auto& line : lines) {
    if (Matches(line, nkey, uname, nullptr)) {
      if (written) continue;  // drop duplicates: the first line is the one read back
      // The rewritten line uses the caller's spelling of key and name, with the key trimmed.
      out += TrimKey(key) + '\\' + name + '=' + value + '\n';
      written = true;
    } else {
      out += line + '\n';
    }
  }
  if (!written) out += TrimKey(key) + '\\' + name + '=' + value + '\n';

  // The temporary file sits in the same folder, so rename stays on one file system and replaces
  // the file in one step.
  std::string tmp = path + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  // mkstemp creates the file as 0600; fchmod makes it readable by others, like the file it
  // replaces.
  const bool ok = WriteAll(fd, out) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  // On any failure the temporary file is removed and the original stays untouched.
  if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace tavrio::platform
