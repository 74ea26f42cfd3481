#include "prism/uTavrioPrismAPI.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <streambuf>

#include "shared/uKwLogging.h"

namespace tavrio {

namespace od = simdjson::ondemand;

struct TJsonObjectRef {
  od::object& Object;
};

// The reusable on-demand parser of a result set (its buffers grow to the largest page).
struct TPageParser {
  od::parser Parser;
};

namespace {

// The per-member helpers below run a few million times per walk: GCC leaves them out of
// line at -O2, which spills the parser's iterator state to memory on every member.
#if defined(__GNUC__)
#define TAVRIO_HOT_INLINE inline __attribute__((always_inline))
#else
#define TAVRIO_HOT_INLINE inline
#endif

// Appends whatever the HTTP client writes to a string (the page body).
class TStringAppendBuf : public std::streambuf {
 public:
  explicit TStringAppendBuf(std::string& s) : FTarget(s) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    Reserve(FTarget.size() + static_cast<size_t>(n));
    FTarget.append(s, static_cast<size_t>(n));
    return n;
  }
  int_type overflow(int_type ch) override {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      Reserve(FTarget.size() + 1);
      FTarget.push_back(traits_type::to_char_type(ch));
    }
    return traits_type::not_eof(ch);
  }

 private:
  // Doubling, but a page never makes the buffer larger than the HTTP client's body limit:
  // past half of it the buffer goes straight to the limit (plain doubling would reach
  // nearly twice the limit for a page refused there).
  void Reserve(size_t ANeed) {
    if (ANeed <= FTarget.capacity()) return;
    const size_t limit = static_cast<size_t>(THttpClient::DefaultMaxBodyBytes);
    size_t next = std::max(ANeed, FTarget.capacity() * 2);
    if (next > limit / 2) next = std::max(ANeed, limit);
    FTarget.reserve(next);
  }
  std::string& FTarget;
};

TAVRIO_HOT_INLINE std::string_view TrimToken(std::string_view t) {
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
    t.remove_suffix(1);
  return t;
}

TAVRIO_HOT_INLINE bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// JSON number grammar; the on-demand parser hands out raw number text unchecked.
TAVRIO_HOT_INLINE bool IsJsonNumber(std::string_view t) {
  size_t i = 0, n = t.size();
  if (i < n && t[i] == '-') ++i;
  if (i >= n) return false;
  if (t[i] == '0') {
    ++i;
  } else if (IsDigit(t[i])) {
    while (i < n && IsDigit(t[i])) ++i;
  } else {
    return false;
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (i >= n || !IsDigit(t[i])) return false;
    while (i < n && IsDigit(t[i])) ++i;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= n || !IsDigit(t[i])) return false;
    while (i < n && IsDigit(t[i])) ++i;
  }
  return i == n;
}

[[noreturn]] void DataError(const std::string& what) { throw EPrismDataError("Invalid page from RPS: " + what); }

TAVRIO_HOT_INLINE std::string_view NumberText(std::string_view token) {
  std::string_view t = TrimToken(token);
  if (!IsJsonNumber(t)) DataError("malformed number '" + std::string(t.substr(0, 40)) + "'");
  return t;
}

// Walks a nested value that becomes empty text, so that malformed JSON inside it is
// still noticed.
void CheckNested(od::value v) {
  switch (v.type()) {
    case od::json_type::object:
      for (auto field : v.get_object()) {
        field.unescaped_key().value();
        CheckNested(field.value());
      }
      break;
    case od::json_type::array:
      for (auto element : v.get_array()) CheckNested(element.value());
      break;
    case od::json_type::string:
      v.get_string().value();
      break;
    case od::json_type::number:
      NumberText(v.raw_json_token());
      break;
    case od::json_type::boolean:
      v.get_bool().value();
      break;
    case od::json_type::null:
      if (!v.is_null()) DataError("malformed literal");
      break;
  }
}

// Fills a reused row line by line: each line is written into the row's existing
// string, so a page of rows costs no allocations once the rows have been used before.
class TRowWriter {
 public:
  explicit TRowWriter(TStringList& row) : FRow(row) {}
  std::string& NextLine() {
    if (FUsed == FRow.Count()) FRow.Add(std::string());
    return FRow.LineRef(FUsed++);
  }
  int Used() const { return FUsed; }
  void Finish() { FRow.SetCount(FUsed); }

 private:
  TStringList& FRow;
  int FUsed = 0;
};

// True when [p, p + n) holds a backslash. Names and strings are short, so eight bytes are
// tested at a time (a word-wide zero-byte test) instead of calling memchr.
TAVRIO_HOT_INLINE bool HasBackslash(const char* p, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  constexpr uint64_t kSlashes = static_cast<uint64_t>('\\') * kOnes;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    w ^= kSlashes;
    if ((w - kOnes) & ~w & kHighs) return true;
  }
  for (; n > 0; ++p, --n)
    if (*p == '\\') return true;
  return false;
}

TAVRIO_HOT_INLINE bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Writes name=value over the old text of a reused line (no allocation while the line's
// buffer is large enough).
TAVRIO_HOT_INLINE void SetLine(std::string& line, std::string_view name, std::string_view value) {
  line.resize(name.size() + 1 + value.size());
  char* d = line.data();
  std::memcpy(d, name.data(), name.size());
  d[name.size()] = '=';
  if (!value.empty()) std::memcpy(d + name.size() + 1, value.data(), value.size());
}

// Member name straight from the page bytes when it has no escapes: its closing quote is
// found back from the value's first byte (only blanks and the colon lie between, which
// the parser has checked). False when the parser must unescape it.
TAVRIO_HOT_INLINE bool PlainKeyText(const char* open, const char* valueStart, std::string_view& key) {
  const char* q = valueStart;
  while (q > open && IsJsonBlank(q[-1])) --q;
  if (q <= open || q[-1] != ':') return false;
  --q;
  while (q > open && IsJsonBlank(q[-1])) --q;
  if (q <= open || q[-1] != '"') return false;
  const size_t n = static_cast<size_t>(q - 1 - open);
  if (HasBackslash(open, n)) return false;
  key = std::string_view(open, n);
  return true;
}

// Value text of a scalar read from its raw token: a string without escapes as it is,
// numbers as sent (checked), the words true/false/null (checked). False for a string
// with escapes and for a nested object or array, which need the parser.
TAVRIO_HOT_INLINE bool PlainValueText(std::string_view name, std::string_view token, std::string_view& text) {
  switch (token.empty() ? '\0' : token.front()) {
    case '"': {
      const std::string_view t = TrimToken(token);
      if (t.size() < 2 || t.back() != '"') return false;
      text = t.substr(1, t.size() - 2);
      return !HasBackslash(text.data(), text.size());
    }
    case '{':
    case '[':
      return false;
    case 't':
    case 'f':
    case 'n':
      text = TrimToken(token);
      if (text != "true" && text != "false" && text != "null")
        DataError("malformed literal after member '" + std::string(name) + "'");
      return true;
    default:
      text = NumberText(token);
      return true;
  }
}

// One member into one line: name=value text; strings unescaped, numbers as sent, words
// for true/false/null, empty text for a nested object or array. Returns the name. Kept
// inline so that the parser's iterator state stays in registers on the hot path.
TAVRIO_HOT_INLINE std::string_view MemberKey(od::field& f, std::string_view token) {
  std::string_view key;
  if (!PlainKeyText(f.key().raw(), token.data(), key)) key = f.unescaped_key();
  return key;
}

TAVRIO_HOT_INLINE void PutValue(od::value& v, std::string_view token, std::string_view key, std::string& line) {
  std::string_view text;
  if (PlainValueText(key, token, text)) {
    SetLine(line, key, text);
  } else if (token.front() == '"') {
    SetLine(line, key, std::string_view(v.get_string()));
  } else {
    CheckNested(v);
    SetLine(line, key, {});
  }
}

TAVRIO_HOT_INLINE std::string_view PutMember(od::field& f, std::string& line) {
  od::value& v = f.value();
  const std::string_view token = v.raw_json_token();
  const std::string_view key = MemberKey(f, token);
  PutValue(v, token, key, line);
  return key;
}

TAVRIO_HOT_INLINE od::field& FieldOf(simdjson::simdjson_result<od::field>& AResult) {
  if (AResult.error() != simdjson::SUCCESS) throw simdjson::simdjson_error(AResult.error());
  return AResult.value_unsafe();
}

TAVRIO_HOT_INLINE bool IsQuantityArrayName(std::string_view key) {
  static constexpr std::string_view kName = "SBSINVENTORYQTYS";
  if (key.size() != kName.size()) return false;
  if (key == "sbsinventoryqtys") return true;  // as RPS sends it: one 16-byte compare
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TTavrioDataset

TTavrioDataset::TTavrioDataset(TPrismAPI* AOwner, const std::string& AURL, int APageSize)
    : FAPI(AOwner), FURL(AURL), FPageSize(APageSize), FParser(std::make_unique<TPageParser>()) {
  if (FAPI) FAPI->RegisterDataset(this);
}

TTavrioDataset::~TTavrioDataset() {
  ClearRows();
  if (FAPI) FAPI->UnregisterDataset(this);
}

void TTavrioDataset::ClearRows() {
  FRowCount = 0;
  FHasPage = false;
}

TStringList& TTavrioDataset::NewRow() {
  if (FRowCount == FRows.size()) FRows.push_back(std::make_unique<TStringList>());
  return *FRows[FRowCount++];
}

bool TTavrioDataset::Get() {
  ++FPageNum;
  std::string paging;
  if (FPageSize > 0) paging = "pagesize=" + std::to_string(FPageSize) + "&pageno=" + std::to_string(FPageNum);
  if (!FAPI) throw EPrismDataError("The RPS connection of this result set was closed");
  FBody.clear();
  bool ok;
  {
    TStringAppendBuf buf(FBody);
    std::ostream out(&buf);
    ok = FAPI->Get(FURL + paging, out, "application/json");
  }
  // Only a 200 answer carries data: a 204, a redirect or any other status must not pass
  // for the end of the result (the rows read so far would be taken for all of them).
  if (!ok) {
    ClearRows();
    FEOF = true;
    throw EPrismDataError("Invalid page from RPS: page " + std::to_string(FPageNum) + " was answered with HTTP status " +
                          std::to_string(FAPI->LastResponseCode()) + " instead of 200 with a JSON array");
  }
  LoadPage(FBody);
  bool result = FRowCount > 0;
  FEOF = !result;
  return result;
}

void TTavrioDataset::LoadPageFromBody(std::string& ABody) {
  try {
    LoadPage(ABody);
  } catch (...) {
    FEOF = true;
    throw;
  }
  FIndex = 0;
  FEOF = FRowCount == 0;
}

void TTavrioDataset::LoadPage(std::string& ABody) {
  ClearRows();
  // Nothing (or only blanks), or an empty array, is the end of the result; any other short
  // body is parsed, and refused unless it is an array, like a long one.
  if (ABody == "[]" || std::all_of(ABody.begin(), ABody.end(), IsJsonBlank)) return;
  FHasPage = true;
  const size_t len = ABody.size();
  if (ABody.capacity() < len + simdjson::SIMDJSON_PADDING) ABody.reserve(len + simdjson::SIMDJSON_PADDING);
  try {
    od::document doc = FParser->Parser.iterate(ABody.data(), len, ABody.capacity());
    od::array items;
    if (auto err = doc.get_array().get(items); err != simdjson::SUCCESS) {
      if (err == simdjson::INCORRECT_TYPE) DataError("the response is not a JSON array");
      throw simdjson::simdjson_error(err);
    }
    for (auto element : items) {
      od::object obj;
      if (element.get_object().get(obj) != simdjson::SUCCESS)
        DataError("element " + std::to_string(FRowCount + 1) + " of the array is not an object");
      TJsonObjectRef ref{obj};
      AddRow(ref);
    }
    // Anything after the closing bracket but blanks means the body is not one JSON value.
    if (doc.current_location().error() == simdjson::SUCCESS) DataError("unexpected text after the array");
  } catch (const simdjson::simdjson_error& e) {
    const size_t rows = FRowCount;
    ClearRows();
    DataError(std::string(simdjson::error_message(e.error())) + " (after " + std::to_string(rows) + " rows)");
  } catch (...) {
    ClearRows();
    throw;
  }
}

void TTavrioDataset::AddRow(TJsonObjectRef& AObject) {
  TRowWriter row(NewRow());
  for (auto field : AObject.Object) PutMember(FieldOf(field), row.NextLine());
  row.Finish();
}

namespace {
// How a non-string, non-null value is named in the log.
std::string DescribeNotText(std::string_view token) {
  switch (token.front()) {
    case '{': return "a JSON object";
    case '[': return "a JSON array";
    case 't':
    case 'f': return "the Boolean " + std::string(TrimToken(token));
    default: return "the number " + std::string(TrimToken(token).substr(0, 40));
  }
}
}  // namespace

std::string TTavrioInventoryDataset::UpcNotText() {
  if (!Current()) return {};
  const size_t index = static_cast<size_t>(CurrentIndex());
  return index < FUpcNotText.size() ? FUpcNotText[index] : std::string();
}

void TTavrioInventoryDataset::AddRow(TJsonObjectRef& AObject) {
  TStringList& target = NewRow();
  const size_t rowIndex = static_cast<size_t>(PageRowCount() - 1);
  if (FUpcNotText.size() <= rowIndex) FUpcNotText.resize(rowIndex + 1);
  std::string& upcNotText = FUpcNotText[rowIndex];
  upcNotText.clear();
  bool upcSeen = false;
  TRowWriter row(target);
  // Quantity lines go straight into the row; members that come after the array are moved
  // in front of them at the end, so that the item's own members always come first.
  int qtyStart = -1, qtyEnd = -1;
  bool haveQuantities = false;
  for (auto field : AObject.Object) {
    od::field& f = FieldOf(field);
    od::value& v = f.value();
    const std::string_view token = v.raw_json_token();
    const std::string_view key = MemberKey(f, token);
    if (!IsQuantityArrayName(key)) {
      // The first "upc" is the one a lookup sees; a value other than a string or null
      // would turn into a wrong UPC (digits of a number, or empty text for an object).
      if (key == "upc" && !upcSeen) {
        upcSeen = true;
        const char c = token.empty() ? '"' : token.front();
        if (c != '"' && c != 'n') upcNotText = DescribeNotText(token);
      }
      PutValue(v, token, key, row.NextLine());
      continue;
    }
    if (haveQuantities || key != "sbsinventoryqtys") {
      CheckNested(v);  // a second or differently cased copy is left out
      continue;
    }
    od::array arr;
    if (v.get_array().get(arr) != simdjson::SUCCESS)
      DataError("the member \"sbsinventoryqtys\" of an inventory item is not an array");
    haveQuantities = true;
    qtyStart = row.Used();
    for (auto element : arr) {
      od::object q;
      if (element.get_object().get(q) != simdjson::SUCCESS)
        DataError("an element of \"sbsinventoryqtys\" is not an object");
      for (auto qf : q) PutMember(FieldOf(qf), row.NextLine());
    }
    qtyEnd = row.Used();
  }
  if (!haveQuantities) DataError("an inventory item has no \"sbsinventoryqtys\" array");
  row.Finish();
  const bool hasQtyLines = qtyStart < qtyEnd;
  for (int i = qtyEnd; hasQtyLines && i < target.Count(); ++i) {
    std::string late = std::move(target.LineRef(i));
    target.Delete(i);
    target.Insert(qtyStart++, late);
  }
}

TStringList* TTavrioDataset::First() {
  if (FPageNum > 1) {
    FPageNum = 0;
    Get();
  }
  FIndex = 0;
  // Positioned on the first row: the walk is over only when there is none.
  FEOF = FRowCount == 0;
  return FEOF ? nullptr : FRows[0].get();
}

TStringList* TTavrioDataset::Next() {
  ++FIndex;
  const int count = PageRowCount();
  if (FIndex < count) return FRows[static_cast<size_t>(FIndex)].get();
  if (count < FPageSize || FPageSize == 0 || count > FPageSize) {
    FEOF = true;
    return nullptr;
  }
  if (Get()) {
    FIndex = 0;
    return FRows[0].get();
  }
  return nullptr;
}

TStringList* TTavrioDataset::Current() {
  if (FEOF || FIndex < 0 || FIndex >= PageRowCount()) return nullptr;
  return FRows[static_cast<size_t>(FIndex)].get();
}

// ---------------------------------------------------------------------------------------
// TTavrioPrismAPI

const char* const TTavrioPrismAPI::StoresResource =
    "store?cols=*&filter=((active,eq,1)AND(store_number,lt,254))&sorts=subsidiary_number,asc;store_number,asc&";
const char* const TTavrioPrismAPI::VendorsResource = "vendor?cols=*&filter=(active,eq,1)AND(archived,eq,0)&";

std::string TTavrioPrismAPI::InventoryResource(const std::string& ASbsSID, const std::string& AStoreSID) {
  // The SIDs are percent-encoded so that they cannot alter the filter or the query.
  return "inventory?cols=sid,upc,sbsinventoryqty.quantity,sbsinventoryqty.so_ordered_quantity,"
         "sbsinventoryqty.to_outgoing_ordered_quantity&filter=((active,eq,1)AND(sbsinventoryqty.subsidiary_sid,eq," +
         UrlEncode(ASbsSID) + ")AND(sbsinventoryqty.store_sid,eq," + UrlEncode(AStoreSID) + "))&";
}

std::unique_ptr<TTavrioDataset> TTavrioPrismAPI::QueryInventory(const std::string& ASbsSID,
                                                                const std::string& AStoreSID, TDateTime,
                                                                const std::string&) {
  auto ds = std::make_unique<TTavrioInventoryDataset>(this, InventoryResource(ASbsSID, AStoreSID), QueryPageSize);
  ds->Get();
  return ds;
}

std::unique_ptr<TTavrioDataset> TTavrioPrismAPI::QueryStores() {
  auto ds = std::make_unique<TTavrioDataset>(this, StoresResource, QueryPageSize);
  ds->Get();
  return ds;
}

std::unique_ptr<TTavrioDataset> TTavrioPrismAPI::QueryVendors() {
  auto ds = std::make_unique<TTavrioDataset>(this, VendorsResource, QueryPageSize);
  ds->Get();
  return ds;
}

// ---------------------------------------------------------------------------------------
// The program's RPS connection

std::unique_ptr<TPrismLogin> PrismLogin;
std::unique_ptr<TTavrioPrismAPI> PrismAPI;

namespace {
void StandIgnoringFailure(const char* why) {
  try {
    PrismLogin->Stand();
  } catch (const std::exception& e) {
    LogMsg(1, std::string("Ignored while ") + why + ": " + e.what(), LOG_WARNING, "ConnectToPrism");
  }
}
}  // namespace

bool ConnectToPrism(const std::string& APrismHost, int APrismPort, const std::string& AUsername,
                    const std::string& APassword, const std::string& AWorkstationName) {
  try {
    PrismAPI.reset();
    if (PrismLogin) {
      StandIgnoringFailure("unseating the previous connection");
      PrismLogin.reset();
    }
    PrismLogin = std::make_unique<TPrismLogin>(GlobalLogger, "");
    PrismLogin->SetServerName(APrismHost);
    PrismLogin->SetServerPort(APrismPort);
    PrismLogin->SetUsername(AUsername);
    PrismLogin->SetPassword(APassword);
    PrismLogin->Login();
    PrismLogin->Sit(AWorkstationName);
    PrismAPI = std::make_unique<TTavrioPrismAPI>(GlobalLogger, APrismHost, APrismPort, PrismLogin->AuthToken(), "",
                                                 nullptr);
    return true;
  } catch (const std::exception& e) {
    PrismAPI.reset();
    if (PrismLogin) {
      if (PrismLogin->Seated()) StandIgnoringFailure("unseating after a failed connect");
      PrismLogin.reset();
    }
    // The caller sees only false; the reason goes to the log.
    LogExc(e, "ConnectToPrism");
    return false;
  }
}

void DisconnectFromPrism() {
  if (!PrismLogin) throw Exception("There is no RPS connection to close");
  PrismLogin->Stand();
  PrismLogin.reset();
  PrismAPI.reset();
}

}  // namespace tavrio
