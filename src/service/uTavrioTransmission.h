// A complete batch file sent over every upload route the settings turn on: FTP or FTPS or
// SFTP (useftptouploadfiles, usesftp, useftps), and e-mail (useemailtouploadfiles) beside
// it. Each route is one send over TUploadRoute (connect, send, disconnect) whose result is
// kept; the log lines of each route are written here. Nothing here writes a setting: the
// caller records the outcome (lastsuccessfulupload only when every route took the batch).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transfer/uTavrioUpload.h"

namespace tavrio {

class TAnsiTextStream;
class TKwFTPClient;

// The routes a batch goes over.
struct TTransmitRoutes {
  bool Upload = false;  // useftptouploadfiles: FTP, FTPS or SFTP
  bool SFTP = false;    // usesftp: SFTP instead of FTP
  bool FTPS = false;    // useftps: FTP over TLS
  bool Email = false;   // useemailtouploadfiles
  bool Any() const { return Upload || Email; }
};
TTransmitRoutes TransmitRoutesFromSettings();
// The routes' names as the run history gives them: "ftp", "ftps", "sftp", "email", several
// joined by "+" ("ftp+email"); "none" when no route is in use.
std::string HistoryRouteNames(const TTransmitRoutes& ARoutes);

// One route's outcome.
struct TRouteOutcome {
  std::string Route;  // as HistoryRouteNames names it
  TUploadResult Result;
};

// The outcome of one batch's transmission.
struct TTransmitResult {
  bool Ok = false;        // every route in use took the batch; true when none is in use
  int64_t Bytes = 0;      // the batch file's size
  std::string Reason;     // the first failed route's reason
  std::vector<TRouteOutcome> Routes;  // in the order they were tried
};

class TBatchTransmission {
 public:
  // AFTP: the FTP client of the FTP and FTPS routes (set to the settings before each
  // send, its events left as the owner wired them). ADispatch: dispatches the owner's
  // pending messages (before the SFTP connect and while its file settles); may be empty.
  TBatchTransmission(TKwFTPClient& AFTP, std::function<void()> ADispatch = {});

  // Sends the batch file APath under ARemoteName (empty: APath's file name) over every route
  // in ARoutes. AStream is
  // the batch's open stream (read from its start) or empty (the file is read); the SFTP
  // route closes it. AStep holds the step in progress for the caller's error line. A
  // route's failure is logged and returned; what raises is not a route's failure (a
  // batch stream that cannot be flushed).
  TTransmitResult Transmit(const TTransmitRoutes& ARoutes, const std::string& APath,
                           std::unique_ptr<TAnsiTextStream>& AStream, std::string& AStep,
                           const std::string& ARemoteName = {});

 private:
  TUploadResult SendFTP(const std::string& APath, TAnsiTextStream* AStream, std::string& AStep);
  TUploadResult SendSFTP(const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream, std::string& AStep);
  TUploadResult SendEmail(const std::string& APath, TAnsiTextStream* AStream, std::string& AStep);
  std::string RemoteName(const std::string& APath) const;
  void Dispatch() {
    if (FDispatch) FDispatch();
  }

  TKwFTPClient& FFTP;
  std::function<void()> FDispatch;
  std::string FRemoteName;  // of the transmission in progress; empty: the file's own name
};

}  // namespace tavrio
