#include "platform/version.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace tavrio::platform {

namespace {

constexpr size_t kChunk = 64 * 1024;
// Upper bound of the marker's body after the needle ("FileVersion=...;ProductVersion=...;\x03").
constexpr size_t kMaxBody = 128;

// The needle is built at run time from shifted letters, so that this code does not carry
// the marker's opening bytes as a literal of its own.
std::string MarkerNeedle() {
  std::string s = "UBWSJP.WFSTJPO";  // each letter one above "TAVRIO-VERSION"
  for (char& c : s) c = static_cast<char>(c - 1);
  return std::string(1, '\x01') + s + std::string(1, '\x02');
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

ssize_t ReadFull(int fd, char* buf, size_t n, off_t at) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, buf + got, n - got, at + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Reads "a.b.c.d" (each 0..65535) from s at pos, ending at 'term'; advances pos past it.
bool ParseVersion(const std::string& s, size_t& pos, char term, VersionNumbers& out) {
  for (int part = 0; part < 4; ++part) {
    if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return false;
    uint32_t v = 0;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      v = v * 10 + static_cast<uint32_t>(s[pos++] - '0');
      if (++digits > 5 || v > 65535) return false;
    }
    out[static_cast<size_t>(part)] = static_cast<uint16_t>(v);
    const char sep = part < 3 ? '.' : term;
    if (pos >= s.size() || s[pos] != sep) return false;
    ++pos;
  }
  return true;
}

std::optional<FileVersions> ParseBody(const std::string& body) {
  static constexpr char kFile[] = "FileVersion=";
  static constexpr char kProduct[] = "ProductVersion=";
  FileVersions v;
  size_t pos = 0;
  if (body.compare(pos, sizeof kFile - 1, kFile) != 0) return std::nullopt;
  pos += sizeof kFile - 1;
  if (!ParseVersion(body, pos, ';', v.File)) return std::nullopt;
  if (body.compare(pos, sizeof kProduct - 1, kProduct) != 0) return std::nullopt;
  pos += sizeof kProduct - 1;
  if (!ParseVersion(body, pos, ';', v.Product)) return std::nullopt;
  if (pos >= body.size() || body[pos] != '\x03') return std::nullopt;
  return v;
}

}  // namespace

std::optional<FileVersions> ReadFileVersions(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  const std::string needle = MarkerNeedle();
  const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());

  // The window holds the tail of the previous chunk (needle length - 1 bytes) followed by
  // the new chunk, so a needle across a chunk border is still seen whole.
  std::vector<char> window(kChunk + needle.size());
  size_t carried = 0;
  off_t windowStart = 0;  // file offset of window[0]
  for (;;) {
    const ssize_t got = ReadFull(fd.get(), window.data() + carried, kChunk,
                                 windowStart + static_cast<off_t>(carried));
    if (got < 0) return std::nullopt;
    const size_t filled = carried + static_cast<size_t>(got);
    auto from = window.begin();
    const auto end = window.begin() + static_cast<ptrdiff_t>(filled);
    for (;;) {
      const auto hit = std::search(from, end, searcher);
      if (hit == end) break;
      // Read the body straight from the file: it may run past the window.
      const off_t bodyAt = windowStart + (hit - window.begin()) + static_cast<off_t>(needle.size());
      std::string body(kMaxBody, '\0');
      const ssize_t n = ReadFull(fd.get(), body.data(), body.size(), bodyAt);
      if (n < 0) return std::nullopt;
      body.resize(static_cast<size_t>(n));
      if (auto v = ParseBody(body)) return v;
      from = hit + 1;  // stray bytes that only look like the marker's start
    }
    if (static_cast<size_t>(got) < kChunk) return std::nullopt;  // end of file
    const size_t keep = std::min(filled, needle.size() - 1);
    std::memmove(window.data(), window.data() + filled - keep, keep);
    windowStart += static_cast<off_t>(filled - keep);
    carried = keep;
  }
}

}  // namespace tavrio::platform
