// Paged query results of RPS and the connector's three queries, with the routines that
// open and close a program's one RPS connection.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "prism/uKwPrismAPI.h"
#include "shared/uKwDateTime.h"
#include "shared/uKwExceptions.h"
#include "shared/uKwStringList.h"

namespace tavrio {

// A page that is not a JSON array of objects (or an inventory item without its quantity
// array); the message says what was wrong and where.
TAVRIO_DECLARE_EXCEPTION(EPrismDataError, Exception);

class TTavrioPrismAPI;
struct TJsonObjectRef;  // one JSON object of a page being loaded (parser detail)
struct TPageParser;

// Cursor over the rows of a paged query: one page held at a time, each row a string list
// of name=value lines in member order.
class TTavrioDataset {
 public:
  TTavrioDataset(TPrismAPI* AOwner, const std::string& AURL, int APageSize);
  virtual ~TTavrioDataset();
  TTavrioDataset(const TTavrioDataset&) = delete;
  TTavrioDataset& operator=(const TTavrioDataset&) = delete;

  // Fetches the next page (the first after creation); true when it holds a row.
  bool Get();
  TStringList* First();
  TStringList* Next();
  TStringList* Current();  // nullptr when there is no current row
  // End of the walk ("EOF"; the name is taken by the C library macro).
  bool Eof() const { return FEOF; }
  int PageRowCount() const { return static_cast<int>(FRowCount); }

  const std::string& URL() const { return FURL; }
  int PageSize() const { return FPageSize; }
  int PageNum() const { return FPageNum; }

  // Replaces the held rows by those of one response body (exposed for tests, benchmarks
  // and the fuzzer). The body is UTF-8 JSON and stays UTF-8 in the rows. Raises
  // EPrismDataError when it is not a JSON array of objects.
  void LoadPageFromBody(std::string& ABody);

  // The client went away before this result set: later fetches raise.
  void DetachAPI() { FAPI = nullptr; }

 protected:
  virtual void AddRow(TJsonObjectRef& AObject);
  virtual void LoadPage(std::string& ABody);
  // The row to fill next (appended to the held page); its old lines are overwritten by
  // the caller and trimmed with EndRow.
  TStringList& NewRow();
  // Position of the current row within the held page.
  int CurrentIndex() const { return FIndex; }

 private:
  void ClearRows();

  TPrismAPI* FAPI;
  std::string FURL;
  int FPageSize;
  int FPageNum = 0;
  int FIndex = 0;
  // Rows of the held page are the first FRowCount entries. The row objects of an earlier
  // page are reused for the next one (their text buffers too), so a page costs no
  // allocations once the first page has been read; at most one page's rows exist.
  std::vector<std::unique_ptr<TStringList>> FRows;
  size_t FRowCount = 0;
  bool FHasPage = false;
  bool FEOF = true;
  std::string FBody;
  std::unique_ptr<TPageParser> FParser;
  friend struct TPageParser;
};

// Inventory items: the nested "sbsinventoryqtys" array is flattened into the item's row.
class TTavrioInventoryDataset : public TTavrioDataset {
 public:
  using TTavrioDataset::TTavrioDataset;

  // What the current row's "upc" member was when it was neither a string nor null ("a
  // JSON object", "the number 12345", ...): its row text cannot stand for the UPC. Empty
  // for a string, a null, a missing member, or when there is no current row.
  std::string UpcNotText();

 protected:
  void AddRow(TJsonObjectRef& AObject) override;

 private:
  std::vector<std::string> FUpcNotText;  // per row of the held page
};

class TTavrioPrismAPI : public TPrismAPI {
 public:
  using TPrismAPI::TPrismAPI;

  // Active items of one subsidiary and store with their three quantities. ASince and
  // AVendorFilter do not narrow the request.
  std::unique_ptr<TTavrioDataset> QueryInventory(const std::string& ASbsSID, const std::string& AStoreSID,
                                                 TDateTime ASince, const std::string& AVendorFilter);
  // Active stores numbered below 254, by subsidiary number then store number.
  std::unique_ptr<TTavrioDataset> QueryStores();
  // Active, not archived vendors.
  std::unique_ptr<TTavrioDataset> QueryVendors();

  // Resource texts of the queries (below the REST base address, paging not included).
  static std::string InventoryResource(const std::string& ASbsSID, const std::string& AStoreSID);
  static const char* const StoresResource;
  static const char* const VendorsResource;
  static constexpr int QueryPageSize = 1000;
};

// The program's one RPS connection; both null when not connected.
extern std::unique_ptr<TPrismLogin> PrismLogin;
extern std::unique_ptr<TTavrioPrismAPI> PrismAPI;

// Closes any previous connection, logs in, seats AWorkstationName and creates PrismAPI.
// False on any failure (logged), leaving both variables null; never raises.
bool ConnectToPrism(const std::string& APrismHost, int APrismPort, const std::string& AUsername,
                    const std::string& APassword, const std::string& AWorkstationName);
// Unseats and frees the connection; a failed "stand" raises and leaves it in place.
void DisconnectFromPrism();

}  // namespace tavrio
