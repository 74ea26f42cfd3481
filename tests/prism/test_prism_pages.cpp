// The page loader on byte fixtures: what rows a body gives, or why it is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prism/uTavrioPrismAPI.h"

using namespace tavrio;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Starts with First() so the walk covers the whole page wherever the cursor stood, and stops on
// Eof() rather than on a null row. Each row is taken as its list of name=value lines, e.g.
// {"sid=1", "n=2"} for [{"sid":"1","n":2}].
Rows RowsOf(TTavrioDataset& ds) {
  Rows rows;
  for (TStringList* r = ds.First(); !ds.Eof(); r = ds.Next()) rows.emplace_back(r->Items());
  return rows;
}

// One fixture: a body, and either the rows it must give (the name=value lines of each row) or a
// piece of the message it must be refused with.
struct PageCase {
  const char* name;
  std::string body;
  Rows rows;              // expected rows when error is empty
  std::string error;      // part of the expected message when the page is refused
};

// Copies the body because LoadPageFromBody takes a non-const string, so each fixture stays
// unchanged. An accepted body must yield exactly the expected rows and a matching PageRowCount. A
// refused one must raise EPrismDataError; any other exception type escapes to gtest as a failure.
void Check(TTavrioDataset& ds, const PageCase& c) {
  std::string body = c.body;
  if (c.error.empty()) {
    ASSERT_NO_THROW(ds.LoadPageFromBody(body)) << c.name;
    EXPECT_EQ(RowsOf(ds), c.rows) << c.name;
    EXPECT_EQ(ds.PageRowCount(), static_cast<int>(c.rows.size())) << c.name;
  } else {
    try {
      ds.LoadPageFromBody(body);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const EPrismDataError& e) {
      EXPECT_NE(e.Message().find(c.error), std::string::npos) << c.name << ": " << e.Message();
      EXPECT_EQ(e.ClassName(), "EPrismDataError");
    }
    // A refusal must leave the dataset empty and at Eof, not holding the rows read before the bad
    // part.
    EXPECT_EQ(ds.PageRowCount(), 0) << c.name << ": half a page kept";
    EXPECT_TRUE(ds.Eof()) << c.name;
  }
}

TEST(PageLoader, GeneralRows) {
  const PageCase cases[] = {
      {"empty body", "", {}, ""},
      {"empty array", "[]", {}, ""},
      {"only blanks", " \r\n", {}, ""},
      {"short, but not an array", "{}", {}, "not a JSON array"},
      {"a short number", "7", {}, "not a JSON array"},
      {"blank array", "[ ]", {}, ""},
      {"one object", R"([{"sid":"1","n":2}])", {{"sid=1", "n=2"}}, ""},
      {"member order kept", R"([{"z":1,"a":2,"m":3}])", {{"z=1", "a=2", "m=3"}}, ""},
      {"words", R"([{"t":true,"f":false,"n":null}])", {{"t=true", "f=false", "n=null"}}, ""},
      {"numbers as sent",
       R"([{"a":-0.5,"b":1E+400,"c":123456789012345678901234567890,"d":3.14159265358979323846264338,"e":0})",
       {},
       "Invalid page"},  // closing bracket missing
      {"numbers as sent (closed)",
       R"([{"a":-0.5,"b":1E+400,"c":123456789012345678901234567890,"d":3.14159265358979323846264338,"e":0 }])",
       {{"a=-0.5", "b=1E+400", "c=123456789012345678901234567890", "d=3.14159265358979323846264338", "e=0"}},
       ""},
      {"nested values are empty text", R"([{"o":{"x":1},"a":[1,[2]],"s":"v"}])", {{"o=", "a=", "s=v"}}, ""},
      {"duplicate names kept", R"([{"k":"first","k":"second"}])", {{"k=first", "k=second"}}, ""},
      {"escapes resolved", R"([{"s":"a\"b\\c\/d\n\u00e9\ud83d\ude00"}])", {{"s=a\"b\\c/d\n\xC3\xA9\xF0\x9F\x98\x80"}}, ""},
      {"non-ASCII kept as UTF-8", "[{\"name\":\"Caf\xC3\xA9 \xE2\x82\xAC\"}]", {{"name=Caf\xC3\xA9 \xE2\x82\xAC"}}, ""},
      {"escaped key", R"([{"a\u003db":"c"}])", {{"a=b=c"}}, ""},
      // Escapes at and around word boundaries of the name and value scans.
      {"escapes past eight bytes",
       R"([{"abcdefg\n":"0123456\t","abcdefgh":"01234567\\","abcdefghijklmno\"":"x\"","p":"0123456789abcdef"}])",
       {{"abcdefg\n=0123456\t", "abcdefgh=01234567\\", "abcdefghijklmno\"=x\"", "p=0123456789abcdef"}},
       ""},
      {"blanks between name, colon and value", "[{\"a\"\t :\r\n\"b\" , \"c\" :1 ,\"d\":true }]",
       {{"a=b", "c=1", "d=true"}}, ""},
      {"empty name and value", R"([{"":""}])", {{"="}}, ""},
      {"empty object row", R"([{},{"a":1}])", {{}, {"a=1"}}, ""},
      {"whitespace around", " \r\n[ {\"a\" : \"b\" } ]\r\n ", {{"a=b"}}, ""},
      {"not an array", R"({"a":1})", {}, "not a JSON array"},
      {"scalar", "42 ", {}, "not a JSON array"},
      {"element not an object", R"([{"a":1},2])", {}, "element 2"},
      {"array element", R"([[1]])", {}, "element 1"},
      {"truncated", R"([{"a":1},{"b")", {}, "Invalid page"},
      {"cut mid string", R"([{"a":"abc)", {}, "Invalid page"},
      {"html error page", "<html><body>500 Internal Server Error</body></html>", {}, "Invalid page"},
      {"trailing text", R"([{"a":1}] x)", {}, "Invalid page"},
      {"two documents", R"([{"a":1}][{"b":2}])", {}, "Invalid page"},
      {"bad literal", R"([{"a":tru}])", {}, "Invalid page"},
      {"bad number", R"([{"a":01}])", {}, "malformed number"},
      {"bad number 2", R"([{"a":1.2.3}])", {}, "malformed number"},
      {"bad number in nested", R"([{"a":[1,-]}])", {}, "Invalid page"},
      {"bad nested", R"([{"a":{"x" 1},"b":2}])", {}, "Invalid page"},
      {"missing value", R"([{"a":}])", {}, "Invalid page"},
      {"invalid UTF-8", "[{\"a\":\"\xC3\x28\"}]", {}, "Invalid page"},
      {"bad escape", R"([{"a":"\x"}])", {}, "Invalid page"},
  };
  // Element positions in messages count from one: in [{"a":1},2] the bad value is the second
  // element, hence "element 2".
  for (const auto& c : cases) {
    // A fresh dataset per case, so no case sees rows left by another; its rows come only from the
    // body passed to LoadPageFromBody.
    TTavrioDataset ds(nullptr, "x?", 1000);
    Check(ds, c);
  }
}

// The inventory dataset moves each object of the item's "sbsinventoryqtys" array into the item's
// own row, after all the item's other members, wherever the array stood. Only the exact lower-case
// name counts: other casings are dropped. A row without that name is refused, as is an array that
// is null or holds a non-object.
TEST(PageLoader, InventoryFlattening) {
  const PageCase cases[] = {
      {"quantities follow the item",
       R"([{"sid":"5","upc":"0123","sbsinventoryqtys":[{"quantity":3,"so_ordered_quantity":0,"to_outgoing_ordered_quantity":1}]}])",
       {{"sid=5", "upc=0123", "quantity=3", "so_ordered_quantity=0", "to_outgoing_ordered_quantity=1"}},
       ""},
      {"array before the members",
       R"([{"sbsinventoryqtys":[{"quantity":2}],"sid":"5","upc":"9"}])",
       {{"sid=5", "upc=9", "quantity=2"}},
       ""},
      {"several quantity objects",
       R"([{"sid":"5","sbsinventoryqtys":[{"quantity":1},{"quantity":7}]}])",
       {{"sid=5", "quantity=1", "quantity=7"}},
       ""},
      {"empty quantity array", R"([{"sid":"5","upc":"1","sbsinventoryqtys":[]}])", {{"sid=5", "upc=1"}}, ""},
      {"other casing left out, lower case used",
       R"([{"sid":"5","SBSInventoryQtys":[{"quantity":99}],"sbsinventoryqtys":[{"quantity":4}]}])",
       {{"sid=5", "quantity=4"}},
       ""},
      {"missing quantity array", R"([{"sid":"5","upc":"1"}])", {}, "no \"sbsinventoryqtys\""},
      {"only other casing", R"([{"sid":"5","SBSINVENTORYQTYS":[]}])", {}, "no \"sbsinventoryqtys\""},
      {"quantity array is null", R"([{"sid":"5","sbsinventoryqtys":null}])", {}, "is not an array"},
      {"quantity element not an object", R"([{"sid":"5","sbsinventoryqtys":[3]}])", {}, "not an object"},
      {"truncated inside quantities", R"([{"sid":"5","sbsinventoryqtys":[{"quantity":3)", {}, "Invalid page"},
  };
  for (const auto& c : cases) {
    // Each case again gets its own dataset.
    TTavrioInventoryDataset ds(nullptr, "x?", 1000);
    Check(ds, c);
  }
}

// Values returns the first of two lines with the same name. The name match ignores case here,
// unlike the array name in the flattening above.
TEST(PageLoader, LookupSeesFirstOfDuplicates) {
  TTavrioInventoryDataset ds(nullptr, "x?", 1000);
  std::string body = R"([{"sid":"5","sbsinventoryqtys":[{"quantity":1},{"quantity":7}]}])";
  ds.LoadPageFromBody(body);
  // ASSERT here, so a missing row stops the test before First() is dereferenced.
  ASSERT_NE(ds.First(), nullptr);
  EXPECT_EQ(ds.First()->Values("quantity"), "1");
  EXPECT_EQ(ds.First()->Values("QUANTITY"), "1");
}

TEST(PageLoader, ReusedRowsHoldOnlyTheirOwnLines) {
  // Rows of an earlier page are reused: a shorter row must not keep lines of a longer one.
  TTavrioInventoryDataset ds(nullptr, "x?", 1000);
  // Item 1 has a member after the array; it still comes before the quantities, giving five lines,
  // while item 2 has only one.
  std::string first =
      R"([{"sid":"1","upc":"111111111111","sbsinventoryqtys":[{"quantity":1},{"quantity":2}],"late":"z"},)"
      R"({"sid":"2","sbsinventoryqtys":[]}])";
  ds.LoadPageFromBody(first);
  EXPECT_EQ(RowsOf(ds), (Rows{{"sid=1", "upc=111111111111", "late=z", "quantity=1", "quantity=2"}, {"sid=2"}}));
  std::string second = R"([{"sid":"3","sbsinventoryqtys":[{"q":"\u0041"}]},{"a":1,"b":2,"sbsinventoryqtys":[]}])";
  ds.LoadPageFromBody(second);
  EXPECT_EQ(RowsOf(ds), (Rows{{"sid=3", "q=A"}, {"a=1", "b=2"}}));
}

// After a refused body the same dataset must take the next one: the 500 rows are gone and only the
// new row is seen.
TEST(PageLoader, NextPageReplacesRowsAndParserIsReusable) {
  TTavrioDataset ds(nullptr, "x?", 1000);
  std::string big = "[";
  // Builds [{"i":0},{"i":1},...,{"i":499}], with a comma before every element but the first.
  for (int i = 0; i < 500; ++i) big += std::string(i ? "," : "") + "{\"i\":" + std::to_string(i) + "}";
  big += "]";
  ds.LoadPageFromBody(big);
  EXPECT_EQ(ds.PageRowCount(), 500);
  std::string bad = "[{\"i\":";
  // The body is cut right after the colon, so the parse fails partway through.
  EXPECT_THROW(ds.LoadPageFromBody(bad), EPrismDataError);
  std::string small = R"([{"i":"x"}])";
  ds.LoadPageFromBody(small);
  ASSERT_EQ(ds.PageRowCount(), 1);
  // After a load, Current() stands on the first row without a First() call.
  EXPECT_EQ(ds.Current()->Strings(0), "i=x");
}

}  // namespace
