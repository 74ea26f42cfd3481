/*
 * Encodes and decodes base64 through OpenSSL's EVP block functions. Encoding sizes its buffer for
 * whole four-character groups and can strip the padding afterwards. Decoding drops blanks and line
 * ends, accepts only whole groups, then removes the zero bytes the decoder emits for each "=".
 */
#include "transfer/uKwBase64.h"

#include <openssl/evp.h>

namespace tavrio {

std::string Base64(const void* AData, size_t ALen, bool APad) {
  // The extra byte holds the NUL that EVP_EncodeBlock writes; for example 5 bytes need 4*((5+2)/3)
  // = 8 characters plus that one.
  std::string out(4 * ((ALen + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), static_cast<const unsigned char*>(AData),
                                static_cast<int>(ALen));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  if (!APad)
    while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

bool Unbase64(const std::string& AText, std::string& AOut) {
  std::string in;
  for (char c : AText)
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') in += c;
  if (in.empty() || in.size() % 4 != 0) return false;
  std::string out(in.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return false;
  size_t pad = 0;
  if (in.back() == '=') ++pad;
  if (in.size() >= 2 && in[in.size() - 2] == '=') ++pad;
  // EVP_DecodeBlock counts each "=" as a decoded zero byte: "QQ==" gives n = 3 and pad = 2, which
  // leaves one byte.
  out.resize(static_cast<size_t>(n) - pad);
  AOut = std::move(out);
  return true;
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace tavrio
