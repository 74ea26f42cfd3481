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

// One name=value line: strings unescaped, numbers as sent, words for true/false/null,
// empty text for a nested object or array.
void AppendLine(TStringList& row, std::string_view name, od::value v, std::string& line) {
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
  row.Add(line);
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

void TTavrioDataset::ClearRows() { FDataset.reset(); }

void TTavrioDataset::AppendRow(std::unique_ptr<TStringList> ARow) { FDataset->push_back(std::move(ARow)); }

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
  bool result = FDataset && !FDataset->empty();
  FEOF = !result;
  return result;
}

void TTavrioDataset::LoadPageFromBody(std::string& ABody) {
  LoadPage(ABody);
  FIndex = 0;
  FEOF = !(FDataset && !FDataset->empty());
}

void TTavrioDataset::LoadPage(std::string& ABody) {
  ClearRows();
  if (ABody.size() <= 2) return;  // "[]" or nothing: no rows
  FDataset = std::make_unique<std::vector<std::unique_ptr<TStringList>>>();
  const size_t len = ABody.size();
  if (ABody.capacity() < len + simdjson::SIMDJSON_PADDING) ABody.reserve(len + simdjson::SIMDJSON_PADDING);
  try {
    od::document doc = FParser->Parser.iterate(ABody.data(), len, ABody.capacity());
    od::array items;
    if (auto err = doc.get_array().get(items); err != simdjson::SUCCESS) {
      if (err == simdjson::INCORRECT_TYPE) DataError("the response is not a JSON array");
      throw simdjson::simdjson_error(err);
    }
    if (FPageSize > 0) FDataset->reserve(static_cast<size_t>(FPageSize));
    for (auto element : items) {
      od::object obj;
      if (element.get_object().get(obj) != simdjson::SUCCESS)
        DataError("element " + std::to_string(FDataset->size() + 1) + " of the array is not an object");
      TJsonObjectRef ref{obj};
      AddRow(ref);
    }
    // Anything after the closing bracket but blanks means the body is not one JSON value.
    if (doc.current_location().error() == simdjson::SUCCESS) DataError("unexpected text after the array");
  } catch (const simdjson::simdjson_error& e) {
    const size_t rows = FDataset ? FDataset->size() : 0;
    ClearRows();
    DataError(std::string(simdjson::error_message(e.error())) + " (after " + std::to_string(rows) + " rows)");
  } catch (...) {
    ClearRows();
    throw;
  }
}

void TTavrioDataset::AddRow(TJsonObjectRef& AObject) {
  auto row = std::make_unique<TStringList>();
  std::string line;
  for (auto field : AObject.Object) {
    std::string_view key = field.unescaped_key();
    AppendLine(*row, key, field.value(), line);
  }
  AppendRow(std::move(row));
}

void TTavrioInventoryDataset::AddRow(TJsonObjectRef& AObject) {
  auto row = std::make_unique<TStringList>();
  std::string line;
  // The quantity lines follow the item's own members, wherever the array stands.
  TStringList quantities;
  bool haveQuantities = false;
  for (auto field : AObject.Object) {
    std::string_view key = field.unescaped_key();
    if (!IsQuantityArrayName(key)) {
      AppendLine(*row, key, field.value(), line);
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
    for (auto element : arr) {
      od::object q;
      if (element.get_object().get(q) != simdjson::SUCCESS)
        DataError("an element of \"sbsinventoryqtys\" is not an object");
      for (auto qf : q) {
        std::string_view qkey = qf.unescaped_key();
        AppendLine(quantities, qkey, qf.value(), line);
      }
    }
  }
  if (!haveQuantities) DataError("an inventory item has no \"sbsinventoryqtys\" array");
  for (const auto& l : quantities) row->Add(l);
  AppendRow(std::move(row));
}

TStringList* TTavrioDataset::First() {
  if (FPageNum > 1) {
    FPageNum = 0;
    Get();
  }
  FIndex = 0;
  // Positioned on the first row: the walk is over only when there is none.
  FEOF = PageRowCount() == 0;
  return FEOF ? nullptr : (*FDataset)[0].get();
}

TStringList* TTavrioDataset::Next() {
  ++FIndex;
  const int count = PageRowCount();
  if (FIndex < count) return (*FDataset)[static_cast<size_t>(FIndex)].get();
  if (count < FPageSize || FPageSize == 0 || count > FPageSize) {
    FEOF = true;
    return nullptr;
  }
  if (Get()) {
    FIndex = 0;
    return (*FDataset)[0].get();
  }
  return nullptr;
}

TStringList* TTavrioDataset::Current() {
  if (FEOF || FIndex < 0 || FIndex >= PageRowCount()) return nullptr;
  return (*FDataset)[static_cast<size_t>(FIndex)].get();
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
