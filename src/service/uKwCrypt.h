// The cipher of the support envelope: DES family in CBC mode, blank padding, upper-case
// hexadecimal text. With the 16-character key used here that is two-key triple DES
// (K1, K2, K1), the same bytes the support server produces and accepts.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "shared/uKwExceptions.h"

namespace tavrio {

TAVRIO_DECLARE_EXCEPTION(ECryptError, Exception);

class TDESCrypt {
 public:
  // APassword: the key as text (its ANSI bytes are the key; 16 characters give
  // two-key triple DES, 24 three-key). AIVHex: the 8-byte IV as 16 hexadecimal digits.
  // Raises (and records in LastError) when either is unusable.
  TDESCrypt(const std::string& APassword, const std::string& AIVHex);
  virtual ~TDESCrypt();
  TDESCrypt(const TDESCrypt&) = delete;
  TDESCrypt& operator=(const TDESCrypt&) = delete;

  virtual std::string ClassName() const { return "TDESCrypt"; }

  std::string Key() const;
  void SetKey(const std::string& Value);  // re-creates the cipher state

  // Text (UTF-8 inside, ANSI on the wire) to upper-case hex, and back. DecStr accepts
  // either case and strips the trailing pad blanks.
  std::string EncStr(const std::string& S);
  std::string DecStr(const std::string& S);

  std::string LastError() const;

 private:
  [[noreturn]] void Fail(const std::exception& E, const char* AOperation);
  std::string FKey;
  std::vector<uint8_t> FKeyBytes;  // what the cipher runs with
  uint8_t FIV[8] = {};
  mutable std::mutex FCS;
  std::string FLastError;
};

class TCrypt : public TDESCrypt {
 public:
  using TDESCrypt::TDESCrypt;
  std::string ClassName() const override { return "TCrypt"; }
};

// Upper-case hexadecimal text of bytes, and its reverse (raises ECryptError on odd
// length or a character that is not a hexadecimal digit).
std::string BytesToHex(const std::string& bytes);
std::string HexToBytes(const std::string& hex);

}  // namespace tavrio
