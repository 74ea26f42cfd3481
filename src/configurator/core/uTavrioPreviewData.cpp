#include "configurator/core/uTavrioPreviewData.h"

#include <cmath>
#include <cstdio>

#include "prism/uTavrioPrismAPI.h"
#include "shared/uTavrioBatchRules.h"

namespace tavrio {

std::string FormatPreviewNumber(double AValue) {
  double tenths = std::round(AValue * 10.0);
  // Half-way cases that binary fractions put just below .x5 (2.25 -> 22.499...) round up,
  // as a decimal rounding would.
  const double scaled = AValue * 10.0;
  if (std::fabs(std::fabs(scaled - std::trunc(scaled)) - 0.5) < 1e-9) tenths = std::trunc(scaled) + (scaled < 0 ? -1 : 1);
  if (tenths == 0) tenths = 0;  // no "-0.0"
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", tenths / 10.0);
  return buf;
}

TPreviewRow PreviewRowFrom(const TStringList& ARow) {
  // Read and computed by the batch file's rules, so AVAILABLE is what the file will hold
  // (never below 0).
  const double quantity = ReadQuantity(ARow.Values("quantity"));
  const double ordered = ReadQuantity(ARow.Values("so_ordered_quantity"));
  const double transferred = ReadQuantity(ARow.Values("to_outgoing_ordered_quantity"));
  return {ARow.Values("upc"),       FormatPreviewNumber(quantity),  FormatPreviewNumber(ordered),
          FormatPreviewNumber(transferred), FormatPreviewNumber(ordered + transferred),
          FormatPreviewNumber(AvailableQuantity(quantity, ordered, transferred))};
}

TPreviewPageReader::TPreviewPageReader(std::unique_ptr<TTavrioDataset> AResult) : FResult(std::move(AResult)) {
  FEmpty = !FResult || FResult->PageRowCount() == 0;
}

TPreviewPageReader::~TPreviewPageReader() = default;

bool TPreviewPageReader::AtEnd() const { return !FResult || FResult->Eof() || FEmpty; }

void TPreviewPageReader::ReadPage(std::vector<TPreviewRow>& AOut) {
  if (AtEnd()) return;
  const int page = FResult->PageNum();
  for (TStringList* row = FResult->Current(); row; row = FResult->Next()) {
    if (FResult->PageNum() != page) return;  // the next page is in hand: the caller's next call
    AOut.push_back(PreviewRowFrom(*row));
  }
}

}  // namespace tavrio
