// Page processing: the bytes of one 1000-item inventory page to rows, beside simdjson
// merely iterating the same bytes (the limit of what any row building can reach).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <string>

#include "prism/uTavrioPrismAPI.h"

using namespace tavrio;

namespace {

std::string InventoryPage(int items) {
  std::string body = "[";
  for (int i = 0; i < items; ++i) {
    if (i) body += ",";
    // SIDs are spaced 7919 apart from the base, and each UPC is a quoted string with a leading
    // zero.
    const std::string sid = std::to_string(600000000000000000LL + i * 7919LL);
    // Every 20th item gets a fractional quantity: i = 0 gives "0.5", and i = 20 gives 20 % 37 =
    // 20, so "20.5"; all other quantities are whole numbers.
    body += "{\"sid\":\"" + sid + "\",\"upc\":\"0" + std::to_string(40000000000LL + i) +
            "\",\"sbsinventoryqtys\":[{\"quantity\":" + std::to_string(i % 37) + (i % 20 == 0 ? ".5" : "") +
            ",\"so_ordered_quantity\":" + std::to_string(i % 3) +
            ",\"to_outgoing_ordered_quantity\":" + std::to_string(i % 5) + "}]}";
  }
  return body + "]";
}

void BM_RowsFromPage(benchmark::State& state) {
  const std::string page = InventoryPage(1000);
  // The dataset is built once, and each iteration loads a page into it.
  TTavrioInventoryDataset ds(nullptr, "x?", 1000);
  std::string body;
  for (auto _ : state) {
    // The page is copied into body on every iteration in both benchmarks, so each parse starts
    // from the original bytes and both pay the same copy.
    body.assign(page);
    ds.LoadPageFromBody(body);
    benchmark::DoNotOptimize(ds.PageRowCount());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_RowsFromPage);

void BM_SimdjsonIterateOnly(benchmark::State& state) {
  const std::string page = InventoryPage(1000);
  simdjson::ondemand::parser parser;
  std::string body;
  for (auto _ : state) {
    body.assign(page);
    // simdjson needs SIMDJSON_PADDING spare bytes after the data; reserve grows the capacity, and
    // that capacity is passed to iterate as the allocated length.
    body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
    auto doc = parser.iterate(body.data(), body.size(), body.capacity());
    size_t total = 0;
    // Every key and value is visited. Array fields are walked object by object, taking each
    // value's raw token; all other values are read as strings. The running total keeps the walk
    // from being optimised away.
    for (auto item : doc.get_array()) {
      for (auto field : item.get_object()) {
        std::string_view key = field.unescaped_key();
        total += key.size();
        auto v = field.value();
        if (v.type() == simdjson::ondemand::json_type::array) {
          for (auto q : v.get_array())
            for (auto qf : q.get_object()) {
              std::string_view qk = qf.unescaped_key();
              // raw_json_token returns the number's text without converting it.
              total += qk.size() + std::string_view(qf.value().raw_json_token()).size();
            }
        } else {
          total += std::string_view(v.get_string()).size();
        }
      }
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_SimdjsonIterateOnly);

}  // namespace

BENCHMARK_MAIN();
