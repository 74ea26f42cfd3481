/*
 * Turns text into upper-case hexadecimal cipher text and back, using OpenSSL's triple-DES in CBC
 * mode and filling the last 8-byte block with blanks. TDESCrypt holds the key text, the key bytes,
 * a fixed IV and the last error message. The constructor parses the IV from hex and then calls
 * SetKey. EncStr and DecStr each copy the key bytes under the mutex and then run RunCipher without
 * holding it. Every public failure goes through Fail, which records a message in FLastError and
 * rethrows the exception being handled.
 */
#include "uKwCrypt.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "platform/codepage.h"

namespace tavrio {

namespace {

// DES block size in bytes; both the blank padding and the cipher-text length check in DecStr are
// based on it.
constexpr size_t kBlock = 8;

struct TCtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Builds the message from the oldest queued OpenSSL error, then clears the queue so a later call
// cannot report an error left over from this one.
std::string OpenSSLError(const char* what) {
  std::string text = what;
  unsigned long code = ERR_get_error();
  if (code) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += " (";
    text += buf;
    text += ")";
  }
  ERR_clear_error();
  return text;
}

const EVP_CIPHER* CipherFor(size_t keyLength) {
  // Key length in bits is 8 times the key's bytes: 128 selects two-key, 192 three-key
  // triple DES. Single DES (64) is left out on purpose: it is broken and OpenSSL 3 only
  // offers it through the legacy provider.
  switch (keyLength) {
    case 16: return EVP_des_ede_cbc();
    case 24: return EVP_des_ede3_cbc();
    default: return nullptr;
  }
}

// The output buffer is the input length plus one block, which is enough for Update and Final
// together. With padding off, Final adds nothing and fails on input that is not whole blocks, so
// 16 bytes in give 16 bytes out before the resize.
std::string RunCipher(const std::vector<uint8_t>& key, const uint8_t* iv, const std::string& in, bool encrypt) {
  const EVP_CIPHER* cipher = CipherFor(key.size());
  if (!cipher) throw ECryptError("No usable key has been set");
  // The unique_ptr frees the context on each of the throws below as well as on return.
  std::unique_ptr<EVP_CIPHER_CTX, TCtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw ECryptError(OpenSSLError("Unable to create the cipher context"));
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) != 1)
    throw ECryptError(OpenSSLError("Unable to initialise the cipher"));
  // The blank padding is ours; the cipher must not add or strip any of its own.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::string out(in.size() + kBlock, '\0');
  int len1 = 0, len2 = 0;
  if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len1,
                       reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1)
    throw ECryptError(OpenSSLError("Cipher failed"));
  if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len1, &len2) != 1)
    throw ECryptError(OpenSSLError("Cipher failed to finish"));
  out.resize(static_cast<size_t>(len1 + len2));
  return out;
}

// Accepts either case and returns -1 for anything else, so that HexToBytes can report which
// character was at fault.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Drops every leading and trailing byte at or below a space, which includes CR, LF and tabs around
// the hex text.
std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

// Each byte becomes two digits, high nibble first: 0x3A gives "3A".
std::string BytesToHex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

std::string HexToBytes(const std::string& hex) {
  if (hex.size() % 2 != 0) throw ECryptError("Hexadecimal text has an odd number of digits");
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
    // Positions are 1-based: for "0G", i is 0 and lo fails, so the message names character 2.
    if (hi < 0 || lo < 0)
      throw ECryptError("Text is not hexadecimal (character at position " + std::to_string(hi < 0 ? i + 1 : i + 2) +
                        ")");
    out += static_cast<char>((hi << 4) | lo);
  }
  return out;
}

// The IV is checked before the key. IV errors are recorded with the ".SetKey: " label, and key
// errors are recorded by SetKey itself.
TDESCrypt::TDESCrypt(const std::string& APassword, const std::string& AIVHex) {
  try {
    std::string iv = HexToBytes(AIVHex);
    if (iv.size() != sizeof FIV)
      throw ECryptError("The initialisation vector must be 16 hexadecimal digits, not " +
                        std::to_string(AIVHex.size()));
    for (size_t i = 0; i < sizeof FIV; ++i) FIV[i] = static_cast<uint8_t>(iv[i]);
  } catch (const std::exception& E) {
    Fail(E, ".SetKey: ");
  }
  SetKey(APassword);
}

TDESCrypt::~TDESCrypt() = default;

std::string TDESCrypt::Key() const {
  std::lock_guard<std::mutex> lock(FCS);
  return FKey;
}

// The byte count after the ANSI conversion selects the cipher, not the character count: 16 bytes
// give two-key and 24 give three-key. The key text and bytes are replaced together under the lock
// only after the check, so a rejected key leaves the previous key in use.
void TDESCrypt::SetKey(const std::string& Value) {
  try {
    if (Value.empty()) throw ECryptError("No value passed into SetKey");
    std::string bytes = platform::Utf8ToAnsi(Value);
    if (!CipherFor(bytes.size()))
      throw ECryptError("A key of " + std::to_string(bytes.size()) + " bytes is not supported (16 or 24 are)");
    std::lock_guard<std::mutex> lock(FCS);
    FKey = Value;
    FKeyBytes.assign(bytes.begin(), bytes.end());
  } catch (const std::exception& E) {
    Fail(E, ".SetKey: ");
  }
}

// Example: 13 bytes get 3 blanks and encrypt to 16 bytes, which is 32 hex digits. An empty string
// stays empty.
std::string TDESCrypt::EncStr(const std::string& S) {
  try {
    std::vector<uint8_t> key;
    {
      std::lock_guard<std::mutex> lock(FCS);
      key = FKeyBytes;
    }
    std::string plain = platform::Utf8ToAnsi(S);
    // Blanks up to the next whole block; none when the text already fills its blocks.
    plain.append((kBlock - plain.size() % kBlock) % kBlock, ' ');
    return BytesToHex(RunCipher(key, FIV, plain, true));
  } catch (const std::exception& E) {
    Fail(E, ".EncStr: ");
  }
}

// Plain text that itself ended in blanks comes back without them, and all-blank text becomes an
// empty string.
std::string TDESCrypt::DecStr(const std::string& S) {
  try {
    std::vector<uint8_t> key;
    {
      std::lock_guard<std::mutex> lock(FCS);
      key = FKeyBytes;
    }
    std::string cipherText = HexToBytes(TrimBlanks(S));
    // Checked here so that a wrong length gets its own message rather than OpenSSL's finish error.
    if (cipherText.size() % kBlock != 0)
      throw ECryptError("Cipher text of " + std::to_string(cipherText.size()) +
                        " bytes is not a whole number of 8-byte blocks");
    std::string plain = RunCipher(key, FIV, cipherText, false);
    size_t end = plain.find_last_not_of(' ');
    plain.resize(end == std::string::npos ? 0 : end + 1);
    return platform::AnsiToUtf8(plain);
  } catch (const std::exception& E) {
    Fail(E, ".DecStr: ");
  }
}

std::string TDESCrypt::LastError() const {
  std::lock_guard<std::mutex> lock(FCS);
  return FLastError;
}

// Must be called only from inside a catch block: the bare throw rethrows the exception being
// handled with its own type.
void TDESCrypt::Fail(const std::exception& E, const char* AOperation) {
  {
    std::lock_guard<std::mutex> lock(FCS);
    FLastError = ExceptionClassName(E) + " in " + ClassName() + AOperation + E.what();
  }
  throw;
}

}  // namespace tavrio
