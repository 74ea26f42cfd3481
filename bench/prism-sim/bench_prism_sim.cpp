// How fast the simulator serves inventory pages: building one in-process, and fetching one
// over HTTP from the real process (keep-alive connection, 1000 items per page).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include "PrismSimQuery.h"
#include "prism-sim/PrismSimProcess.h"

using namespace tavrio::sim;

namespace {

const char* const kCols =
    "sid,upc,sbsinventoryqty.quantity,sbsinventoryqty.so_ordered_quantity,sbsinventoryqty.to_outgoing_ordered_quantity";
const std::string kSbs = "500000000000000001";
const std::string kStore = "600000000000100001";
// The filter asks for active items whose quantity rows belong to the subsidiary and store SIDs
// above.
const std::string kFilter =
    "((active,eq,1)AND(sbsinventoryqty.subsidiary_sid,eq," + kSbs + ")AND(sbsinventoryqty.store_sid,eq," + kStore + "))";

// Pages of a million-item store, walked in order as the connector does.
void BM_BuildInventoryPage(benchmark::State& state) {
  TSimGenOptions gen;
  gen.ItemsPerStore = 1000000;
  // The million-item dataset is generated before the loop, so generation is not timed.
  TSimQueryEngine engine(GenerateDataset(gen));
  TSimPageRequest request;
  request.Cols = kCols;
  request.Filter = kFilter;
  request.PageSize = 1000;
  uint64_t page = 0, bytes = 0;
  for (auto _ : state) {
    // Page numbers cycle from 1 to 1000: the counter at 0 gives page 1, at 999 page 1000, and at
    // 1000 page 1 again, so the pages of 1000 cover all 1000000 items.
    request.PageNo = page++ % 1000 + 1;
    std::string body = engine.Page("inventory", request);
    bytes += body.size();
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // Each iteration counts as 1000 items, the page size, whatever the body holds.
  state.counters["items/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildInventoryPage)->Unit(benchmark::kMicrosecond);

void BM_FetchInventoryPageOverHttp(benchmark::State& state) {
  // This simulator is started on each call of the benchmark function, before the loop, so its
  // startup is not timed.
  tavrio::test::TPrismSimProcess sim({"--items", "100000"});
  httplib::Client http(sim.Host(), sim.Port());
  // URL encoding is off, so the filter's parentheses and commas are sent exactly as written.
  http.set_url_encode(false);
  // Keep-alive reuses one connection for every fetch, so the timed requests exclude connection
  // setup.
  http.set_keep_alive(true);
  auto first = http.Get("/v1/rest/auth");
  const std::string nonce = first ? first->get_header_value("Auth-Nonce") : "0";
  // The answer is computed from the nonce by this arithmetic: a nonce of 1300 gives 1300 / 13 =
  // 100, 100 % 99999 = 100, times 17 = 1700. When the first request fails, the nonce is "0" and
  // the answer is "0".
  const std::string answer = std::to_string(std::stoll(nonce) / 13 % 99999 * 17);
  auto login = http.Get("/v1/rest/auth?usr=sysadmin&pwd=sysadmin", {{"Auth-Nonce", nonce}, {"Auth-Nonce-Response", answer}});
  if (!login || login->status != 200) {
    state.SkipWithError("login failed");
    return;
  }
  // The session token from the login reply goes on every later request.
  const httplib::Headers session = {{"Auth-Session", login->get_header_value("Auth-Session")}};
  // The reply to this request is not checked.
  http.Get("/v1/rest/sit?ws=BENCH", session);
  const std::string base = std::string("/v1/rest/inventory?cols=") + kCols + "&filter=" + kFilter + "&pagesize=1000&pageno=";
  uint64_t page = 0;
  for (auto _ : state) {
    // Pages 1 to 100 are requested in turn, which covers 100000 items at 1000 per page.
    auto r = http.Get((base + std::to_string(page++ % 100 + 1)).c_str(), session);
    // A missing reply, a status other than 200 or a body under 1000 bytes marks the run as failed
    // and ends the loop.
    if (!r || r->status != 200 || r->body.size() < 1000) {
      state.SkipWithError("page fetch failed");
      break;
    }
  }
}
BENCHMARK(BM_FetchInventoryPageOverHttp)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
