/*
 * Builds the History page's lists and chart from run records, used in the order given.
 * FilterHistory walks the records backwards for its newest-first list, and BuildHistoryChart keeps
 * their order within each series. Client IDs are compared without regard to case: upper-cased keys
 * group the records, and the first spelling met is the one kept. The chart keeps only records
 * whose local end time falls between ANow - ADays and ANow. It also collects the largest rows and
 * seconds and a failure count.
 */
#include "configurator/core/uTavrioHistoryView.h"

#include <algorithm>
#include <map>

#include "shared/uKwNonVisualUtils.h"
#include "shared/uKwStringList.h"

namespace tavrio {

std::vector<std::string> HistoryClientIDs(const std::vector<TRunRecord>& ARecords) {
  std::map<std::string, std::string> byKey;
  // emplace keeps the first spelling, so records "ab1" and then "AB1" are listed once as "ab1";
  // the map orders the output by upper-cased key.
  for (const auto& r : ARecords) byKey.emplace(UpperCase(r.ClientID), r.ClientID);
  std::vector<std::string> out;
  out.reserve(byKey.size());
  for (const auto& [key, id] : byKey) out.push_back(id);
  return out;
}

std::vector<TRunRecord> FilterHistory(const std::vector<TRunRecord>& ARecords, const std::string& AClientID) {
  std::vector<TRunRecord> out;
  // For a filtered list the reserve is only an estimate, a quarter of the records.
  out.reserve(AClientID.empty() ? ARecords.size() : ARecords.size() / 4 + 1);
  for (auto it = ARecords.rbegin(); it != ARecords.rend(); ++it)
    if (AClientID.empty() || SameText(it->ClientID, AClientID)) out.push_back(*it);
  return out;
}

THistoryChartData BuildHistoryChart(const std::vector<TRunRecord>& ARecords, const std::string& AClientID,
                                    TDateTime ANow, int ADays) {
  THistoryChartData d;
  d.To = ANow;
  d.From = ANow - ADays;
  std::map<std::string, size_t> index;
  for (const auto& r : ARecords) {
    if (!AClientID.empty() && !SameText(r.ClientID, AClientID)) continue;
    THistoryChartPoint p;
    p.Time = UTCToLocal(r.End);
    // Both ends are inclusive, and the test uses local time because From and To come from the
    // local ANow.
    if (p.Time < d.From || p.Time > d.To) continue;
    p.Rows = static_cast<double>(r.Processed);
    // Negative durations count as 0, so no point and no maximum goes below zero.
    p.Seconds = std::max(0.0, r.Seconds());
    p.Failed = !r.Succeeded;
    const std::string key = UpperCase(r.ClientID);
    auto it = index.find(key);
    if (it == index.end()) {
      // A series is created at the first record of its client ID. Its index is stored under the
      // upper-cased key, so later spellings join it.
      it = index.emplace(key, d.Series.size()).first;
      d.Series.push_back({r.ClientID, {}});
    }
    d.Series[it->second].Points.push_back(p);
    d.MaxRows = std::max(d.MaxRows, p.Rows);
    d.MaxSeconds = std::max(d.MaxSeconds, p.Seconds);
    d.Failures += p.Failed;
  }
  // Sorting waits until all points are in, because the indexes held in the map point into Series.
  std::sort(d.Series.begin(), d.Series.end(),
            [](const THistorySeries& a, const THistorySeries& b) { return UpperCase(a.ClientID) < UpperCase(b.ClientID); });
  return d;
}

}  // namespace tavrio
