/*
 * Implements ASCII case-insensitive text helpers and the TStringList line list built on them.
 * CompareText supplies the ordering used by IndexOf, name lookup and Sort. Two text forms convert
 * between the list and a single string: CR LF lines via Text and SetText, and quoted, delimited
 * items via DelimitedText and SetDelimitedText. Both forms follow the list's public Delimiter,
 * QuoteChar, StrictDelimiter and NameValueSeparator fields at the time of the call.
 */
#include "uKwStringList.h"

#include <algorithm>
#include <cctype>

namespace tavrio {
namespace {

inline unsigned char U(char c) { return static_cast<unsigned char>(c); }
// Blanks and control characters separate items in non-strict delimited text.
inline bool IsBlankOrControl(char c) { return U(c) >= 1 && U(c) <= ' '; }
// ASCII upper case without the locale: the same in every program and on every platform.
inline int UpAscii(char c) { return (U(c) >= 'a' && U(c) <= 'z') ? U(c) - ('a' - 'A') : U(c); }

}  // namespace

// Bytes above 127 compare by their raw value. When one text is a prefix of the other, the shorter
// one sorts first: "ab" versus "AbC" gives -1.
int CompareText(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int ca = UpAscii(a[i]), cb = UpAscii(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }

std::string UpperCase(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(UpAscii(c));
  return r;
}

std::string LowerCase(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
  return r;
}

// Every byte up to the space, including controls and NUL, is trimmed from both ends.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && U(s[b]) <= ' ') ++b;
  while (e > b && U(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

int TStringList::Add(const std::string& line) {
  FItems.push_back(line);
  return Count() - 1;
}

void TStringList::Insert(int index, const std::string& line) {
  // Out-of-range indexes are clamped: -5 inserts at the front, and anything past Count() appends.
  FItems.insert(FItems.begin() + std::clamp(index, 0, Count()), line);
}

// index must lie within 0..Count()-1.
void TStringList::Delete(int index) { FItems.erase(FItems.begin() + index); }

int TStringList::IndexOf(const std::string& line) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(FItems[static_cast<size_t>(i)], line)) return i;
  return -1;
}

std::string TStringList::Names(int index) const {
  const std::string& s = Strings(index);
  const size_t p = s.find(NameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& s = Strings(index);
  const size_t p = s.find(NameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

// Example: "Port" matches "PORT=80" but not "Portal=1", because the byte after the name must be
// the separator. An empty name matches a line that starts with the separator.
int TStringList::IndexOfName(const std::string& name) const {
  // A line matches when it starts with the name (any case) directly followed by the
  // separator; a name holding the separator can never be a line's name.
  const size_t n = name.size();
  if (name.find(NameValueSeparator) != std::string::npos) return -1;
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = FItems[static_cast<size_t>(i)];
    if (s.size() <= n || s[n] != NameValueSeparator) continue;
    size_t k = 0;
    while (k < n && (s[k] == name[k] || UpAscii(s[k]) == UpAscii(name[k]))) ++k;
    if (k == n) return i;
  }
  return -1;
}

std::string TStringList::Values(const std::string& name) const {
  const int i = IndexOfName(name);
  // The line's first separator directly follows the name.
  return i < 0 ? std::string() : FItems[static_cast<size_t>(i)].substr(name.size() + 1);
}

void TStringList::SetValues(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  if (!value.empty()) {
    if (i < 0) i = Add("");
    // The line is rewritten with the caller's spelling, so "PORT=80" set through "Port" becomes
    // "Port=81".
    FItems[static_cast<size_t>(i)] = name + NameValueSeparator + value;
  } else if (i >= 0) {
    Delete(i);
  }
}

void TStringList::Sort() {
  // The stable sort keeps lines that differ only by case in their original order.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
}

std::string TStringList::Text() const {
  std::string out;
  size_t total = 0;
  for (const auto& s : FItems) total += s.size() + 2;
  out.reserve(total);
  for (const auto& s : FItems) {
    out += s;
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(const std::string& text) {
  FItems.clear();
  size_t start = 0;
  const size_t n = text.size();
  // Example: "a\r\nb\n\nc" gives "a", "b", "", "c". A final line break adds no empty line, and an
  // empty text gives an empty list.
  while (start < n) {
    size_t p = start;
    while (p < n && text[p] != '\r' && text[p] != '\n') ++p;
    FItems.emplace_back(text, start, p - start);
    if (p < n && text[p] == '\r') ++p;
    if (p < n && text[p] == '\n') ++p;
    start = p;
  }
}

std::string TStringList::DelimitedText() const {
  // A lone empty line is written as two quote characters so that it reads back as one item rather
  // than as an empty list.
  if (Count() == 1 && FItems[0].empty()) return std::string(2, QuoteChar);
  std::string out;
  for (size_t k = 0; k < FItems.size(); ++k) {
    const std::string& s = FItems[k];
    bool quote = false;
    for (char c : s) {
      if (c == '\0') break;
      // When not strict, any blank or control byte forces quotes, because parsing would otherwise
      // split the item there. Example: {"a b", "x\"y"} gives "a b","x""y" in quoted form.
      if (c == QuoteChar || c == Delimiter || (!StrictDelimiter && U(c) <= ' ')) {
        quote = true;
        break;
      }
    }
    if (quote) {
      out += QuoteChar;
      for (char c : s) {
        if (c == QuoteChar) out += QuoteChar;
        out += c;
      }
      out += QuoteChar;
    } else {
      // An empty item among others is written as nothing between delimiters, so "a,,b" reads back
      // as three items.
      out += s;
    }
    if (k + 1 < FItems.size()) out += Delimiter;
  }
  return out;
}

void TStringList::SetDelimitedText(const std::string& text) {
  FItems.clear();
  // The text ends at its first NUL, as the character-pointer parsing it mirrors does.
  const size_t n = std::min(text.size(), text.find('\0'));
  size_t p = 0;
  auto skipBlanks = [&] {
    if (!StrictDelimiter)
      while (p < n && IsBlankOrControl(text[p])) ++p;
  };
  skipBlanks();
  while (p < n) {
    std::string item;
    if (text[p] == QuoteChar) {
      ++p;  // opening quote; a doubled quote stands for one, the next single one closes
      while (p < n) {
        if (text[p] == QuoteChar) {
          if (p + 1 < n && text[p + 1] == QuoteChar) {
            item += QuoteChar;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      const size_t start = p;
      while (p < n && text[p] != Delimiter && (StrictDelimiter || U(text[p]) > ' ')) ++p;
      item.assign(text, start, p - start);
    }
    FItems.push_back(std::move(item));
    skipBlanks();
    if (p < n && text[p] == Delimiter) {
      // The empty item is added only when the delimiter is the very last byte.
      if (p + 1 >= n) FItems.emplace_back();  // a trailing delimiter ends with an empty item
      do {
        ++p;
      } while (!StrictDelimiter && p < n && IsBlankOrControl(text[p]));
    }
  }
}

}  // namespace tavrio
