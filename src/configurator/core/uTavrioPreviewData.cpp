#include "configurator/core/uTavrioPreviewData.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "prism/uTavrioPrismAPI.h"

namespace tavrio {

double ReadPreviewQuantity(const std::string& AText) {
  size_t b = 0, e = AText.size();
  while (b < e && (AText[b] == ' ' || AText[b] == '\t')) ++b;
  while (e > b && (AText[e - 1] == ' ' || AText[e - 1] == '\t')) --e;
  if (b == e) return 0;
  const char* first = AText.data() + b;
  if (*first == '+') ++first;
  double v = 0;
  const auto r = std::from_chars(first, AText.data() + e, v);
  if (r.ec != std::errc() || r.ptr != AText.data() + e || !std::isfinite(v)) return 0;
  return v;
}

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
  const double quantity = ReadPreviewQuantity(ARow.Values("quantity"));
  const double ordered = ReadPreviewQuantity(ARow.Values("so_ordered_quantity"));
  const double transferred = ReadPreviewQuantity(ARow.Values("to_outgoing_ordered_quantity"));
  const double committed = ordered + transferred;
  return {ARow.Values("upc"),       FormatPreviewNumber(quantity),  FormatPreviewNumber(ordered),
          FormatPreviewNumber(transferred), FormatPreviewNumber(committed),
          FormatPreviewNumber(quantity - committed)};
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
