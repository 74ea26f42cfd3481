// The vendor page's rules and loading, and the preview's rows, against prism-sim.
#include <sstream>

#include "ActionsTestEnv.h"
#include "configurator/core/uTavrioPreviewData.h"
#include "configurator/core/uTavrioVendors.h"
#include "prism-sim/PrismSimProcess.h"
#include "prism/uTavrioPrismAPI.h"

namespace tavrio::test {
namespace {

// Splits on '|', so "A=TRUE|B=False" becomes two name=value entries; an empty string gives an
// empty list.
TStringList VendorListOf(const std::string& ADelimited) {
  TStringList l;
  l.Delimiter = '|';
  l.SetDelimitedText(ADelimited);
  return l;
}

// Each case is the stored list, the grid rows and the list after saving. A ticked row gives TRUE
// when new and True when rewritten, and an unticked stored row becomes False. An unticked new row
// adds nothing. A stored FALSE absent from the grid is dropped, entries with other values are
// kept, names match without case, and the result is sorted.
TEST(VendorRules, MergeAndSaveFollowTheMarks) {
  struct Case {
    std::string Stored;
    std::vector<TVendorRow> Rows;
    std::string AfterSave;
  };
  const std::vector<Case> cases = {
      {"", {{"ACME", "Acme", true}}, "ACME=TRUE"},                        // ticked for the first time
      {"ACME=TRUE", {{"ACME", "Acme", false}}, "ACME=False"},             // unticked: stays, marked False
      {"ACME=False", {{"ACME", "Acme", false}}, "ACME=False"},
      {"ACME=FALSE", {}, ""},                                             // not in the grid: removed
      {"ACME=FALSE", {{"ACME", "Acme", false}}, "ACME=False"},            // in the grid: rewritten first
      {"ACME=FALSE", {{"acme", "Acme", true}}, "ACME=True"},              // names match without case
      {"ZED=1|BETA=Yes", {{"NEW", "n", false}}, "BETA=Yes|ZED=1"},        // never loaded: unchanged, sorted
      {"B=TRUE", {{"A", "a", true}, {"C", "c", false}}, "A=TRUE|B=TRUE"},  // unticked new vendor: no entry
  };
  for (const auto& c : cases) {
    TStringList list = VendorListOf(c.Stored);
    SaveVendorSelections(list, c.Rows);
    EXPECT_EQ(list.DelimitedText(), c.AfterSave) << c.Stored;
  }
  // TRUE, True, 1 and Yes count as selected; False, FALSE and no do not. A missing code (H) is
  // unselected, and lookup ignores case ("b" finds B).
  const TStringList marks = VendorListOf("A=TRUE|B=True|C=1|D=Yes|E=False|F=FALSE|G=no");
  for (const auto& [code, selected] : std::vector<std::pair<std::string, bool>>{
           {"A", true}, {"b", true}, {"C", true}, {"D", true}, {"E", false}, {"F", false}, {"G", false}, {"H", false}})
    EXPECT_EQ(VendorSelected(marks, code), selected) << code;
}

// An empty filter matches every code and the first character is compared without case. Digit
// filters work, and an empty code never matches a non-empty filter.
TEST(VendorRules, FilterCharacter) {
  EXPECT_TRUE(VendorMatchesFilter("ACME", ""));
  EXPECT_TRUE(VendorMatchesFilter("acme", "A"));
  EXPECT_FALSE(VendorMatchesFilter("BETA", "A"));
  EXPECT_TRUE(VendorMatchesFilter("7UP", "7"));
  EXPECT_FALSE(VendorMatchesFilter("", "A"));
  EXPECT_EQ(FilterCharFromVendorList(VendorListOf("ACME=TRUE|BETA=TRUE")), "A");
  EXPECT_EQ(FilterCharFromVendorList(VendorListOf("")), "");
}

// The vendor grid as a plain list of rows.
class TRowsGrid : public TVendorGridAccess {
 public:
  std::vector<TVendorRow> Rows;
  int Count() const override { return static_cast<int>(Rows.size()); }
  TVendorRow Row(int AIndex) const override { return Rows.at(static_cast<size_t>(AIndex)); }
  void Clear() override { Rows.clear(); }
  void Add(const TVendorRow& ARow) override { Rows.push_back(ARow); }
};

// Builds ACount vendors plus AOFF (inactive) and AOLD (archived). For example, i=0 gives A0, i=4
// gives 4X, i=16 gives Q16 and i=24 gives 24X. With 25 vendors, only A0 is active and starts with
// A.
std::string VendorsFixture(int ACount) {
  std::ostringstream j;
  j << R"({"vendors":[)";
  for (int i = 0; i < ACount; ++i) {
    // A0, B1, C2 ... with a digit-led code every fifth vendor; one inactive, one archived.
    std::string code = (i % 5 == 4) ? std::to_string(i) + "X" : std::string(1, char('A' + i % 26)) + std::to_string(i);
    j << (i ? "," : "") << R"({"vend_code":")" << code << R"(","vend_name":"Vendor )" << i << R"("})";
  }
  j << R"(,{"vend_code":"AOFF","vend_name":"Inactive","active":false})";
  j << R"(,{"vend_code":"AOLD","vend_name":"Archived","archived":true}]})";
  return j.str();
}

class VendorsAgainstPrism : public ActionsTest {
 protected:
  // Points the settings at the simulator with the sysadmin login and the workstation name the
  // connect calls also use.
  void Point(const TPrismSimProcess& ASim) {
    TTavrioSettings& s = Settings();
    s.prismhostname = "127.0.0.1";
    s.prismportnum = ASim.Port();
    s.prismusername = "sysadmin";
    s.prismpassword = "sysadmin";
    s.workstationname = "ActionsTest";
  }
};

// Before loading, the on-screen ticks are saved into VendorList: B1 becomes True, NEWV is added as
// TRUE and ZZZ is kept. The grid is then replaced by the active A-led vendors, each ticked from
// the list.
TEST_F(VendorsAgainstPrism, LoadVendorsNarrowsToTheFilterCharacterAndKeepsTheTicks) {
  TPrismSimProcess sim({}, VendorsFixture(25));
  Point(sim);
  Settings().VendorList = VendorListOf("A0=TRUE|B1=False|ZZZ=TRUE");
  TRowsGrid grid;
  grid.Rows = {{"B1", "Vendor 1", true}, {"NEWV", "New", true}};  // on screen before the load
  ASSERT_TRUE(ConnectToPrism("127.0.0.1", sim.Port(), "sysadmin", "sysadmin", "ActionsTest"));
  // LoadVendors returns the number of rows it put in the grid.
  EXPECT_EQ(LoadVendors(grid, "A", View), 1);
  DisconnectFromPrism();
  // The ticks on screen went into the list first.
  EXPECT_EQ(Settings().VendorList.DelimitedText(), "A0=TRUE|B1=True|NEWV=TRUE|ZZZ=TRUE");
  ASSERT_EQ(grid.Rows.size(), 1u);  // A0 only: A26 does not exist, AOFF/AOLD are not active
  EXPECT_EQ(grid.Rows[0].VendCode, "A0");
  EXPECT_EQ(grid.Rows[0].VendName, "Vendor 0");
  EXPECT_TRUE(grid.Rows[0].Selected);
  // 25 vendors: bar maximum 3, two gauge steps while loading.
  const std::vector<std::string> expected = {
      "title:Saving 2 vendors", "max:1", "show", "title:Loading vendors...", "title:Loading 25 vendors", "max:3",
      "show", "gauge:9X", "gauge:19X", "free"};
  EXPECT_EQ(View.Progress, expected);
  EXPECT_TRUE(View.Messages.empty());
}

// "4" matches only 4X, since 14X and 24X start with other digits. "Q" matches Q16, and "Z" matches
// nothing because i=25 is never generated. A load with no matches empties the grid and shows one
// message.
TEST_F(VendorsAgainstPrism, DigitsAndNoMatch) {
  TPrismSimProcess sim({}, VendorsFixture(25));
  Point(sim);
  TRowsGrid grid;
  ASSERT_TRUE(ConnectToPrism("127.0.0.1", sim.Port(), "sysadmin", "sysadmin", "ActionsTest"));
  EXPECT_EQ(LoadVendors(grid, "4", View), 1);
  EXPECT_EQ(grid.Rows.at(0).VendCode, "4X");
  EXPECT_EQ(LoadVendors(grid, "Q", View), 1);  // Q16
  EXPECT_EQ(LoadVendors(grid, "Z", View), 0);
  EXPECT_TRUE(grid.Rows.empty());
  EXPECT_EQ(View.Messages, std::vector<std::string>{"No vendors match the current filter"});
  DisconnectFromPrism();
}

TEST_F(VendorsAgainstPrism, UseVendorFilterWithPrismDownOrFailing) {
  TRowsGrid grid;
  grid.Rows = {{"KEEP", "k", false}};
  // Ticked off: nothing happens.
  UseVendorFiltersClick(false, grid, "A", "TfrmTavrioConfig.", View);
  EXPECT_TRUE(View.Waits.empty());
  // Prism down: the wait box comes and goes, nothing is shown, the grid keeps its rows.
  Settings().prismhostname = "127.0.0.1";
  Settings().prismportnum = UnusedLoopbackPort();
  UseVendorFiltersClick(true, grid, "A", "TfrmTavrioConfig.", View);
  EXPECT_EQ(View.Waits, std::vector<std::string>{"Loading vendors, please wait..."});
  EXPECT_EQ(View.OpenWaits, 0);
  EXPECT_TRUE(View.Messages.empty());
  EXPECT_EQ(grid.Rows.size(), 1u);
  // The query fails: the Part's message, the connection closed.
  TPrismSimProcess sim({"--error-page", "1"}, VendorsFixture(5));
  Point(sim);
  UseVendorFiltersClick(true, grid, "A", "TfrmTavrioConfig.", View);
  EXPECT_EQ(View.Messages, std::vector<std::string>{"Unable to load vendors -- please contact tech support"});
  EXPECT_EQ(PrismAPI, nullptr);
  EXPECT_NE(LogText().find("TfrmTavrioConfig.cbUseVendorFiltersClick"), std::string::npos);
}

// AVAILABLE is what the batch file will hold: never below 0.
TEST(PreviewRows, SixColumnsInTheZeroPointZeroForm) {
  struct Case {
    std::string Lines;
    TPreviewRow Expected;
  };
  // The columns are upc, quantity, the two ordered quantities, their sum, and quantity minus the
  // sum floored at 0. Missing or non-numeric values read as 0.0, and padded numbers are accepted.
  // For example, 10-(3+9) gives 0.0, and 0.25 prints as 0.3.
  const std::vector<Case> cases = {
      {"upc=012345678905\nquantity=10\nso_ordered_quantity=3\nto_outgoing_ordered_quantity=9",
       {"012345678905", "10.0", "3.0", "9.0", "12.0", "0.0"}},
      {"upc=1\nso_ordered_quantity=1", {"1", "0.0", "1.0", "0.0", "1.0", "0.0"}},  // quantity missing
      {"upc=\nquantity=2.26", {"", "2.3", "0.0", "0.0", "0.0", "2.3"}},
      {"quantity=abc\nso_ordered_quantity= 2.5 ", {"", "0.0", "2.5", "0.0", "2.5", "0.0"}},
      {"upc=5\nquantity=0.04\nto_outgoing_ordered_quantity=0.25", {"5", "0.0", "0.0", "0.3", "0.3", "0.0"}},
  };
  for (const auto& c : cases) {
    TStringList row;
    row.SetText(c.Lines);
    EXPECT_EQ(PreviewRowFrom(row), c.Expected) << c.Lines;
  }
  // A small negative prints as "0.0" with no minus sign, and large values keep every integer digit
  // with one decimal.
  EXPECT_EQ(FormatPreviewNumber(-0.01), "0.0");
  EXPECT_EQ(FormatPreviewNumber(1234567.25), "1234567.3");
}

class PreviewAgainstPrism : public VendorsAgainstPrism {};

// With 2345 items and no inactive ones, pages of 1000 give running totals of 1000, 2000 and 2345.
// AtEnd becomes true after the final short page.
TEST_F(PreviewAgainstPrism, PagesAreReadOneAtATimeUntilTheEnd) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "2345", "--inactive-share", "0"});
  ASSERT_TRUE(ConnectToPrism("127.0.0.1", sim.Port(), "sysadmin", "sysadmin", "ActionsTest"));
  auto stores = PrismAPI->QueryStores();
  const std::string sbs = stores->Current()->Values("subsidiary_sid");
  const std::string store = stores->Current()->Values("sid");
  TPreviewPageReader reader(PrismAPI->QueryInventory(sbs, store, 0, ""));
  EXPECT_FALSE(reader.Empty());
  std::vector<TPreviewRow> rows;
  std::vector<size_t> afterEachPage;
  while (!reader.AtEnd()) {
    reader.ReadPage(rows);
    afterEachPage.push_back(rows.size());
  }
  EXPECT_EQ(afterEachPage, (std::vector<size_t>{1000, 2000, 2345}));
  DisconnectFromPrism();
}

// A single ReadPage call both appends page 1's 1000 rows and throws for page 2, so rows read
// before a failing page stay in the caller's vector.
TEST_F(PreviewAgainstPrism, AFailingPageRaisesAfterTheRowsBeforeIt) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "1500", "--inactive-share", "0",
                        "--error-page", "2"});
  ASSERT_TRUE(ConnectToPrism("127.0.0.1", sim.Port(), "sysadmin", "sysadmin", "ActionsTest"));
  auto stores = PrismAPI->QueryStores();
  TPreviewPageReader reader(
      PrismAPI->QueryInventory(stores->Current()->Values("subsidiary_sid"), stores->Current()->Values("sid"), 0, ""));
  std::vector<TPreviewRow> rows;
  EXPECT_ANY_THROW(reader.ReadPage(rows));
  EXPECT_EQ(rows.size(), 1000u);
  DisconnectFromPrism();
}

}  // namespace
}  // namespace tavrio::test
