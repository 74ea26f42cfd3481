/*
 * Turns one REST page request into a JSON array string. TSchema resolves member names, either a
 * top-level member or "sbsinventoryqty.<member>" for inventory. TFilterParser turns the filter
 * text into a flat AND list of TCond, and ParseCols turns cols into an output plan. TablePage
 * filters, stable-sorts and slices a whole table in memory. InventoryPage streams items from the
 * dataset's item source and narrows the scan by any pinned subsidiary or store. It also records in
 * FPageStarts, under FCacheLock, where each page begins, so later pages resume there instead of
 * rescanning. The query-string helpers decode the raw URL query that ParsePageRequest reads.
 */
#include "PrismSimQuery.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace tavrio::sim {

namespace {

// Gives 0–15 for a hex digit in either case and -1 otherwise, so PercentDecode can leave a
// malformed escape as plain text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ASCII case-insensitive equality; the sizes must match first, so "AN" never equals "AND".
bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The whole of s must parse as T. Empty text, overflow or any trailing character ("12x") gives
// nullopt, and from_chars skips no blanks and takes no leading '+'.
template <typename T>
std::optional<T> ParseWhole(std::string_view s) {
  T v{};
  if (s.empty()) return std::nullopt;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps empty pieces: "a,,b" gives "a", "", "b", and "" gives one empty piece. The views point
// into s, so s must outlive them.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

// ---------------------------------------------------------------- members of each resource

constexpr std::string_view kRelation = "sbsinventoryqty";
const std::vector<std::string> kItemMembers = {"sid", "upc", "active"};
const std::vector<std::string> kQtyMembers = {"subsidiary_sid", "store_sid", "quantity", "so_ordered_quantity",
                                              "to_outgoing_ordered_quantity"};

// Related means Index is into kQtyMembers; otherwise it is into the schema's top-level list.
struct TMember {
  bool Related = false;
  int Index = 0;
};

// The members a resource knows; for tables, the table's columns and no relation.
struct TSchema {
  const std::vector<std::string>* Top;
  bool HasRelation;

  // A dotted name must be "sbsinventoryqty." plus a quantity member, and only when HasRelation is
  // set. For example "sbsinventoryqty.quantity" gives {true, 2}, while on a table schema any
  // dotted name is unknown.
  std::optional<TMember> Find(std::string_view name) const {
    auto indexIn = [](const std::vector<std::string>& list, std::string_view n) -> int {
      for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == n) return static_cast<int>(i);
      return -1;
    };
    size_t dot = name.find('.');
    if (dot == std::string_view::npos) {
      int i = indexIn(*Top, name);
      if (i < 0) return std::nullopt;
      return TMember{false, i};
    }
    if (!HasRelation || name.substr(0, dot) != kRelation) return std::nullopt;
    int i = indexIn(kQtyMembers, name.substr(dot + 1));
    if (i < 0) return std::nullopt;
    return TMember{true, i};
  }
};

// ---------------------------------------------------------------- filter

enum class TOp { Eq, Ne, Lt, Le, Gt, Ge };

// Int and Real hold Value parsed whole: "5" has both, "2.5" only Real, "abc" neither. Matches
// picks the comparison from these.
struct TCond {
  TMember Member;
  TOp Op = TOp::Eq;
  std::string Value;
  std::optional<int64_t> Int;
  std::optional<double> Real;
};

// Conditions may only be joined by AND, so a filter is the list of its conditions however
// the parentheses group them.
class TFilterParser {
 public:
  TFilterParser(std::string_view text, const TSchema& schema) : FText(text), FSchema(schema) {}

  // An empty filter means no conditions. Otherwise the whole text must be consumed, so anything
  // after the last ')' is an error.
  std::vector<TCond> Parse() {
    std::vector<TCond> out;
    if (FText.empty()) return out;
    Expr(out, 0);
    if (FPos != FText.size()) Error("unexpected text");
    return out;
  }

 private:
  [[noreturn]] void Error(const std::string& what) {
    throw TSimBadRequest("Malformed filter at position " + std::to_string(FPos) + ": " + what);
  }

  // Terms are joined by AND with no blanks allowed: "(a,eq,1)AND(b,eq,2)" parses, but "(a,eq,1)
  // AND (b,eq,2)" fails with "expected AND". The depth check bounds recursion on deeply nested
  // parentheses.
  void Expr(std::vector<TCond>& out, int depth) {
    if (depth > 32) Error("too deeply nested");
    Term(out, depth);
    while (FPos < FText.size() && FText[FPos] != ')') {
      if (FText.size() - FPos >= 3 && IEquals(FText.substr(FPos, 3), "AND")) {
        FPos += 3;
      } else if (FText.size() - FPos >= 2 && IEquals(FText.substr(FPos, 2), "OR")) {
        Error("OR is not supported");
      } else {
        Error("expected AND");
      }
      Term(out, depth);
    }
  }

  // Either a nested group "((…" handed to Expr, or "(member,op,value)". The value runs from the
  // second comma to the first ')', so it may contain commas but never ')'. For example
  // "(upc,eq,a,b)" compares with "a,b".
  void Term(std::vector<TCond>& out, int depth) {
    if (FPos >= FText.size() || FText[FPos] != '(') Error("expected (");
    ++FPos;
    if (FPos < FText.size() && FText[FPos] == '(') {
      Expr(out, depth + 1);
    } else {
      size_t close = FText.find(')', FPos);
      if (close == std::string_view::npos) Error("missing )");
      std::string_view triple = FText.substr(FPos, close - FPos);
      size_t c1 = triple.find(','), c2 = c1 == std::string_view::npos ? c1 : triple.find(',', c1 + 1);
      if (c2 == std::string_view::npos) Error("expected member,operator,value");
      TCond cond;
      std::string_view member = triple.substr(0, c1), op = triple.substr(c1 + 1, c2 - c1 - 1);
      auto m = FSchema.Find(member);
      if (!m) Error("unknown member \"" + std::string(member) + "\"");
      cond.Member = *m;
      if (IEquals(op, "eq")) cond.Op = TOp::Eq;
      else if (IEquals(op, "ne")) cond.Op = TOp::Ne;
      else if (IEquals(op, "lt")) cond.Op = TOp::Lt;
      else if (IEquals(op, "le")) cond.Op = TOp::Le;
      else if (IEquals(op, "gt")) cond.Op = TOp::Gt;
      else if (IEquals(op, "ge")) cond.Op = TOp::Ge;
      else Error("unknown operator \"" + std::string(op) + "\"");
      cond.Value = std::string(triple.substr(c2 + 1));
      cond.Int = ParseWhole<int64_t>(cond.Value);
      cond.Real = ParseWhole<double>(cond.Value);
      out.push_back(std::move(cond));
      // Leaves FPos on the ')' so the shared check below consumes it for both kinds of term.
      FPos = close;
    }
    if (FPos >= FText.size() || FText[FPos] != ')') Error("missing )");
    ++FPos;
  }

  std::string_view FText;
  const TSchema& FSchema;
  size_t FPos = 0;
};

// Gt and Ge swap the operands, so T needs only ==, < and <=.
template <typename T>
bool Holds(TOp op, T a, T b) {
  switch (op) {
    case TOp::Eq: return a == b;
    case TOp::Ne: return !(a == b);
    case TOp::Lt: return a < b;
    case TOp::Le: return a <= b;
    case TOp::Gt: return b < a;
    case TOp::Ge: return b <= a;
  }
  return false;
}

// Numbers compare as numbers (whole ones exactly, so 18-digit SIDs stay distinct),
// Booleans as 1/0 (also "true"/"false"), anything else as text.
bool Matches(TSimKind kind, std::string_view text, const TCond& c) {
  // A null member matches only "eq,null" or "ne,null" (any case), and every ordering operator is
  // false. "upc,eq,null" therefore finds items without a UPC.
  if (kind == TSimKind::Null) {
    const bool isNull = IEquals(c.Value, "null");
    return c.Op == TOp::Eq ? isNull : c.Op == TOp::Ne ? !isNull : false;
  }
  if (kind == TSimKind::Bool) {
    // want is 1 for "1"/"true", 0 for "0"/"false" and -1 otherwise. An unrecognised value matches
    // only under ne: "active,eq,yes" matches nothing, "active,ne,yes" everything. Ordering works
    // on 1/0, so "active,gt,0" selects active items.
    int want = c.Int == 1 || IEquals(c.Value, "true") ? 1 : c.Int == 0 || IEquals(c.Value, "false") ? 0 : -1;
    if (want < 0) return c.Op == TOp::Ne;
    return Holds(c.Op, text == "1" ? 1 : 0, want);
  }
  // The member text must parse as well, else it falls through. Quantity "10" against "9" compares
  // 10 > 9 here, but as text "10" < "9". String members that both parse compare numerically, so
  // "0012" equals "12".
  if (c.Int) {
    if (auto v = ParseWhole<int64_t>(text)) return Holds(c.Op, *v, *c.Int);
  }
  if (c.Real) {
    if (auto v = ParseWhole<double>(text)) return Holds(c.Op, *v, *c.Real);
  }
  return Holds(c.Op, text, std::string_view(c.Value));
}

// Three-way comparison for sorting, with the same rules.
int CompareValues(const TSimValue& a, const TSimValue& b) {
  // Numbers are tried only when at least one side is not a string, so two string cells always
  // compare as text and "10" sorts before "9". A null's empty text never parses and sorts as text,
  // ahead of any non-empty text.
  if (a.Kind != TSimKind::String || b.Kind != TSimKind::String) {
    auto ia = ParseWhole<int64_t>(a.Text), ib = ParseWhole<int64_t>(b.Text);
    if (ia && ib) return *ia < *ib ? -1 : *ib < *ia ? 1 : 0;
    auto da = ParseWhole<double>(a.Text), db = ParseWhole<double>(b.Text);
    if (da && db) return *da < *db ? -1 : *db < *da ? 1 : 0;
  }
  return a.Text.compare(b.Text) < 0 ? -1 : a.Text == b.Text ? 0 : 1;
}

// ---------------------------------------------------------------- columns

// Output members in request order; -1 stands for the quantity array, placed where the first
// related member was named.
struct TColPlan {
  // Top-level indices in first-named order, with -1 once for the quantity array.
  std::vector<int> Entries;
  // Quantity member indices in first-named order, the members of each record in the array.
  std::vector<int> Related;
};

// Empty cols means "*". Duplicates are dropped and keep their first place, so
// "upc,sbsinventoryqty.quantity,sid,upc" gives Entries {1,-1,0} and Related {2}. An empty piece,
// as in "sid,", is an unknown column.
TColPlan ParseCols(std::string_view cols, const TSchema& schema) {
  TColPlan plan;
  auto addTop = [&](int i) {
    if (std::find(plan.Entries.begin(), plan.Entries.end(), i) == plan.Entries.end()) plan.Entries.push_back(i);
  };
  auto addRelated = [&](int i) {
    addTop(-1);
    if (std::find(plan.Related.begin(), plan.Related.end(), i) == plan.Related.end()) plan.Related.push_back(i);
  };
  if (cols.empty()) cols = "*";
  for (std::string_view col : Split(cols, ',')) {
    if (col == "*") {
      for (size_t i = 0; i < schema.Top->size(); ++i) addTop(static_cast<int>(i));
    } else if (schema.HasRelation && col.size() == kRelation.size() + 2 && col.substr(0, kRelation.size()) == kRelation &&
               col.substr(kRelation.size()) == ".*") {
      // "sbsinventoryqty.*" adds all five quantity members and the array entry.
      for (size_t i = 0; i < kQtyMembers.size(); ++i) addRelated(static_cast<int>(i));
    } else {
      auto m = schema.Find(col);
      if (!m) throw TSimBadRequest("Unknown column \"" + std::string(col) + "\"");
      m->Related ? addRelated(m->Index) : addTop(m->Index);
    }
  }
  return plan;
}

// ---------------------------------------------------------------- JSON output

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  out += '"';
}

// Number text is written exactly as it is stored, and a Boolean's "1" becomes true, anything else
// false.
void AppendValue(std::string& out, const TSimValue& v) {
  switch (v.Kind) {
    case TSimKind::String: AppendString(out, v.Text); break;
    case TSimKind::Number: out += v.Text; break;
    case TSimKind::Bool: out += v.Text == "1" ? "true" : "false"; break;
    case TSimKind::Null: out += "null"; break;
  }
}

void AppendNumber(std::string& out, double d) {
  if (d == 0) {
    out += '0';
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, r.ptr);
}

void AppendKey(std::string& out, std::string_view name) {
  out += '"';
  out += name;
  out += "\":";
}

// Values of an item's members as the filter sees them.
struct TItemView {
  // A reference: the view must not outlive the item it tests.
  const TSimItem& Item;
  char NumBuf[40];

  // Top-level index 0 is sid, 1 is upc, and anything else is active. A related condition needs a
  // quantity record and fails without one. Quantities are formatted like the output (shortest
  // form, -0 as 0), so the filter compares the text the client reads, e.g. 2.50 becomes "2.5".
  bool Test(const TCond& c, const TSimQty* q) {
    if (!c.Member.Related) {
      switch (c.Member.Index) {
        case 0: return Matches(TSimKind::String, Item.Sid, c);
        case 1: return Matches(Item.UpcNull ? TSimKind::Null : TSimKind::String, Item.Upc, c);
        default: return Matches(TSimKind::Bool, Item.Active ? "1" : "0", c);
      }
    }
    if (!q) return false;
    if (c.Member.Index == 0) return Matches(TSimKind::String, q->SubsidiarySid, c);
    if (c.Member.Index == 1) return Matches(TSimKind::String, q->StoreSid, c);
    const double d = c.Member.Index == 2 ? q->Quantity : c.Member.Index == 3 ? q->SoOrderedQuantity
                                                                              : q->ToOutgoingOrderedQuantity;
    auto r = std::to_chars(NumBuf, NumBuf + sizeof NumBuf, d == 0 ? 0.0 : d);
    return Matches(TSimKind::Number, std::string_view(NumBuf, r.ptr - NumBuf), c);
  }

  // All conditions are checked against one quantity record. An item passes related conditions only
  // if a single record satisfies all of them, not several records each satisfying one.
  bool All(const std::vector<TCond>& conds, const TSimQty* q) {
    for (const TCond& c : conds)
      if (!Test(c, q)) return false;
    return true;
  }
};

}  // namespace

// ---------------------------------------------------------------- query string

std::string PercentDecode(std::string_view text) {
  // "%41" gives 'A', while a '%' not followed by two hex digits stays as is. Decoded bytes are not
  // rescanned, so "%2B" stays '+' and never turns into a blank.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else if (text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits on '&' before decoding, so "%26" stays inside its value. Empty pieces are skipped, a
// piece without '=' gets an empty value, and only the first '=' splits, so "filter=(a,eq,b=c)"
// keeps "b=c".
std::vector<std::pair<std::string, std::string>> ParseQueryString(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  if (raw.empty()) return out;
  for (std::string_view part : Split(raw, '&')) {
    if (part.empty()) continue;
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) out.emplace_back(PercentDecode(part), std::string());
    else out.emplace_back(PercentDecode(part.substr(0, eq)), PercentDecode(part.substr(eq + 1)));
  }
  return out;
}

// Linear scan where the first wins: "a=1&a=2" gives "1".
std::optional<std::string> QueryParam(const std::vector<std::pair<std::string, std::string>>& params,
                                      std::string_view name) {
  for (const auto& [k, v] : params)
    if (k == name) return v;
  return std::nullopt;
}

// pagesize must be a whole number from 1 to 1000000 and pageno at least 1. Absent parameters keep
// the defaults: all columns, no page size, page 1.
TSimPageRequest ParsePageRequest(const std::vector<std::pair<std::string, std::string>>& params) {
  TSimPageRequest r;
  if (auto v = QueryParam(params, "cols")) r.Cols = *v;
  if (auto v = QueryParam(params, "filter")) r.Filter = *v;
  if (auto v = QueryParam(params, "sorts")) r.Sorts = *v;
  if (auto v = QueryParam(params, "pagesize")) {
    auto n = ParseWhole<uint64_t>(*v);
    if (!n || *n == 0 || *n > 1000000) throw TSimBadRequest("Invalid pagesize \"" + *v + "\"");
    r.PageSize = *n;
  }
  if (auto v = QueryParam(params, "pageno")) {
    auto n = ParseWhole<uint64_t>(*v);
    if (!n || *n == 0) throw TSimBadRequest("Invalid pageno \"" + *v + "\"");
    r.PageNo = *n;
  }
  return r;
}

// ---------------------------------------------------------------- engine

TSimQueryEngine::TSimQueryEngine(std::shared_ptr<const TSimDataset> data) : FData(std::move(data)) {}

// Must name the same resources that Page dispatches on.
bool TSimQueryEngine::HasResource(std::string_view r) {
  return r == "inventory" || r == "store" || r == "vendor";
}

std::string TSimQueryEngine::Page(std::string_view resource, const TSimPageRequest& request, bool omitQtys) {
  if (resource == "inventory") return InventoryPage(request, omitQtys);
  if (resource == "store") return TablePage(FData->Stores, request);
  if (resource == "vendor") return TablePage(FData->Vendors, request);
  throw TSimBadRequest("Unknown resource \"" + std::string(resource) + "\"");
}

// Filters and sorts every row in memory, then cuts out the requested page.
std::string TSimQueryEngine::TablePage(const TSimTable& table, const TSimPageRequest& request) {
  const TSchema schema{&table.Columns, false};
  const TColPlan cols = ParseCols(request.Cols, schema);
  const std::vector<TCond> conds = TFilterParser(request.Filter, schema).Parse();

  std::vector<std::pair<int, bool>> sorts;  // column, descending
  if (!request.Sorts.empty()) {
    // Items are "member[,asc|desc]" joined by ';', so "store_code,desc;sid" sorts by store_code
    // descending, then sid ascending. Members are looked up with table.Column, so dotted names are
    // refused.
    for (std::string_view item : Split(request.Sorts, ';')) {
      if (item.empty()) continue;
      size_t comma = item.find(',');
      std::string_view member = item.substr(0, comma);
      std::string_view dir = comma == std::string_view::npos ? "asc" : item.substr(comma + 1);
      int col = table.Column(member);
      if (col < 0) throw TSimBadRequest("Unknown sort member \"" + std::string(member) + "\"");
      if (!IEquals(dir, "asc") && !IEquals(dir, "desc"))
        throw TSimBadRequest("Invalid sort direction \"" + std::string(dir) + "\"");
      sorts.emplace_back(col, IEquals(dir, "desc"));
    }
  }

  std::vector<size_t> rows;
  for (size_t i = 0; i < table.Rows.size(); ++i) {
    const auto& row = table.Rows[i];
    bool ok = true;
    // Indexes each row by column position, relying on every row holding one value per column.
    for (const TCond& c : conds) ok = ok && Matches(row[c.Member.Index].Kind, row[c.Member.Index].Text, c);
    if (ok) rows.push_back(i);
  }
  if (!sorts.empty()) {
    // A stable sort keeps table order among equal keys, so repeated requests order rows the same
    // way and consecutive pages neither overlap nor skip.
    std::stable_sort(rows.begin(), rows.end(), [&](size_t a, size_t b) {
      for (auto [col, desc] : sorts) {
        int c = CompareValues(table.Rows[a][col], table.Rows[b][col]);
        if (c != 0) return desc ? c > 0 : c < 0;
      }
      return false;
    });
  }

  const uint64_t size = request.PageSize.value_or(std::numeric_limits<uint64_t>::max());
  // With a page size, page k starts at (k-1)·size: size 50, page 3 starts at row 100. Without one,
  // page 1 starts at 0 and any later page starts past the end, giving "[]".
  const uint64_t first = request.PageSize ? (request.PageNo - 1) * size : request.PageNo == 1 ? 0 : rows.size();
  std::string out = "[";
  // Comparing i - first with size, rather than adding, cannot overflow when size is the uint64
  // maximum.
  for (uint64_t i = first; i < rows.size() && i - first < size; ++i) {
    if (out.size() > 1) out += ',';
    out += '{';
    bool firstMember = true;
    for (int col : cols.Entries) {
      if (!firstMember) out += ',';
      firstMember = false;
      AppendKey(out, table.Columns[col]);
      AppendValue(out, table.Rows[rows[i]][col]);
    }
    out += '}';
  }
  out += ']';
  return out;
}

std::string TSimQueryEngine::InventoryPage(const TSimPageRequest& request, bool omitQtys) {
  const TSchema schema{&kItemMembers, true};
  const TColPlan cols = ParseCols(request.Cols, schema);
  const std::vector<TCond> conds = TFilterParser(request.Filter, schema).Parse();
  if (!request.Sorts.empty()) throw TSimBadRequest("Sorting inventory is not supported");

  TSimScope scope;
  bool anyRelated = false;
  // Only eq on subsidiary_sid or store_sid pins the scope. Two different eq values for the same
  // member make it empty, as in
  // "(sbsinventoryqty.store_sid,eq,1)AND(sbsinventoryqty.store_sid,eq,2)". Every condition is
  // still tested per record, so the scope only shortens the scan.
  for (const TCond& c : conds) {
    if (!c.Member.Related) continue;
    anyRelated = true;
    if (c.Op != TOp::Eq || c.Member.Index > 1) continue;
    auto& pinned = c.Member.Index == 0 ? scope.SubsidiarySid : scope.StoreSid;
    if (pinned && *pinned != c.Value) scope.Empty = true;
    pinned = c.Value;
  }

  const TSimItemSource& src = *FData->Items;
  const uint64_t total = src.Size(scope);
  const uint64_t pageSize = request.PageSize.value_or(std::numeric_limits<uint64_t>::max());
  // Without a page size the only page is 1, and later pages return "[]" before any scan.
  if (!request.PageSize && request.PageNo > 1) return "[]";

  TSimItem item;
  std::vector<const TSimQty*> matched;
  // Whether the item at 'pos' belongs to the result; 'matched' receives its quantity records.
  auto test = [&](uint64_t pos) {
    src.At(scope, pos, item);
    matched.clear();
    // NumBuf starts zeroed. The view refers to 'item', which At refills at each position.
    TItemView view{item, {}};
    // Without related conditions an item passes on its top-level members, and all its quantity
    // records are output. With any, only records meeting every condition are kept, and an item
    // left with none is dropped.
    if (!anyRelated) {
      if (!view.All(conds, nullptr)) return false;
      for (const TSimQty& q : item.Qtys) matched.push_back(&q);
      return true;
    }
    for (const TSimQty& q : item.Qtys)
      if (view.All(conds, &q)) matched.push_back(&q);
    return !matched.empty();
  };

  // cols is left out of the key because it does not change which items match. The scope derives
  // from the filter, so one key always means one scan.
  const std::string key = request.Filter + '\n' + std::to_string(pageSize);
  uint64_t page = 0, pos = 0;
  {
    std::lock_guard lock(FCacheLock);
    // The cache is cleared whole once it holds more than 256 keys.
    if (FPageStarts.size() > 256) FPageStarts.clear();
    auto& starts = FPageStarts[key];
    if (starts.empty()) starts.push_back(0);
    // Resumes from the furthest known start not beyond the wanted page. With starts for pages 1–3
    // and page 5 requested, it starts at page 3 and the loop below skips pages 3 and 4.
    page = std::min<uint64_t>(request.PageNo - 1, starts.size() - 1);
    pos = starts[page];
  }
  // Appends only when pageIndex equals the list's length, so starts stay consecutive and a page
  // another request already recorded is not added twice.
  auto remember = [&](uint64_t pageIndex, uint64_t start) {
    std::lock_guard lock(FCacheLock);
    auto& starts = FPageStarts[key];
    if (starts.size() == pageIndex) starts.push_back(start);
  };
  // Skip whole pages up to the one asked for, remembering where each begins.
  while (page < request.PageNo - 1 && pos < total) {
    uint64_t n = 0;
    while (pos < total && n < pageSize) n += test(pos++) ? 1 : 0;
    // Running out of items before a full page means the requested page lies past the end.
    if (n < pageSize) return "[]";
    remember(++page, pos);
  }
  if (pos >= total) return "[]";

  std::string out;
  // Rough guess of 200 bytes per item, with the item count capped at 4096 for the estimate.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(pageSize, 4096)) * 200 + 2);
  out += '[';
  uint64_t n = 0;
  while (pos < total && n < pageSize) {
    // test also fills 'item' and 'matched', which the output below reads, so nothing may run
    // between them.
    if (!test(pos++)) continue;
    if (n++) out += ',';
    out += '{';
    bool firstMember = true;
    for (int e : cols.Entries) {
      // Leaves the quantity array out entirely; firstMember keeps the commas correct around the
      // gap.
      if (e == -1 && omitQtys) continue;
      if (!firstMember) out += ',';
      firstMember = false;
      if (e == -1) {
        AppendKey(out, "sbsinventoryqtys");
        out += '[';
        for (size_t qi = 0; qi < matched.size(); ++qi) {
          if (qi) out += ',';
          out += '{';
          for (size_t r = 0; r < cols.Related.size(); ++r) {
            if (r) out += ',';
            const int m = cols.Related[r];
            AppendKey(out, kQtyMembers[m]);
            const TSimQty& q = *matched[qi];
            switch (m) {
              case 0: AppendString(out, q.SubsidiarySid); break;
              case 1: AppendString(out, q.StoreSid); break;
              case 2: AppendNumber(out, q.Quantity); break;
              case 3: AppendNumber(out, q.SoOrderedQuantity); break;
              default: AppendNumber(out, q.ToOutgoingOrderedQuantity); break;
            }
          }
          out += '}';
        }
        out += ']';
      } else {
        AppendKey(out, kItemMembers[e]);
        if (e == 0) AppendString(out, item.Sid);
        else if (e == 1) item.UpcNull ? void(out += "null") : AppendString(out, item.Upc);
        else out += item.Active ? "true" : "false";
      }
    }
    out += '}';
  }
  out += ']';
  // A full page records where page PageNo+1 begins (index PageNo). A short page is the last one,
  // so nothing is stored.
  if (n == pageSize) remember(request.PageNo, pos);
  return out;
}

}  // namespace tavrio::sim
