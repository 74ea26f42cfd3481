// libFuzzer target for the page loader: any bytes as a response body, read by both the
// general and the inventory result set. A refused page must raise EPrismDataError and
// leave no rows; an accepted page must walk cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "prism/uTavrioPrismAPI.h"

using namespace tavrio;

namespace {
void Load(TTavrioDataset& ds, const std::string& bytes) {
  std::string body = bytes;
  try {
    ds.LoadPageFromBody(body);
  } catch (const EPrismDataError&) {
    if (ds.PageRowCount() != 0 || !ds.Eof()) std::abort();
    return;
  }
  int rows = 0;
  for (TStringList* r = ds.First(); !ds.Eof(); r = ds.Next()) {
    if (r != ds.Current()) std::abort();
    for (const auto& line : *r)
      if (line.find('=') == std::string::npos) std::abort();
    ++rows;
  }
  if (rows != ds.PageRowCount()) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TTavrioDataset general(nullptr, "x?", 1000);
  Load(general, bytes);
  TTavrioInventoryDataset inventory(nullptr, "x?", 1000);
  Load(inventory, bytes);
  return 0;
}
