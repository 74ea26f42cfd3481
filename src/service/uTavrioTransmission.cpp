/*
 * Sends one finished batch file over the upload route and the e-mail route chosen in the settings,
 * and gathers each route's result into one outcome. Transmit stores the remote name in
 * FRemoteName, and SendFTP, SendSFTP and SendEmail read it through RemoteName, so those helpers
 * give the intended name only inside a Transmit call. The upload route runs first and the e-mail
 * route after it. SendSFTP closes the caller's stream, and SendEmail reads an open stream when one
 * is left, else the file on disk. AStep is overwritten as each route moves on, so after a failure
 * it names the last step reached.
 */
#include "service/uTavrioTransmission.h"

#include "service/uKwSleep.h"
#include "service/uTavrioBatchFile.h"
#include "shared/uKwExceptions.h"
#include "shared/uKwLogging.h"
#include "shared/uKwStreams.h"
#include "shared/uKwTextStream.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "transfer/uKwFTPClient.h"
#include "transfer/uKwSMTPClient.h"
#include "transfer/uTavrioEmail.h"
#include "transfer/uTavrioFTP.h"

namespace tavrio {

// The four switches are read from the global settings on each call, so a settings change counts
// from the next call.
TTransmitRoutes TransmitRoutesFromSettings() {
  const TTavrioSettings& S = Settings();
  TTransmitRoutes r;
  r.Upload = S.useftptouploadfiles;
  r.SFTP = S.usesftp;
  r.FTPS = S.useftps;
  r.Email = S.useemailtouploadfiles;
  return r;
}

namespace {
constexpr const char* EmailRouteName = "email";
// The upload route's name when uploads are on.
const char* UploadRouteName(const TTransmitRoutes& ARoutes) {
  // SFTP wins over FTPS: with both usesftp and useftps set the name is "sftp", which matches
  // Transmit choosing SendSFTP whenever SFTP is set; FTPS and plain FTP both go through SendFTP.
  return ARoutes.SFTP ? "sftp" : (ARoutes.FTPS ? "ftps" : "ftp");
}
}  // namespace

std::string HistoryRouteNames(const TTransmitRoutes& ARoutes) {
  std::string names;
  if (ARoutes.Upload) names = UploadRouteName(ARoutes);
  // The "+" is added only after an upload name, so Email alone gives "email" and Upload with FTPS
  // plus Email gives "ftps+email".
  if (ARoutes.Email) names += (names.empty() ? "" : "+") + std::string(EmailRouteName);
  return names.empty() ? "none" : names;
}

TBatchTransmission::TBatchTransmission(TKwFTPClient& AFTP, std::function<void()> ADispatch)
    : FFTP(AFTP), FDispatch(std::move(ADispatch)) {}

TTransmitResult TBatchTransmission::Transmit(const TTransmitRoutes& ARoutes, const std::string& APath,
                                             std::unique_ptr<TAnsiTextStream>& AStream, std::string& AStep,
                                             const std::string& ARemoteName) {
  FRemoteName = ARemoteName;
  TTransmitResult r;
  // The size is taken before any route runs, while the caller's stream is still open; SendSFTP
  // closes it later.
  r.Bytes = BatchFileSize(APath, AStream.get());
  // Every route's result is kept in the order tried, but only the first failure's reason becomes
  // the batch's Reason.
  auto take = [&](const char* AName, TUploadResult AResult) {
    if (!AResult.Ok && r.Reason.empty()) r.Reason = AResult.Reason;
    r.Routes.push_back({AName, std::move(AResult)});
  };
  if (ARoutes.Upload)
    take(UploadRouteName(ARoutes),
         ARoutes.SFTP ? SendSFTP(APath, AStream, AStep) : SendFTP(APath, AStream.get(), AStep));
  // The e-mail goes as well, whatever became of the upload.
  if (ARoutes.Email) take(EmailRouteName, SendEmail(APath, AStream.get(), AStep));
  // Starting from true leaves Ok true with empty Routes when no route is in use; otherwise Ok is
  // true only if every route succeeded.
  r.Ok = true;
  for (const auto& route : r.Routes) r.Ok = r.Ok && route.Result.Ok;
  return r;
}

std::string TBatchTransmission::RemoteName(const std::string& APath) const {
  return FRemoteName.empty() ? ExtractFileName(APath) : FRemoteName;
}

TUploadResult TBatchTransmission::SendFTP(const std::string& APath, TAnsiTextStream* AStream, std::string& AStep) {
  const char* area = "SendFTP";
  LogEnter(9, area);
  const std::string remoteName = RemoteName(APath);
  auto stepTo = [&](const char* s) {
    AStep = s;
    LogMsg(9, AStep, LOG_INFO, area);
  };
  TFTPUploadRoute route(FFTP, UploadOptionsFromSettings(false));
  TUploadResult result;
  stepTo("creating stream");
  // A missing wrapper or a wrapper without a stream fails without connecting, but the Disconnect
  // at the end is still called.
  TStream* fs = AStream ? AStream->Stream() : nullptr;
  if (!fs) {
    result.Reason = "the batch file's stream is not open";
  } else {
    stepTo("connecting to FTP server");
    PresetFTPClient(FFTP);
    result = route.Connect();
    if (result.Ok && route.Connected()) {
      LogMsg(9, "connected.", LOG_INFO, area);
      stepTo("rewinding stream");
      // The stream is sent from its start, whatever position the writing left it at.
      fs->SetPosition(0);
      stepTo("calling FTP Put");
      result = route.Send(*fs, remoteName);
      if (result.Ok) {
        LogMsg(9, "uploaded", LOG_INFO, area);
        stepTo("disconnecting from FTP server");
      }
    } else if (result.Ok) {
      result = TUploadResult{false, 0, "the FTP client did not connect"};
    }
  }
  // A failure is logged twice: once as an exception line naming the step reached, once as a
  // level-0 error naming the file.
  if (!result.Ok) {
    LogExc(EFTPException(result.Reason), std::string(area) + " while " + AStep);
    LogMsg(0, "The batch file " + remoteName + " was not uploaded: " + result.Reason, LOG_ERROR, area);
  }
  // Reached on every path, including a missing stream or a failed connect.
  route.Disconnect();
  LogExit(9, area);
  return result;
}

TUploadResult TBatchTransmission::SendEmail(const std::string& APath, TAnsiTextStream* AStream, std::string& AStep) {
  const char* area = "SendEmail";
  LogEnter(9, area);
  AStep = "sending the batch file by e-mail";
  LogMsg(9, AStep, LOG_INFO, area);
  const std::string fileName = RemoteName(APath);
  // A new SMTP client is set up for each call, apart from the FTP client kept by this object.
  TKwSMTPClient smtp;
  PresetSMTPClient(smtp);
  TEmailUploadRoute route(smtp, EmailAddressingFromSettings());
  TUploadResult result = route.Connect();
  if (result.Ok) {
    // The open batch stream when the upload route left it open, else the closed file.
    TStream* open = AStream ? AStream->Stream() : nullptr;
    if (open) {
      open->SetPosition(0);
      result = route.Send(*open, fileName);
    } else {
      result = route.SendFile(APath, fileName);
    }
  }
  if (result.Ok)
    LogMsg(1, "The batch file " + fileName + " was sent by e-mail to " + route.Addressing().To +
                  "; the server said: " + smtp.LastReply(),
           LOG_INFO, area);
  else
    LogMsg(0, "The batch file " + fileName + " was not sent by e-mail: " + result.Reason, LOG_ERROR, area);
  LogExit(9, area);
  return result;
}

// With ftpdirectory set the file goes to "/" + directory + "/" + file name, else to the
// login directory.
TUploadResult TBatchTransmission::SendSFTP(const std::string& APath, std::unique_ptr<TAnsiTextStream>& AStream,
                                           std::string& AStep) {
  const char* area = "SendSFTP";
  LogEnter(9, area);
  auto stepTo = [&](const char* s) {
    AStep = s;
    LogMsg(9, AStep, LOG_INFO, area);
  };
  // Closing first makes the file on disk complete, because SendFile below reads it by path and not
  // from the stream.
  CloseBatchStream(AStream);  // the file is complete and closed before it is read
  TSFTPUploadRoute route(UploadOptionsFromSettings(true));
  stepTo("connecting to SFTP server");
  // Lets the owner handle its pending messages before the connect.
  Dispatch();
  TUploadResult result = route.Connect();
  // A failed connect returns here without a Disconnect, since the guard below is not yet built.
  if (!result.Ok) {
    LogMsg(0, "Unable to connect to SFTP server: " + result.Reason, LOG_ERROR, area);
    LogExit(9, area);
    return result;
  }
  {
    // Disconnects however the send ends.
    struct TDisconnect {
      // The guard's destructor runs when the block ends, so the route is disconnected even when
      // ChDir or SendFile throws.
      TSFTPUploadRoute& Route;
      ~TDisconnect() {
        LogMsg(9, "disconnecting...", LOG_INFO, "SendSFTP");
        Route.Disconnect();
        LogMsg(9, "disconnected.", LOG_INFO, "SendSFTP");
      }
    } disconnect{route};
    stepTo("changing directories...");
    const std::string fileName = RemoteName(APath);
    const std::string remoteName = route.RemotePath(fileName);
    if (!route.Options().Directory.empty()) {
      stepTo("changing directory");
      // The directory is RemotePath's result with the file name cut off: directory "in" and file
      // "b.txt" give "/in/b.txt" and a ChDir to "/in/".
      route.Client().ChDir(remoteName.substr(0, remoteName.size() - fileName.size()));
    }
    stepTo("calling SFTP Put");
    stepTo("transmitting...");
    result = route.SendFile(APath, fileName);
    LogMsg(9, "Done.", LOG_INFO, area);
    if (Settings().debug) LogMsg(9, "Done, last error message: \"" + route.LastError() + "\"", LOG_INFO, area);
    if (result.Ok)
      LogMsg(9, "uploaded", LOG_INFO, area);
    else
      LogMsg(0, "Unable to upload " + fileName + " to " + remoteName + " on the SFTP server: " + result.Reason,
             LOG_ERROR, area);
  }
  LogExit(9, area);
  return result;
}

}  // namespace tavrio
