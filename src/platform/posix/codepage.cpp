#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>

#include "platform/detail/utf8.h"

namespace tavrio::platform {

namespace {

using detail::Utf8SequenceLength;

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// iconv descriptors carry conversion state and must not be shared between threads, so
// each thread keeps its own pair, opened on first use.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Runs iconv over 'in'; on a byte sequence it cannot take, 'onError' appends the
// replacement and returns how many input bytes to skip.
template <typename OnError>
std::string Convert(iconv_t cd, const std::string& in, size_t outPerIn, OnError onError) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.resize(in.size() * outPerIn + 16);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  size_t used = 0;
  while (srcLeft > 0) {
    char* dst = out.data() + used;
    size_t dstLeft = out.size() - used;
    const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    used = out.size() - dstLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2 + 16);
      continue;
    }
    // EILSEQ or EINVAL (truncated sequence at the end): replace and go on.
    std::string repl;
    size_t skip = onError(reinterpret_cast<const unsigned char*>(src), srcLeft, repl);
    if (skip == 0 || skip > srcLeft) skip = 1;
    if (out.size() - used < repl.size()) out.resize(out.size() * 2 + repl.size());
    out.replace(used, repl.size(), repl);
    used += repl.size();
    src += skip;
    srcLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(used);
  return out;
}

}  // namespace

std::string Utf8ToAnsi(const std::string& utf8) {
  if (IsAscii(utf8)) return utf8;
  thread_local Converter conv("WINDOWS-1252", "UTF-8");
  auto onError = [](const unsigned char* p, size_t n, std::string& repl) {
    // A whole character the code page lacks, or one invalid byte: either way one '?'.
    // The C1 controls at the five holes of the code page go back to their own byte, as
    // on Windows, so that AnsiToUtf8 and this function undo each other.
    const size_t len = Utf8SequenceLength(p, n);
    if (len == 2 && p[0] == 0xC2 &&
        (p[1] == 0x81 || p[1] == 0x8D || p[1] == 0x8F || p[1] == 0x90 || p[1] == 0x9D))
      repl = std::string(1, static_cast<char>(p[1]));
    else
      repl.assign(1, '?');
    return len;
  };
  if (!conv.ok()) {
    // Without the converter only ASCII survives; everything else is replaced.
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    for (size_t i = 0; i < utf8.size();) {
      if (p[i] < 0x80) {
        out += static_cast<char>(p[i++]);
        continue;
      }
      const size_t len = Utf8SequenceLength(p + i, utf8.size() - i);
      out += '?';
      i += len ? len : 1;
    }
    return out;
  }
  return Convert(conv.get(), utf8, 1, onError);
}

std::string AnsiToUtf8(const std::string& ansi) {
  if (IsAscii(ansi)) return ansi;
  thread_local Converter conv("UTF-8", "WINDOWS-1252");
  // The five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the
  // C1 control of the same value, as Windows does, so that no byte is lost.
  auto onError = [](const unsigned char* p, size_t, std::string& repl) {
    const unsigned char b = p[0];
    repl = {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
    return size_t{1};
  };
  if (!conv.ok()) {
    std::string out;
    for (unsigned char c : ansi) {
      if (c < 0x80) out += static_cast<char>(c);
      else out += "\xEF\xBF\xBD";
    }
    return out;
  }
  return Convert(conv.get(), ansi, 3, onError);
}

}  // namespace tavrio::platform
