// "TavrioPrismService status": what the last run did per client ID, the last successful
// upload, the next scheduled run and whether the service runs, for administrators and
// monitoring. Exit status: 0 healthy, 1 a client ID's last run failed (or has not run
// yet), the uploads are stale or the service could not write its last record, 2 no
// usable history.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioRunHistory.h"

namespace tavrio {

struct TRunStatus {
  std::string HistoryPath;
  TRunHistory History;
  bool SettingsRead = false;
  std::vector<TRunRecord> LastRecords;  // the latest record of every client ID considered
  std::vector<std::string> NotRunYet;   // configured client IDs without any record
  TDateTime LastUpload = 0;             // UTC; 0 when none is recorded
  bool UploadStale = true;
  bool HaveNextRun = false;
  TDateTime NextRun = 0;  // local time
  bool NextRunImmediate = false;
  int ServiceState = -1;  // platform service state
  std::vector<std::string> Problems;
  int ExitCode = 2;
};

// The status from a history, the settings (null when they could not be read), the
// service's state and the local time now. The next run is the engine's own schedule
// computed from the end of the last recorded run (from now when that lies in the past).
TRunStatus ComputeRunStatus(const std::string& AHistoryPath, const TRunHistory& AHistory,
                            const TTavrioSettings* ASettings, int AServiceState, TDateTime ANow);
std::string RunStatusText(const TRunStatus& AStatus);
std::string RunStatusJson(const TRunStatus& AStatus);

// The command: reads the history, the settings and the service's state; prints; returns
// the exit status.
int RunStatusCommand(bool AJson, std::ostream& AOut);

}  // namespace tavrio
