// The query grammar of the REST collections (cols, filter, sorts, pagesize, pageno) and the
// rendering of one page as a JSON array.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PrismSimData.h"

namespace tavrio::sim {

// A query the server must refuse with 400; the message goes into the body.
class TSimBadRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// %XX escapes resolved; '+' becomes a blank, as in any form-encoded query.
std::string PercentDecode(std::string_view text);
// "a=1&b=2" into decoded name/value pairs, in order.
std::vector<std::pair<std::string, std::string>> ParseQueryString(std::string_view raw);
// Value of the first parameter of that name; nullopt when absent.
std::optional<std::string> QueryParam(const std::vector<std::pair<std::string, std::string>>& params,
                                      std::string_view name);

struct TSimPageRequest {
  std::string Cols = "*";
  std::string Filter;
  std::string Sorts;
  std::optional<uint64_t> PageSize;  // absent: the whole result is one page
  uint64_t PageNo = 1;
};

// Reads cols, filter, sorts, pagesize and pageno; bad numbers raise TSimBadRequest.
TSimPageRequest ParsePageRequest(const std::vector<std::pair<std::string, std::string>>& params);

class TSimQueryEngine {
 public:
  explicit TSimQueryEngine(std::shared_ptr<const TSimDataset> data);

  static bool HasResource(std::string_view resource);
  // One page of "inventory", "store" or "vendor" as a JSON array ("[]" past the end).
  // omitQtys leaves the quantity array out of inventory items. Raises TSimBadRequest.
  std::string Page(std::string_view resource, const TSimPageRequest& request, bool omitQtys = false);

 private:
  std::string TablePage(const TSimTable& table, const TSimPageRequest& request);
  std::string InventoryPage(const TSimPageRequest& request, bool omitQtys);

  std::shared_ptr<const TSimDataset> FData;
  // Where each page of an inventory query starts in the item source, so that walking the
  // pages in order scans every item once. Keyed by filter and page size.
  std::mutex FCacheLock;
  std::map<std::string, std::vector<uint64_t>> FPageStarts;
};

}  // namespace tavrio::sim
