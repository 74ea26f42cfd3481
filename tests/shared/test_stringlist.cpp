#include <gtest/gtest.h>

#include "shared/uKwStringList.h"

using namespace tavrio;

namespace {
TStringList PipeList() {
  TStringList l;
  l.Delimiter = '|';
  l.QuoteChar = '"';
  return l;
}
std::vector<std::string> Parse(const std::string& text) {
  auto l = PipeList();
  l.SetDelimitedText(text);
  return l.Items();
}
}  // namespace

TEST(StringList, DelimitedTextQuotesOnlyWhatNeedsIt) {
  struct Case {
    std::vector<std::string> items;
    const char* text;
  } cases[] = {
      {{"1.3=K12", "1.4=K12"}, "1.3=K12|1.4=K12"},
      {{"1.3=K 12"}, "\"1.3=K 12\""},
      {{"a|b", "say \"hi\""}, "\"a|b\"|\"say \"\"hi\"\"\""},
      {{""}, "\"\""},
      {{"a", ""}, "a|"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    auto l = PipeList();
    for (const auto& s : c.items) l.Add(s);
    EXPECT_EQ(l.DelimitedText(), c.text);
    EXPECT_EQ(Parse(c.text), c.items) << c.text;  // and it reads back
  }
}

TEST(StringList, NonStrictParsingSplitsOnBlanksAndControls) {
  EXPECT_EQ(Parse("a b|c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Parse("  1.3=K12 |\t1.4=K13  "), (std::vector<std::string>{"1.3=K12", "1.4=K13"}));
  EXPECT_EQ(Parse("a\r\nb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Parse("\"unterminated"), (std::vector<std::string>{"unterminated"}));
  EXPECT_EQ(Parse("\"a b\"c|d"), (std::vector<std::string>{"a b", "c", "d"}));
  EXPECT_EQ(Parse(std::string("a|b\0|c", 6)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Parse("caf\xC3\xA9=1"), (std::vector<std::string>{"caf\xC3\xA9=1"}));  // UTF-8 bytes are not blanks
}

TEST(StringList, NameValueLookupIsCaseInsensitiveFirstMatch) {
  TStringList l;
  l.SetText("sid=1\r\nUPC=0123\r\nupc=999\r\nnoequals\r\n=empty name\r\n");
  EXPECT_EQ(l.Count(), 5);
  EXPECT_EQ(l.Values("upc"), "0123");
  EXPECT_EQ(l.IndexOfName("UPC"), 1);
  EXPECT_EQ(l.Values("noequals"), "");
  EXPECT_EQ(l.IndexOfName("noequals"), -1);
  EXPECT_EQ(l.Values(""), "empty name");
  EXPECT_EQ(l.Names(3), "");
  EXPECT_EQ(l.ValueFromIndex(0), "1");

  l.SetValues("SID", "2");  // replaces the first match in place
  EXPECT_EQ(l.Strings(0), "SID=2");
  l.SetValues("upc", "");  // an empty value deletes the first match only
  EXPECT_EQ(l.Values("upc"), "999");
  l.SetValues("new", "");  // nothing appended for an empty value
  EXPECT_EQ(l.IndexOfName("new"), -1);
  l.SetValues("new", "x");
  EXPECT_EQ(l.Strings(l.Count() - 1), "new=x");
}

TEST(StringList, NameLookupEdges) {
  TStringList l;
  l.SetText("a=b=c\r\nqty=1\r\nqtyx=2\r\nCAF\xC3\xA9=3\r\nq=4\r\n");
  struct {
    const char* name;
    int index;
  } const cases[] = {
      {"a", 0},                 // the name ends at the first separator
      {"a=b", -1},              // a name holding the separator never matches
      {"qty", 1},               // a prefix of a longer name is not that name
      {"QTYX", 2},
      {"caf\xC3\xA9", 3},       // ASCII letters fold, other bytes compare as they are
      {"CAF\xC3\x89", -1},      // no folding beyond ASCII, whatever the locale
      {"q", 4},
      {"", -1},
      {"qtyxx", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(l.IndexOfName(c.name), c.index) << c.name;
}

TEST(StringList, LinesFilledInPlace) {
  TStringList l;
  l.SetText("one\r\ntwo\r\nthree\r\n");
  l.LineRef(1).assign("2");
  l.SetCount(2);  // shorter: the lines that stay keep their text
  EXPECT_EQ(l.Items(), (std::vector<std::string>{"one", "2"}));
  l.SetCount(4);  // longer: empty lines are added
  EXPECT_EQ(l.Items(), (std::vector<std::string>{"one", "2", "", ""}));
  l.SetCount(-1);
  EXPECT_EQ(l.Count(), 0);
  EXPECT_THROW(l.LineRef(0), std::out_of_range);
}

TEST(StringList, TextSplitsOnAnyLineBreakAndJoinsWithCrLf) {
  TStringList l;
  l.SetText("a\r\nb\nc\rd\r\n\r\ne");
  EXPECT_EQ(l.Items(), (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
  EXPECT_EQ(l.Text(), "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n");
  l.SetText("");
  EXPECT_EQ(l.Count(), 0);
}

TEST(StringList, SortIgnoresCase) {
  TStringList l;
  for (const char* s : {"b", "A", "c", "a"}) l.Add(s);
  l.Sort();
  EXPECT_EQ(l.Items(), (std::vector<std::string>{"A", "a", "b", "c"}));
}
