// Base64 (RFC 4648) over OpenSSL's encoder, for the few places that write or read it: key
// fingerprints and known-host keys (SFTP), key pins (TLS), encoded header words (SMTP).
#pragma once
#include <cstddef>
#include <string>

namespace tavrio {

// The base64 text of ALen bytes; without the trailing "=" when APad is false.
std::string Base64(const void* AData, size_t ALen, bool APad = true);
inline std::string Base64(const std::string& AData, bool APad = true) { return Base64(AData.data(), AData.size(), APad); }
// The bytes of a padded base64 text (blanks and line ends ignored); false when it is not one.
bool Unbase64(const std::string& AText, std::string& AOut);
// A character of the base64 alphabet (not the "=" of padding).
bool IsBase64Char(char c);

}  // namespace tavrio
