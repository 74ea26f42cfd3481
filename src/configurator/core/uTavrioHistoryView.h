// The History page's data without its window: the records a client-ID filter leaves,
// newest first, and the chart's series (rows sent and run time per batch over the last
// days, failures marked).
#pragma once
#include <string>
#include <vector>

#include "shared/uTavrioRunHistory.h"

namespace tavrio {

inline constexpr int HistoryChartDays = 30;

// The client IDs of the records, in sorted order without repeats (any letter case the same).
std::vector<std::string> HistoryClientIDs(const std::vector<TRunRecord>& ARecords);
// The records of AClientID (all when empty), newest first.
std::vector<TRunRecord> FilterHistory(const std::vector<TRunRecord>& ARecords, const std::string& AClientID);

struct THistoryChartPoint {
  TDateTime Time = 0;  // local end time
  double Rows = 0;     // rows sent (processed)
  double Seconds = 0;  // the batch's run time
  bool Failed = false;
};

struct THistorySeries {
  std::string ClientID;
  std::vector<THistoryChartPoint> Points;  // oldest first
};

struct THistoryChartData {
  TDateTime From = 0, To = 0;  // local
  std::vector<THistorySeries> Series;
  double MaxRows = 0, MaxSeconds = 0;
  int Failures = 0;
  bool Empty() const { return Series.empty(); }
};

// The series of the records ending within the ADays days before ANow (local), one per
// client ID; AClientID (when not empty) keeps only that one.
THistoryChartData BuildHistoryChart(const std::vector<TRunRecord>& ARecords, const std::string& AClientID,
                                    TDateTime ANow, int ADays = HistoryChartDays);

}  // namespace tavrio
