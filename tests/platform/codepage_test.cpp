/*
 * Tests conversion between UTF-8 and Windows-1252 in both directions. Each input that cannot be
 * mapped yields a '?', one for each character or invalid byte. Bytes the 1252 table leaves
 * undefined come back as C1 controls. Long and concurrent conversions must give the same results
 * as short, single ones.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace tavrio::platform;

namespace {

struct Case {
  const char* what;
  std::string utf8;
  std::string ansi;
};

}  // namespace

TEST(Codepage, Utf8ToAnsiMapsToWindows1252) {
  const Case cases[] = {
      {"ascii unchanged", "UPC,Qty\r\n0123,5", "UPC,Qty\r\n0123,5"},
      {"latin-1 range", "caf\xC3\xA9", "caf\xE9"},
      {"euro sign from the 0x80 block", "\xE2\x82\xAC" "5", "\x80" "5"},
      {"trade mark sign", "X\xE2\x84\xA2", "X\x99"},
      {"unmappable CJK becomes one '?' each", "a\xE4\xB8\xAD\xE6\x96\x87z", "a??z"},
      {"emoji (4 bytes) becomes one '?'", "\xF0\x9F\x98\x80!", "?!"},
      {"stray continuation byte", "a\x80z", "a?z"},
      {"lone lead byte before ascii", "a\xC3z", "a?z"},
      {"truncated sequence at the end", "ab\xE2\x82", "ab??"},
      {"overlong slash is not a slash", "\xC0\xAF", "??"},
      {"embedded NUL kept", std::string("a\0\xC3\xA9", 4), std::string("a\0\xE9", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.what;
}

TEST(Codepage, AnsiToUtf8RoundTripsEveryByte) {
  std::string all;
  // Byte 0 is left out of the all-bytes string; the embedded-NUL case in the previous test covers
  // it.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = AnsiToUtf8(all);
  EXPECT_EQ(Utf8ToAnsi(utf8), all);
  EXPECT_EQ(AnsiToUtf8("\xE9\x80\x99"), "\xC3\xA9\xE2\x82\xAC\xE2\x84\xA2");
  // Bytes 1252 leaves undefined come back as the C1 control of the same value.
  EXPECT_EQ(AnsiToUtf8("\x81"), "\xC2\x81");
  EXPECT_EQ(AnsiToUtf8(""), "");
}

TEST(Codepage, LongMixedTextIsConvertedWhole) {
  std::string utf8, ansi;
  for (int i = 0; i < 5000; ++i) {
    // Each repetition is 14 bytes of UTF-8, so the input is 70,000 bytes, and all of it must come
    // out converted, not just a prefix.
    utf8 += "line \xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD;";
    ansi += "line \xE9\x80?;";
  }
  EXPECT_EQ(Utf8ToAnsi(utf8), ansi);
}

// Each thread converts with its own descriptor; shared state would garble results.
TEST(Codepage, ConcurrentConversionsStayIndependent) {
  std::vector<std::thread> threads;
  // There is one counter per thread, and each is written only by its own thread, so no counter is
  // shared.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        const std::string tag = std::to_string(t), n = std::to_string(i);
        // The thread number and the iteration number are appended so that a result mixed up with
        // another call's would not match.
        if (Utf8ToAnsi(std::string("x\xE2\x82\xAC").append(tag)) != std::string("x\x80").append(tag)) ++failures[t];
        if (AnsiToUtf8(std::string("\x99").append(n)) != std::string("\xE2\x84\xA2").append(n)) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}
