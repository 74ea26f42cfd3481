#include "prism/uTavrioPrismAPI.h"

#include <simdjson.h>

#include <algorithm>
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

// Appends whatever the HTTP client writes to a string (the page body).
class TStringAppendBuf : public std::streambuf {
 public:
  explicit TStringAppendBuf(std::string& s) : FTarget(s) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    FTarget.append(s, static_cast<size_t>(n));
    return n;
  }
  int_type overflow(int_type ch) override {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) FTarget.push_back(traits_type::to_char_type(ch));
    return traits_type::not_eof(ch);
  }

 private:
  std::string& FTarget;
};

std::string_view TrimToken(std::string_view t) {
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
    t.remove_suffix(1);
  return t;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// JSON number grammar; the on-demand parser hands out raw number text unchecked.
bool IsJsonNumber(std::string_view t) {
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

std::string_view NumberText(od::value& v) {
  std::string_view t = TrimToken(v.raw_json_token());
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
      NumberText(v);
      break;
    case od::json_type::boolean:
      v.get_bool().value();
      break;
    case od::json_type::null:
      if (!v.is_null()) DataError("malformed literal");
      break;
  }
}

// Fills a reused row line by line, overwriting its old lines in place.
class TRowWriter {
 public:
  explicit TRowWriter(TStringList& row) : FRow(row) {}
  void Put(const std::string& line) {
    if (FUsed < FRow.Count())
      FRow.SetStrings(FUsed, line);
    else
      FRow.Add(line);
    ++FUsed;
  }
  int Used() const { return FUsed; }
  void Finish() {
    for (int i = FRow.Count() - 1; i >= FUsed; --i) FRow.Delete(i);
  }

 private:
  TStringList& FRow;
  int FUsed = 0;
};

// One name=value line: strings unescaped, numbers as sent, words for true/false/null,
// empty text for a nested object or array.
void FormatLine(std::string_view name, od::value v, std::string& line) {
  line.assign(name);
  line.push_back('=');
  switch (v.type()) {
    case od::json_type::string:
      line.append(std::string_view(v.get_string()));
      break;
    case od::json_type::number:
      line.append(NumberText(v));
      break;
    case od::json_type::boolean:
      line.append(bool(v.get_bool()) ? "true" : "false");
      break;
    case od::json_type::null:
      if (!v.is_null()) DataError("malformed literal after member '" + std::string(name) + "'");
      line.append("null");
      break;
    case od::json_type::object:
    case od::json_type::array:
      CheckNested(v);
      break;
  }
}

bool IsQuantityArrayName(std::string_view key) {
  static constexpr std::string_view kName = "SBSINVENTORYQTYS";
  if (key.size() != kName.size()) return false;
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
  {
    TStringAppendBuf buf(FBody);
    std::ostream out(&buf);
    FAPI->Get(FURL + paging, out, "application/json");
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
  if (ABody.size() <= 2) return;  // "[]" or nothing: no rows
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
  std::string& line = FScratchLine;
  for (auto field : AObject.Object) {
    std::string_view key = field.unescaped_key();
    FormatLine(key, field.value(), line);
    row.Put(line);
  }
  row.Finish();
}

void TTavrioInventoryDataset::AddRow(TJsonObjectRef& AObject) {
  TStringList& target = NewRow();
  TRowWriter row(target);
  std::string& line = FScratchLine;
  // Quantity lines go straight into the row; members that come after the array are moved
  // in front of them at the end, so that the item's own members always come first.
  int qtyStart = -1, qtyEnd = -1;
  bool haveQuantities = false;
  for (auto field : AObject.Object) {
    std::string_view key = field.unescaped_key();
    if (!IsQuantityArrayName(key)) {
      FormatLine(key, field.value(), line);
      row.Put(line);
      continue;
    }
    od::value v = field.value();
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
      for (auto qf : q) {
        std::string_view qkey = qf.unescaped_key();
        FormatLine(qkey, qf.value(), line);
        row.Put(line);
      }
    }
    qtyEnd = row.Used();
  }
  if (!haveQuantities) DataError("an inventory item has no \"sbsinventoryqtys\" array");
  row.Finish();
  const bool hasQtyLines = qtyStart < qtyEnd;
  for (int i = qtyEnd; hasQtyLines && i < target.Count(); ++i) {
    std::string late = target.Strings(i);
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
