// The one way a file reaches the listing service's server, whatever the route: connect
// with the settings, send a local file under a remote name into the configured directory,
// and say what happened (TUploadResult: ok, the bytes sent, or the server's reason). The
// engine's transmission and the configurator's Test FTP and Push Last all go through it;
// each route (FTP and FTPS, SFTP, e-mail) is one implementation, and none raises for a
// failed transfer.
//
// Uploads are atomic unless turned off (the "atomicupload" setting): the file goes up as
// ".<name>.part" in the same directory (a reader that takes "*.csv" never sees it) and is
// then renamed over <name>, so the good file stays in place until a complete one replaces
// it. A failed upload removes its temporary file when the connection allows; a leftover
// one is overwritten by the next upload.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "shared/uKwExceptions.h"
#include "transfer/uKwFTPClient.h"
#include "transfer/uTavrioFTP.h"

namespace tavrio {

class TStream;

TAVRIO_DECLARE_EXCEPTION(ESFTPException, EInOutError);

// What a route's step did: ok, the bytes it sent, or the reason it failed (the server's
// answer where there was one). Expected failures (refused, unreachable, dropped) come back
// here; no route raises for them.
struct TUploadResult {
  bool Ok = false;
  int64_t Bytes = 0;   // bytes sent; 0 for a step that sends nothing
  std::string Reason;  // empty after a success
  explicit operator bool() const { return Ok; }
};

// Where and how a route writes.
struct TUploadOptions {
  std::string Directory;  // remote directory; empty: the login directory
  bool Atomic = true;     // temporary name, then a rename over the final name
};

class TUploadRoute {
 public:
  virtual ~TUploadRoute() = default;
  TUploadRoute(const TUploadRoute&) = delete;
  TUploadRoute& operator=(const TUploadRoute&) = delete;

  virtual const char* Name() const = 0;  // "FTP", "FTPS", "SFTP", "e-mail"
  // Connects and logs in (and enters the directory where the route needs to).
  TUploadResult Connect();
  virtual bool Connected() = 0;
  // Sends ASource from its position to its end as ARemoteName (a bare file name) into
  // the directory of the options.
  TUploadResult Send(TStream& ASource, const std::string& ARemoteName);
  // Send of a local file.
  TUploadResult SendFile(const std::string& ALocalPath, const std::string& ARemoteName);
  virtual void Disconnect() noexcept = 0;
  // Where ARemoteName ends up on the server (for log lines).
  virtual std::string RemotePath(const std::string& ARemoteName) const = 0;

  // The reason of the last step's failure; empty after a success.
  const std::string& LastError() const { return FLastError; }
  // The route's exception (EFTPException, ESFTPException) with LastError, for callers
  // whose procedure raises on a failed step.
  [[noreturn]] virtual void RaiseLastError() const = 0;
  const TUploadOptions& Options() const { return FOptions; }

 protected:
  explicit TUploadRoute(TUploadOptions AOptions) : FOptions(std::move(AOptions)) {}
  // The routes' own steps: false with Fail's reason.
  virtual bool DoConnect() = 0;
  virtual bool DoSend(TStream& ASource, const std::string& ARemoteName) = 0;
  bool Succeed() {
    FLastError.clear();
    return true;
  }
  bool Fail(const std::string& AError) {
    FLastError = AError;
    return false;
  }

  TUploadOptions FOptions;
  std::string FLastError;
};

// FTP over a TKwFTPClient whose host, port, account and events the caller sets.
class TFTPUploadRoute : public TUploadRoute {
 public:
  // AClient is used, not owned.
  TFTPUploadRoute(TKwFTPClient& AClient, TUploadOptions AOptions);
  const char* Name() const override { return FClient.UseTLS ? "FTPS" : "FTP"; }
  bool Connected() override { return FClient.Connected(); }
  void Disconnect() noexcept override { FClient.Disconnect(); }
  std::string RemotePath(const std::string& ARemoteName) const override;
  [[noreturn]] void RaiseLastError() const override;
  TKwFTPClient& Client() { return FClient; }

 protected:
  bool DoConnect() override;
  bool DoSend(TStream& ASource, const std::string& ARemoteName) override;

 private:
  void RenameOver(const std::string& ATemp, const std::string& AName);
  TKwFTPClient& FClient;
};

// SFTP with the end-point and account of the settings (TTavrioSFTP).
class TSFTPUploadRoute : public TUploadRoute {
 public:
  explicit TSFTPUploadRoute(TUploadOptions AOptions);
  const char* Name() const override { return "SFTP"; }
  bool Connected() override { return FClient.Connected(); }
  void Disconnect() noexcept override;
  std::string RemotePath(const std::string& ARemoteName) const override;
  [[noreturn]] void RaiseLastError() const override;
  TTavrioSFTP& Client() { return FClient; }

 protected:
  bool DoConnect() override;
  bool DoSend(TStream& ASource, const std::string& ARemoteName) override;

 private:
  bool RenameOver(const std::string& ATemp, const std::string& AFinal);
  TTavrioSFTP FClient;
};

// The options the settings give a route: the atomicupload setting, and ftpdirectory on
// the SFTP route (FTP uploads go to the login directory, where the listing service has
// always collected them).
TUploadOptions UploadOptionsFromSettings(bool ASFTP);

// ".<name>.part": the temporary name of an atomic upload.
std::string UploadTempName(const std::string& AName);

}  // namespace tavrio
