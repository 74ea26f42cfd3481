// The preview's rows without its window: the six columns of an inventory row and a
// reader that takes a store's inventory one page of the query at a time, so the window
// can show the first rows and stay responsive while the rest arrive.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "shared/uKwStringList.h"

namespace tavrio {

class TTavrioDataset;

// "UPC", "QUANTITY", "ORDERED", "TRANSFERED", "COMMITTED", "AVAILABLE"
inline constexpr std::array<const char*, 6> PreviewFieldNames = {"UPC",       "QUANTITY",  "ORDERED",
                                                                 "TRANSFERED", "COMMITTED", "AVAILABLE"};
inline constexpr std::array<int, 6> PreviewFieldSizes = {15, 12, 12, 12, 12, 12};

using TPreviewRow = std::array<std::string, 6>;

// "0.0": at least one integer digit, exactly one decimal (the nearest value with one).
std::string FormatPreviewNumber(double AValue);
// The six fields of one inventory row: the quantities as the batch file reads them,
// AVAILABLE as the batch file computes it (never below 0).
TPreviewRow PreviewRowFrom(const TStringList& ARow);

// Reads the rows of an inventory result page by page. The result must stay usable
// (its RPS connection open) while pages are read.
class TPreviewPageReader {
 public:
  explicit TPreviewPageReader(std::unique_ptr<TTavrioDataset> AResult);
  ~TPreviewPageReader();
  TPreviewPageReader(const TPreviewPageReader&) = delete;
  TPreviewPageReader& operator=(const TPreviewPageReader&) = delete;

  // True when the result's first page held no row.
  bool Empty() const { return FEmpty; }
  bool AtEnd() const;
  // Appends the rows of the page in hand to AOut and moves to the next page (one request
  // to Prism, except after the last page). Raises on a failed page.
  void ReadPage(std::vector<TPreviewRow>& AOut);

 private:
  std::unique_ptr<TTavrioDataset> FResult;
  bool FEmpty = true;
};

}  // namespace tavrio
