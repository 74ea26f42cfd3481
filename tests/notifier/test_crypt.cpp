// The envelope cipher: known answers, blank padding, hex rules and failure reporting.
#include <gtest/gtest.h>

#include "service/uKwCrypt.h"

namespace tavrio {
namespace {

constexpr const char* kKey = "0123456789abcdef";  // key bytes 30313233343536373839616263646566
constexpr const char* kIV = "0001020304050607";

struct TKnownAnswer {
  const char* Plain;
  const char* Hex;
};

TEST(TCrypt, KnownAnswers) {
  const TKnownAnswer cases[] = {
      {"12345678", "4AEEDA39C98EF2B2"},  // one whole block: no padding added
      {"<REQUEST RequestType=\"rqLogRequest\"/>",  // 37 characters: three pad blanks
       "6CBB24E55C5FA8FB18285A2E0CB8FE72F13FC55EFBBE928A6B0F8A258B9374BE510736CBD3F29ADD"},
      {"", ""},
  };
  TCrypt crypt(kKey, kIV);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Plain);
    EXPECT_EQ(crypt.EncStr(c.Plain), c.Hex);
    EXPECT_EQ(crypt.DecStr(c.Hex), c.Plain);
  }
  // Hex digits of either case are read; blanks and line breaks around the text are not data.
  EXPECT_EQ(crypt.DecStr(" 4aeeda39c98ef2b2\r\n"), "12345678");
}

TEST(TCrypt, PadsWithBlanksToWholeBlocksAndStripsThemBack) {
  TCrypt crypt(kKey, kIV);
  for (size_t len = 1; len <= 17; ++len) {
    std::string plain(len, 'x');
    std::string hex = crypt.EncStr(plain);
    EXPECT_EQ(hex.size(), ((len + 7) / 8) * 16) << len;
    // The padded text enciphers to the same bytes: the pad is blanks and nothing else.
    std::string padded = plain + std::string((8 - len % 8) % 8, ' ');
    EXPECT_EQ(crypt.EncStr(padded), hex) << len;
    EXPECT_EQ(crypt.DecStr(hex), plain) << len;
  }
  // Trailing blanks of the text itself cannot be told from the pad and go too.
  EXPECT_EQ(crypt.DecStr(crypt.EncStr("ab  ")), "ab");
}

TEST(TCrypt, NonAsciiTextTravelsAsAnsiBytes) {
  TCrypt crypt(kKey, kIV);
  // "café" is 4 ANSI bytes: one block once padded, where its UTF-8 form would be 5 bytes.
  const std::string text = "caf\xC3\xA9 \xE2\x82\xAC";  // café €
  std::string hex = crypt.EncStr(text);
  EXPECT_EQ(hex, crypt.EncStr(std::string("caf\xC3\xA9 \xE2\x82\xAC")));
  EXPECT_EQ(hex.size(), 16u);
  EXPECT_EQ(crypt.DecStr(hex), text);
}

TEST(TCrypt, ThreeKeyTripleDesForA24CharacterKey) {
  // K1 K2 K1 as three keys is two-key triple DES; another K3 is not.
  TCrypt k1k2k1(std::string(kKey) + "01234567", kIV);
  TCrypt three(std::string(kKey) + "FEDCBA98", kIV);
  EXPECT_EQ(k1k2k1.EncStr("12345678"), "4AEEDA39C98EF2B2");
  EXPECT_NE(three.EncStr("12345678"), "4AEEDA39C98EF2B2");
  EXPECT_EQ(three.DecStr(three.EncStr("hello there")), "hello there");
}

TEST(TCrypt, KeyChangeTakesEffect) {
  TCrypt crypt("fedcba9876543210", kIV);
  EXPECT_NE(crypt.EncStr("12345678"), "4AEEDA39C98EF2B2");
  crypt.SetKey(kKey);
  EXPECT_EQ(crypt.Key(), kKey);
  EXPECT_EQ(crypt.EncStr("12345678"), "4AEEDA39C98EF2B2");
}

TEST(TCrypt, UnusableKeyOrIVRaises) {
  struct TCase {
    const char* Key;
    const char* IV;
    const char* Message;
  };
  const TCase cases[] = {
      {"", kIV, "No value passed into SetKey"},
      {"short", kIV, "A key of 5 bytes is not supported (16 or 24 are)"},
      {kKey, "", "The initialisation vector must be 16 hexadecimal digits, not 0"},
      {kKey, "00010203", "The initialisation vector must be 16 hexadecimal digits, not 8"},
      {kKey, "000102030405060Z", "Text is not hexadecimal (character at position 16)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    try {
      TCrypt crypt(c.Key, c.IV);
      ADD_FAILURE() << "no error";
    } catch (const ECryptError& e) {
      EXPECT_EQ(e.Message(), c.Message);
      EXPECT_EQ(e.ClassName(), "ECryptError");
    }
  }
}

TEST(TCrypt, FailuresAreRecordedInLastErrorAndRaised) {
  TCrypt crypt(kKey, kIV);
  EXPECT_EQ(crypt.LastError(), "");
  EXPECT_THROW(crypt.SetKey(""), ECryptError);
  EXPECT_EQ(crypt.LastError(), "ECryptError in TCrypt.SetKey: No value passed into SetKey");
  // The key in force is kept after a refused change.
  EXPECT_EQ(crypt.EncStr("12345678"), "4AEEDA39C98EF2B2");

  const struct {
    const char* Input;
    const char* LastError;
  } bad[] = {
      {"4AEEDA39C98EF2B", "ECryptError in TCrypt.DecStr: Hexadecimal text has an odd number of digits"},
      {"4AEEDA39C98EF2BX", "ECryptError in TCrypt.DecStr: Text is not hexadecimal (character at position 16)"},
      {"<RESPONSE />", "ECryptError in TCrypt.DecStr: Text is not hexadecimal (character at position 1)"},
      {"4AEEDA39C98EF2B2AA",
       "ECryptError in TCrypt.DecStr: Cipher text of 9 bytes is not a whole number of 8-byte blocks"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.Input);
    EXPECT_THROW(crypt.DecStr(b.Input), ECryptError);
    EXPECT_EQ(crypt.LastError(), b.LastError);
  }
  TDESCrypt base(kKey, kIV);
  EXPECT_THROW(base.DecStr("0"), ECryptError);
  EXPECT_EQ(base.LastError(), "ECryptError in TDESCrypt.DecStr: Hexadecimal text has an odd number of digits");
}

TEST(TCrypt, GarbageBlocksDecipherWithoutError) {
  // Whole blocks always decipher; telling garbage from an envelope is the reader's job.
  TCrypt crypt(kKey, kIV);
  std::string text = crypt.DecStr("00112233445566778899AABBCCDDEEFF");
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.front(), '<');
}

}  // namespace
}  // namespace tavrio
