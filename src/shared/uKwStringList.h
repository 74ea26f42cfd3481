// TStringList: the ordered list of text lines the system uses for name=value rows,
// settings lists and groupings. Lookups by name are case-insensitive, first match wins.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tavrio {

class TStringList {
 public:
  char Delimiter = ',';
  char QuoteChar = '"';
  bool StrictDelimiter = false;
  char NameValueSeparator = '=';

  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& Strings(int index) const { return FItems.at(static_cast<size_t>(index)); }
  void SetStrings(int index, const std::string& value) { FItems.at(static_cast<size_t>(index)) = value; }
  // Writable line, for filling a reused list in place: the line keeps its buffer.
  std::string& LineRef(int index) { return FItems.at(static_cast<size_t>(index)); }
  // Makes the list exactly ACount lines long: lines beyond it are dropped, missing ones
  // are added empty; the lines that stay keep their text.
  void SetCount(int ACount) { FItems.resize(static_cast<size_t>(ACount < 0 ? 0 : ACount)); }
  const std::string& operator[](int index) const { return Strings(index); }
  int Add(const std::string& line);
  void Insert(int index, const std::string& line);
  void Delete(int index);
  void Clear() { FItems.clear(); }
  int IndexOf(const std::string& line) const;  // case-insensitive

  // name=value access
  std::string Names(int index) const;           // text before the first separator; empty when none
  std::string ValueFromIndex(int index) const;  // text after the first separator
  int IndexOfName(const std::string& name) const;
  std::string Values(const std::string& name) const;
  // Sets the value of the first line with that name; an empty value deletes the line;
  // a missing name is appended (nothing appended for an empty value).
  void SetValues(const std::string& name, const std::string& value);

  // Sort by text without regard to case (stable).
  void Sort();

  // Lines joined with CR LF after each line; setting splits on CR, LF or CR LF.
  std::string Text() const;
  void SetText(const std::string& text);

  // Delphi's DelimitedText with the current Delimiter, QuoteChar and StrictDelimiter.
  std::string DelimitedText() const;
  void SetDelimitedText(const std::string& text);

  const std::vector<std::string>& Items() const { return FItems; }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  std::vector<std::string> FItems;
};

// Case-insensitive comparison of ASCII letters (the ANSI rules are not needed here).
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
std::string UpperCase(const std::string& s);
std::string LowerCase(const std::string& s);
std::string Trim(const std::string& s);

}  // namespace tavrio
