// A full walk of one store's inventory from a Prism server: connect, the store query, the
// inventory query and every page. Prints rows, seconds and peak memory (VmHWM).
// Usage: bench_walk HOST PORT [USER PASSWORD]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "prism/uTavrioPrismAPI.h"

using namespace tavrio;

static std::string VmHWM() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
  return "?";
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s HOST PORT [USER PASSWORD]\n", argv[0]);
    return 2;
  }
  const std::string user = argc > 3 ? argv[3] : "sysadmin", pwd = argc > 4 ? argv[4] : "sysadmin";
  if (!ConnectToPrism(argv[1], std::stoi(argv[2]), user, pwd, "BENCH")) {
    std::fprintf(stderr, "connect failed\n");
    return 1;
  }
  std::string sbs, store;
  {
    auto stores = PrismAPI->QueryStores();
    sbs = stores->Current()->Values("subsidiary_sid");
    store = stores->Current()->Values("sid");
  }
  const auto t0 = std::chrono::steady_clock::now();
  long rows = 0;
  double sum = 0;
  {
    auto inv = PrismAPI->QueryInventory(sbs, store, 0, "");
    for (; !inv->Eof(); inv->Next()) {
      ++rows;
      sum += std::atof(inv->Current()->Values("quantity").c_str());
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  DisconnectFromPrism();
  std::printf("rows %ld seconds %.3f rows/s %.0f VmHWM%s (checksum %.1f)\n", rows, secs, rows / secs,
              VmHWM().c_str(), sum);
  return 0;
}
