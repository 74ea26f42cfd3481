// UTF-8 well-formedness, shared by the code-page conversion and the writers of text that
// must stay valid UTF-8 (JSON lines).
#pragma once
#include <cstddef>

namespace tavrio::platform::detail {

// Length of the well-formed UTF-8 sequence at p (at most n bytes available), 0 when the
// bytes there are not one: overlong forms, surrogates and values above U+10FFFF included.
inline size_t Utf8SequenceLength(const unsigned char* p, size_t n) {
  const unsigned char c = p[0];
  size_t len;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return len;
}

}  // namespace tavrio::platform::detail
