/*
 * Builds a simulated dataset of stores, vendors and items in one of two ways: generated
 * deterministically from a seed and options, or loaded from a JSON fixture with simdjson. Both
 * ways fill the Stores and Vendors tables of a TSimDataset with the same column lists. Each also
 * attaches an item source that answers Size and At for a TSimScope. Generated items are computed
 * on demand from a subsidiary and item position by hashing, so nothing per item is stored, and a
 * scope may pin a subsidiary or store SID. Fixture items are held in a vector. Fixture loading is
 * strict: unknown members, wrong JSON types and missing required keys throw TSimDataError with a
 * path such as "stores[3].sid".
 */
#include "PrismSimData.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <map>

namespace tavrio::sim {

// Linear scan that returns the position of the first column with this name, or -1 when none
// matches.
int TSimTable::Column(std::string_view name) const {
  for (size_t i = 0; i < Columns.size(); ++i)
    if (Columns[i] == name) return static_cast<int>(i);
  return -1;
}

std::string FormatNumber(double value) {
  // Negative zero compares equal to 0, so it lands here. Otherwise std::to_chars with no precision
  // writes the shortest text that reads back to the same double.
  if (value == 0) return "0";  // never "-0"
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

namespace {

// The fixture loader writes store rows by fixed position 0..7, so this order must match those
// indices.
const std::vector<std::string> kStoreColumns = {"sid",           "store_number",      "store_code",
                                                "store_name",    "subsidiary_sid",    "subsidiary_number",
                                                "subsidiary_name", "active"};
const std::vector<std::string> kVendorColumns = {"vend_code", "vend_name", "active", "archived"};

// Numbers and Booleans are carried as text, with Booleans as "1" or "0".
TSimValue Str(std::string s) { return {TSimKind::String, std::move(s)}; }
TSimValue Num(int64_t n) { return {TSimKind::Number, std::to_string(n)}; }
TSimValue Bool(bool b) { return {TSimKind::Bool, b ? "1" : "0"}; }

// ---------------------------------------------------------------- generated data

constexpr uint64_t kSubsidiarySidBase = 500000000000000000ULL;
// SIDs pack positions into decimal slots. A store is kStoreSidBase + subsidiary number * 100000 +
// store position + 1, so subsidiary 1, first store gives 600000000000100001.
constexpr uint64_t kStoreSidBase = 600000000000000000ULL;
constexpr uint64_t kItemSidBase = 700000000000000000ULL;
// Adding the two extra stores gives at most 99992, which stays inside the 100000 store slot of a
// store SID.
constexpr uint64_t kStoresPerSubsidiaryLimit = 99990;
// Item positions per subsidiary must stay below the 10^12 slot used in item SIDs.
constexpr uint64_t kItemsPerSubsidiaryLimit = 900000000000ULL;

uint64_t Mix(uint64_t x) {  // splitmix64 finaliser
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}
// Chains Mix over the seed and each coordinate. The salt separates independent streams: 1 and 2
// for subsidiary and store names, 3 for vendor names, 11 and 12 for UPCs, and 21 to 23 for
// quantities.
uint64_t Hash(uint64_t seed, uint64_t a, uint64_t b = 0, uint64_t c = 0, uint64_t salt = 0) {
  return Mix(Mix(Mix(Mix(seed ^ salt) ^ a) ^ b) ^ c);
}
// Scales the top 53 bits by 2^-53, giving a value in [0, 1) that is compared against the share
// options.
double Unit(uint64_t h) { return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0); }

const char* const kPlaces[] = {"Lakeside", "Riverside", "Hillcrest", "Harbor",  "Oakwood", "Maple Grove",
                               "Northgate", "Southpoint", "Eastfield", "Westbrook", "Old Town", "Parkview"};
const char* const kVendorWords[] = {"Acme", "Northwind", "Bluebird", "Summit", "Evergreen", "Redstone",
                                    "Silverline", "Pioneer", "Keystone", "Horizon", "Granite", "Cedar"};

// Accepts only a full run of decimal digits. Empty text, a sign, trailing characters and values
// beyond uint64 all give nullopt.
std::optional<uint64_t> ParseU64(std::string_view s) {
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

class TGeneratedItems : public TSimItemSource {
 public:
  // Example: InactiveShare 0.25 gives llround(3) = 3, so one inactive item follows every 3 active
  // ones. A share of 0.9 rounds to 0 and is raised to 1.
  explicit TGeneratedItems(const TSimGenOptions& o) : FOpt(o) {
    const double s = o.InactiveShare;
    // An inactive item follows every FGap active ones; FGap 0 means none.
    FGap = s <= 0 ? 0 : std::max<uint64_t>(1, static_cast<uint64_t>(std::llround((1 - s) / s)));
    const uint64_t n = o.ItemsPerStore;
    // ItemsPerStore counts active items, and inactive ones are interleaved among them. For n = 10
    // and FGap = 3 there are 10 + 9/3 = 13 positions. Positions 3, 7 and 11 are inactive and 10
    // are active.
    FUniverse = (FGap == 0 || n == 0) ? n : n + (n - 1) / FGap;
    // The two extra stores are the inactive store and the warehouse that GenerateDataset appends
    // to each subsidiary.
    FStoreCount = static_cast<uint64_t>(o.StoresPerSubsidiary) + 2;
  }

  // Resolves pinned SIDs into subsidiary and store positions (-1 when not pinned).
  struct TPos {
    // True when the scope can match nothing, so Size is 0.
    bool Empty = false;
    int64_t Sub = -1;
    int64_t Store = -1;
  };
  // A store SID is split back into its slots. For 600000000000200003 the rest is 200003, giving
  // subsidiary 2 and store 3, so Sub is 1 and Store is 2. SIDs outside the generated ranges make
  // the scope empty.
  TPos Resolve(const TSimScope& scope) const {
    TPos p;
    if (scope.Empty) return {true, -1, -1};
    if (scope.SubsidiarySid) {
      auto v = ParseU64(*scope.SubsidiarySid);
      if (!v || *v <= kSubsidiarySidBase || *v > kSubsidiarySidBase + FOpt.Subsidiaries) return {true, -1, -1};
      p.Sub = static_cast<int64_t>(*v - kSubsidiarySidBase - 1);
    }
    if (scope.StoreSid) {
      auto v = ParseU64(*scope.StoreSid);
      if (!v || *v <= kStoreSidBase) return {true, -1, -1};
      const uint64_t rest = *v - kStoreSidBase;
      const uint64_t sub = rest / 100000, store = rest % 100000;
      if (sub < 1 || sub > static_cast<uint64_t>(FOpt.Subsidiaries) || store < 1 || store > FStoreCount)
        return {true, -1, -1};
      // A pinned subsidiary and a pinned store from a different subsidiary match nothing.
      if (p.Sub >= 0 && p.Sub != static_cast<int64_t>(sub - 1)) return {true, -1, -1};
      p.Sub = static_cast<int64_t>(sub - 1);
      p.Store = static_cast<int64_t>(store - 1);
    }
    return p;
  }

  // Pinning a store does not change the count. Every item still appears, with only that store's
  // quantity.
  uint64_t Size(const TSimScope& scope) const override {
    const TPos p = Resolve(scope);
    if (p.Empty) return 0;
    return p.Sub >= 0 ? FUniverse : FUniverse * static_cast<uint64_t>(FOpt.Subsidiaries);
  }

  // With no subsidiary pinned, index is read as sub * FUniverse + u. For example, FUniverse 13 and
  // index 30 give sub 2 and u 4. The result depends only on the seed, options and position, so
  // repeated calls give the same item.
  void At(const TSimScope& scope, uint64_t index, TSimItem& out) const override {
    const TPos p = Resolve(scope);
    const uint64_t sub = p.Sub >= 0 ? static_cast<uint64_t>(p.Sub) : index / FUniverse;
    const uint64_t u = p.Sub >= 0 ? index : index % FUniverse;
    const uint64_t seed = FOpt.Seed;

    // Example: sub 0 and u 4 give 700000000000000000 + 10^12 + 5 = 700001000000000005.
    out.Sid = std::to_string(kItemSidBase + (sub + 1) * 1000000000000ULL + u + 1);
    // Every (FGap + 1)-th position is inactive, matching the count in the constructor.
    out.Active = FGap == 0 || (u + 1) % (FGap + 1) != 0;
    out.UpcNull = false;
    // A generated item without a UPC gets empty text with UpcNull false. Only fixtures produce a
    // null UPC.
    if (Unit(Hash(seed, sub, u, 0, 11)) < FOpt.NoUpcShare) {
      out.Upc.clear();
    } else {
      // A bijection of u modulo 10^11 keeps UPCs unique within a subsidiary.
      const uint64_t body = (u * 7919ULL + Hash(seed, sub, 0, 0, 12) % 100000000000ULL) % 100000000000ULL;
      char buf[16];
      // The result is a 4 followed by 11 zero-padded digits, 12 characters, which fit in the
      // buffer.
      std::snprintf(buf, sizeof buf, "4%011llu", static_cast<unsigned long long>(body));
      out.Upc = buf;
    }

    // A pinned store yields one quantity entry. Otherwise there is one entry per store, including
    // the inactive store and the warehouse.
    const uint64_t firstStore = p.Store >= 0 ? static_cast<uint64_t>(p.Store) : 0;
    const uint64_t endStore = p.Store >= 0 ? firstStore + 1 : FStoreCount;
    out.Qtys.resize(endStore - firstStore);
    const std::string sbsSid = std::to_string(kSubsidiarySidBase + sub + 1);
    for (uint64_t j = firstStore; j < endStore; ++j) {
      TSimQty& q = out.Qtys[j - firstStore];
      q.SubsidiarySid = sbsSid;
      // Built with the same formula as the store rows in GenerateDataset, so quantities join to
      // those rows.
      q.StoreSid = std::to_string(kStoreSidBase + (sub + 1) * 100000 + j + 1);
      const uint64_t h = Hash(seed, sub, j, u, 21);
      // The base quantity is 0..39. Example of a negative draw: 12.5 with (h >> 8) % 7 = 2 becomes
      // -3 - 0.5 = -3.5, keeping the fractional half.
      double qty = static_cast<double>(h % 40);
      if (Unit(Hash(seed, sub, j, u, 22)) < FOpt.FractionalShare) qty += 0.5;
      if (Unit(Hash(seed, sub, j, u, 23)) < FOpt.NegativeShare) qty = -(1 + static_cast<double>((h >> 8) % 7)) - (qty - std::floor(qty));
      q.Quantity = qty;
      // Separate bit ranges of h drive the order fields. About one item in 8 gets 1..3 sales-order
      // units, and about one in 10 gets 1 outgoing unit.
      q.SoOrderedQuantity = ((h >> 20) % 8 == 0) ? static_cast<double>(1 + (h >> 24) % 3) : 0;
      q.ToOutgoingOrderedQuantity = ((h >> 28) % 10 == 0) ? 1 : 0;
    }
  }

 private:
  TSimGenOptions FOpt;
  uint64_t FGap = 0;
  uint64_t FUniverse = 0;
  uint64_t FStoreCount = 0;
};

void CheckShare(const char* name, double v) {
  // The negated test also rejects NaN, which fails both comparisons.
  if (!(v >= 0 && v <= 1)) throw TSimDataError(std::string(name) + " must be between 0 and 1");
}

// ---------------------------------------------------------------- fixture data

class TFixtureItems : public TSimItemSource {
 public:
  explicit TFixtureItems(std::vector<TSimItem> items) : FItems(std::move(items)) {}
  // Fixture items ignore pinned SIDs. Only an empty scope hides them, and At copies the stored
  // item whatever the scope.
  uint64_t Size(const TSimScope& scope) const override { return scope.Empty ? 0 : FItems.size(); }
  void At(const TSimScope&, uint64_t index, TSimItem& out) const override { out = FItems[index]; }

 private:
  std::vector<TSimItem> FItems;
};

using simdjson::dom::element;
using simdjson::dom::element_type;

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  // where is the JSON path of the offending value, so messages point into the fixture.
  throw TSimDataError("fixture: " + where + ": " + what);
}

// A JSON null gives a default TSimValue. Arrays and objects are rejected. UINT64 arises only for
// integers too large for int64.
TSimValue ToValue(element e, const std::string& where) {
  switch (e.type()) {
    case element_type::STRING: return Str(std::string(std::string_view(e)));
    case element_type::INT64: return Num(int64_t(e));
    case element_type::UINT64: return {TSimKind::Number, std::to_string(uint64_t(e))};
    case element_type::DOUBLE: return {TSimKind::Number, FormatNumber(double(e))};
    case element_type::BOOL: return Bool(bool(e));
    case element_type::NULL_VALUE: return {};
    default: Fail(where, "expected a string, number, Boolean or null");
  }
}

// A SID or code: a string, or a number taken as its decimal text.
std::string ToText(element e, const std::string& where) {
  // Booleans and null are rejected here, because a SID or code must have text.
  TSimValue v = ToValue(e, where);
  if (v.Kind != TSimKind::String && v.Kind != TSimKind::Number) Fail(where, "expected a string or number");
  return v.Text;
}

bool ToFlag(element e, const std::string& where) {
  // Accepts true, false, 1 or 0. Other integers, including those above the int64 range that wrap
  // to negative, and all doubles reach Fail.
  if (e.type() == element_type::BOOL) return bool(e);
  if (e.type() == element_type::INT64 || e.type() == element_type::UINT64) {
    int64_t n = e.type() == element_type::INT64 ? int64_t(e) : int64_t(uint64_t(e));
    if (n == 0 || n == 1) return n == 1;
  }
  Fail(where, "expected true, false, 1 or 0");
}

// Integers of either width are widened to double. Strings, Booleans and null are rejected.
double ToDouble(element e, const std::string& where) {
  switch (e.type()) {
    case element_type::INT64: return static_cast<double>(int64_t(e));
    case element_type::UINT64: return static_cast<double>(uint64_t(e));
    case element_type::DOUBLE: return double(e);
    default: Fail(where, "expected a number");
  }
}

// Calls fn(key, value, where) for each member, rejecting members outside 'allowed'.
template <typename Fn>
void Members(element e, const std::string& where, std::initializer_list<std::string_view> allowed, Fn fn) {
  if (e.type() != element_type::OBJECT) Fail(where, "expected an object");
  simdjson::dom::object obj;
  if (e.get(obj) != simdjson::SUCCESS) Fail(where, "expected an object");
  for (auto [key, value] : obj) {
    bool known = false;
    // Linear search of the allowed names for each key.
    for (auto a : allowed) known = known || a == key;
    if (!known) Fail(where, "unknown member \"" + std::string(key) + "\"");
    // The child path extends the parent, for example "stores[2]" becomes "stores[2].sid".
    fn(key, value, where + "." + std::string(key));
  }
}

template <typename Fn>
void Elements(element root, std::string_view name, Fn fn) {
  element arr;
  // Any lookup failure on the name, such as an absent key, is treated as an empty list.
  if (root[name].get(arr) != simdjson::SUCCESS) return;  // a missing list is an empty one
  if (arr.type() != element_type::ARRAY) Fail(std::string(name), "expected an array");
  size_t i = 0;
  simdjson::dom::array list;
  if (arr.get(list) != simdjson::SUCCESS) Fail(std::string(name), "expected an array");
  for (element e : list) fn(e, std::string(name) + "[" + std::to_string(i++) + "]");
}

}  // namespace

std::shared_ptr<const TSimDataset> GenerateDataset(const TSimGenOptions& o) {
  // All option checks run before anything is built, so a bad option throws without producing a
  // partial dataset.
  if (o.Subsidiaries < 0 || o.Subsidiaries > 9999) throw TSimDataError("subsidiaries must be 0..9999");
  if (o.StoresPerSubsidiary < 0 || static_cast<uint64_t>(o.StoresPerSubsidiary) > kStoresPerSubsidiaryLimit)
    throw TSimDataError("stores must be 0.." + std::to_string(kStoresPerSubsidiaryLimit));
  if (o.Vendors < 0) throw TSimDataError("vendors must not be negative");
  // Interleaved inactive items can at most about double the positions, 2n - 1 for n items, so half
  // the limit keeps every position inside the item SID slot.
  if (o.ItemsPerStore > kItemsPerSubsidiaryLimit / 2) throw TSimDataError("items is too large");
  CheckShare("no-upc-share", o.NoUpcShare);
  CheckShare("negative-share", o.NegativeShare);
  CheckShare("fractional-share", o.FractionalShare);
  // A share of 1 is excluded, and 0 means no inactive items at all.
  if (!(o.InactiveShare >= 0 && o.InactiveShare < 1)) throw TSimDataError("inactive-share must be 0 or more and below 1");

  auto ds = std::make_shared<TSimDataset>();
  ds->Stores.Columns = kStoreColumns;
  const int n = o.StoresPerSubsidiary;
  for (int k = 0; k < o.Subsidiaries; ++k) {
    const std::string sbsName = std::string(kPlaces[Hash(o.Seed, k, 0, 0, 1) % std::size(kPlaces)]) + " Retail " +
                                std::to_string(k + 1);
    for (int j = 0; j < n + 2; ++j) {
      // After the regular stores: one inactive store and one numbered 254 or above.
      const int number = j < n ? j + 1 : j == n ? n + 1 : std::max(254, n + 2);
      const bool active = j != n;
      std::string name = j < n ? std::string(kPlaces[Hash(o.Seed, k, j, 0, 2) % std::size(kPlaces)]) + " " +
                                     std::to_string(number)
                         : j == n ? "Closed Store " + std::to_string(number)
                                  : "Warehouse " + std::to_string(number);
      char code[16];
      // The code is the last three digits, zero-padded: 7 gives "007" and 1254 gives "254".
      std::snprintf(code, sizeof code, "%03d", number % 1000);
      // Values follow kStoreColumns order, and the store SID uses the same formula as At.
      ds->Stores.Rows.push_back({Str(std::to_string(kStoreSidBase + (k + 1) * 100000ULL + j + 1)), Num(number),
                                 Str(code), Str(std::move(name)), Str(std::to_string(kSubsidiarySidBase + k + 1)),
                                 Num(k + 1), Str(sbsName), Bool(active)});
    }
  }

  ds->Vendors.Columns = kVendorColumns;
  int code = 0;
  // Codes count up across every call, so inactive and archived vendors take the next numbers. Past
  // 9999 the code simply grows wider.
  auto vendor = [&](bool active, bool archived) {
    ++code;
    char buf[16];
    std::snprintf(buf, sizeof buf, "V%04d", code);
    const std::string name = std::string(kVendorWords[Hash(o.Seed, code, 0, 0, 3) % std::size(kVendorWords)]) +
                             " Supply " + std::to_string(code);
    ds->Vendors.Rows.push_back({Str(buf), Str(name), Bool(active), Bool(archived)});
  };
  for (int r = 0; r < o.Vendors; ++r) {
    vendor(true, false);
    // Example with Vendors 8: V0001 to V0004 are active, V0005 is inactive, V0006 is archived, and
    // the pattern repeats, giving 12 rows in all.
    if ((r + 1) % 4 == 0) {  // an inactive and an archived vendor after every fourth
      vendor(false, false);
      vendor(true, true);
    }
  }

  // The generator keeps its own copy of the options and computes items only when asked.
  ds->Items = std::make_unique<TGeneratedItems>(o);
  return ds;
}

std::shared_ptr<const TSimDataset> LoadFixture(const std::string& path) {
  simdjson::dom::parser parser;
  element root;
  // A parse or file error message includes the fixture path.
  if (auto err = parser.load(path).get(root))
    throw TSimDataError("fixture " + path + ": " + simdjson::error_message(err));
  if (root.type() != element_type::OBJECT) Fail("top level", "expected an object");
  // Only checks that the top-level keys are known. The lists themselves are read below by
  // Elements.
  Members(root, "top level", {"subsidiaries", "stores", "vendors", "items"}, [](auto, auto, const auto&) {});

  struct TSbs {
    TSimValue Number;
    std::string Name;
  };
  // Subsidiaries are read first, whatever their place in the JSON, because every store looks its
  // subsidiary up here by SID text.
  std::map<std::string, TSbs> subsidiaries;
  Elements(root, "subsidiaries", [&](element e, const std::string& where) {
    std::string sid;
    TSbs s;
    bool hasNumber = false;
    Members(e, where, {"sid", "number", "name"}, [&](std::string_view k, element v, const std::string& w) {
      if (k == "sid") sid = ToText(v, w);
      if (k == "number") {
        s.Number = ToValue(v, w);
        if (s.Number.Kind != TSimKind::Number) Fail(w, "expected a number");
        hasNumber = true;
      }
      if (k == "name") s.Name = ToText(v, w);
    });
    // An empty sid counts as missing.
    if (sid.empty() || !hasNumber) Fail(where, "needs \"sid\" and \"number\"");
    if (!subsidiaries.emplace(sid, s).second) Fail(where, "duplicate sid " + sid);
  });

  auto ds = std::make_shared<TSimDataset>();
  ds->Stores.Columns = kStoreColumns;
  Elements(root, "stores", [&](element e, const std::string& where) {
    // Text columns default to empty and active defaults to true. Columns 5 and 6 come from the
    // subsidiary, not from the store object.
    std::vector<TSimValue> row(kStoreColumns.size(), Str(""));
    row[7] = Bool(true);
    bool hasNumber = false;
    Members(e, where, {"sid", "store_number", "store_code", "store_name", "subsidiary_sid", "active"},
            [&](std::string_view k, element v, const std::string& w) {
              if (k == "sid") row[0] = Str(ToText(v, w));
              if (k == "store_number") {
                row[1] = ToValue(v, w);
                if (row[1].Kind != TSimKind::Number) Fail(w, "expected a number");
                hasNumber = true;
              }
              if (k == "store_code") row[2] = Str(ToText(v, w));
              if (k == "store_name") row[3] = Str(ToText(v, w));
              if (k == "subsidiary_sid") row[4] = Str(ToText(v, w));
              if (k == "active") row[7] = Bool(ToFlag(v, w));
            });
    if (row[0].Text.empty() || !hasNumber) Fail(where, "needs \"sid\" and \"store_number\"");
    // A store without subsidiary_sid looks up empty text. This always fails, because a subsidiary
    // with an empty sid is rejected above.
    auto sbs = subsidiaries.find(row[4].Text);
    if (sbs == subsidiaries.end()) Fail(where, "subsidiary_sid \"" + row[4].Text + "\" is not among the subsidiaries");
    row[5] = sbs->second.Number;
    row[6] = Str(sbs->second.Name);
    ds->Stores.Rows.push_back(std::move(row));
  });

  ds->Vendors.Columns = kVendorColumns;
  Elements(root, "vendors", [&](element e, const std::string& where) {
    // A vendor defaults to active and not archived.
    std::vector<TSimValue> row = {Str(""), Str(""), Bool(true), Bool(false)};
    Members(e, where, {"vend_code", "vend_name", "active", "archived"},
            [&](std::string_view k, element v, const std::string& w) {
              if (k == "vend_code") row[0] = Str(ToText(v, w));
              if (k == "vend_name") row[1] = Str(ToText(v, w));
              if (k == "active") row[2] = Bool(ToFlag(v, w));
              if (k == "archived") row[3] = Bool(ToFlag(v, w));
            });
    if (row[0].Text.empty()) Fail(where, "needs \"vend_code\"");
    ds->Vendors.Rows.push_back(std::move(row));
  });

  std::vector<TSimItem> items;
  Elements(root, "items", [&](element e, const std::string& where) {
    TSimItem item;
    // Both an absent upc and an explicit null leave UpcNull set. Only a string or number clears it
    // and supplies text.
    item.UpcNull = true;
    Members(e, where, {"sid", "upc", "active", "qtys"}, [&](std::string_view k, element v, const std::string& w) {
      if (k == "sid") item.Sid = ToText(v, w);
      if (k == "upc") {
        item.UpcNull = v.type() == element_type::NULL_VALUE;
        if (!item.UpcNull) item.Upc = ToText(v, w);
      }
      if (k == "active") item.Active = ToFlag(v, w);
      if (k == "qtys") {
        if (v.type() != element_type::ARRAY) Fail(w, "expected an array");
        size_t i = 0;
        simdjson::dom::array list;
        if (v.get(list) != simdjson::SUCCESS) Fail(w, "expected an array");
        for (element qe : list) {
          const std::string qw = w + "[" + std::to_string(i++) + "]";
          TSimQty q;
          Members(qe, qw,
                  {"subsidiary_sid", "store_sid", "quantity", "so_ordered_quantity", "to_outgoing_ordered_quantity"},
                  [&](std::string_view qk, element qv, const std::string& qvw) {
                    if (qk == "subsidiary_sid") q.SubsidiarySid = ToText(qv, qvw);
                    if (qk == "store_sid") q.StoreSid = ToText(qv, qvw);
                    if (qk == "quantity") q.Quantity = ToDouble(qv, qvw);
                    if (qk == "so_ordered_quantity") q.SoOrderedQuantity = ToDouble(qv, qvw);
                    if (qk == "to_outgoing_ordered_quantity") q.ToOutgoingOrderedQuantity = ToDouble(qv, qvw);
                  });
          // Quantity fields left out keep the defaults of TSimQty. The two SIDs are not checked
          // against the stores or subsidiaries lists.
          if (q.StoreSid.empty() || q.SubsidiarySid.empty()) Fail(qw, "needs \"subsidiary_sid\" and \"store_sid\"");
          item.Qtys.push_back(std::move(q));
        }
      }
    });
    if (item.Sid.empty()) Fail(where, "needs \"sid\"");
    items.push_back(std::move(item));
  });
  // Item order in the fixture becomes the index order used by At.
  ds->Items = std::make_unique<TFixtureItems>(std::move(items));
  return ds;
}

}  // namespace tavrio::sim
