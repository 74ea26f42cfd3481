/*
 * Implements the upload routes. TUploadRoute wraps each route's DoConnect and DoSend into a
 * TUploadResult whose Reason is FLastError, which Fail sets and Succeed clears. The FTP route
 * turns its client's exceptions into Fail results; the SFTP route reads its client's boolean
 * results and LastErrorMessage. An atomic send puts the data under UploadTempName's name in the
 * target directory and then renames it over the final name. On failure it tries to remove the
 * temporary file before reporting the first error. Connect is meant to come before Send on each
 * route.
 */
#include "transfer/uTavrioUpload.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <memory>

#include "shared/uKwLogging.h"
#include "shared/uKwStreams.h"
#include "shared/uKwStringList.h"
#include "shared/uTavrioPrismConnectorCommon.h"

namespace tavrio {

// "K12.csv" gives ".K12.csv.part": hidden on Unix-like servers, and no longer matching "*.csv".
std::string UploadTempName(const std::string& AName) { return "." + AName + ".part"; }

TUploadOptions UploadOptionsFromSettings(bool ASFTP) {
  const TTavrioSettings& S = Settings();
  TUploadOptions o;
  // The FTP route keeps an empty directory, so it writes to the login directory.
  if (ASFTP) o.Directory = Trim(S.ftpdirectory);
  o.Atomic = S.atomicupload;
  return o;
}

TUploadResult TUploadRoute::Connect() {
  TUploadResult r;
  // Both routes' DoConnect end in Fail or Succeed, so Reason is empty after a successful connect.
  r.Ok = DoConnect();
  r.Reason = FLastError;
  return r;
}

TUploadResult TUploadRoute::Send(TStream& ASource, const std::string& ARemoteName) {
  TUploadResult r;
  int64_t from = 0, size = 0;
  try {
    // Position and size are read before DoSend moves the stream. A stream that cannot report them
    // fails the step before the server is touched.
    from = ASource.Position();
    size = ASource.Size();
  } catch (const std::exception& e) {
    Fail("Unable to read the local file for the upload: " + std::string(e.what()));
    r.Reason = FLastError;
    return r;
  }
  r.Ok = DoSend(ASource, ARemoteName);
  r.Reason = FLastError;
  // Bytes counts from the starting position: a 100-byte stream at position 40 reports 60, and a
  // position past the end reports 0.
  if (r.Ok) r.Bytes = size > from ? size - from : 0;
  return r;
}

TUploadResult TUploadRoute::SendFile(const std::string& ALocalPath, const std::string& ARemoteName) {
  std::unique_ptr<TFileStream> local;
  try {
    local = std::make_unique<TFileStream>(ALocalPath, TFileMode::fmOpenRead);
  } catch (const std::exception& e) {
    Fail("Unable to read the local file for the upload: " + std::string(e.what()));
    // The result is built here because there is no stream to hand on to Send.
    return TUploadResult{false, 0, FLastError};
  }
  return Send(*local, ARemoteName);
}

// ------------------------------------------------------------------ FTP

TFTPUploadRoute::TFTPUploadRoute(TKwFTPClient& AClient, TUploadOptions AOptions)
    : TUploadRoute(std::move(AOptions)), FClient(AClient) {}

bool TFTPUploadRoute::DoConnect() {
  try {
    FClient.Connect();
    const std::string dir = Trim(FOptions.Directory);
    // ChangeDir runs only when Connect left the client connected; an exception from either call
    // becomes the step's reason.
    if (FClient.Connected() && !dir.empty()) FClient.ChangeDir(dir);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return Succeed();
}

std::string TFTPUploadRoute::RemotePath(const std::string& ARemoteName) const {
  const std::string dir = Trim(FOptions.Directory);
  // For log lines: "up" and "K12.csv" give "up/K12.csv". The transfer itself sends the bare name
  // after DoConnect has changed into the directory.
  return dir.empty() ? ARemoteName : dir + "/" + ARemoteName;
}

void TFTPUploadRoute::RaiseLastError() const { throw EFTPException(FLastError); }

namespace {
// RNFR was answered "350": the server took the file to rename and refused the target.
bool TargetRefused(const std::vector<std::string>& AReplies) {
  // rfind at position 0 is a prefix test on each reply line.
  for (const auto& r : AReplies)
    if (r.rfind("350", 0) == 0) return true;
  return false;
}
}  // namespace

void TFTPUploadRoute::RenameOver(const std::string& ATemp, const std::string& AName) {
  try {
    FClient.Rename(ATemp, AName);
    return;
  } catch (const EFTPException&) {
    // Any other refusal propagates unchanged to DoSend.
    if (!TargetRefused(FClient.Replies())) throw;
  }
  // A server that will not rename over an existing file: delete it first. A failed
  // delete shows in the second rename's answer.
  try {
    // A failed delete is swallowed; the second rename then fails, and its exception reaches
    // DoSend.
    FClient.Delete(AName);
  } catch (const EFTPException&) {
  }
  FClient.Rename(ATemp, AName);
}

bool TFTPUploadRoute::DoSend(TStream& ASource, const std::string& ARemoteName) {
  // A name the client rejects fails the step before anything is sent.
  if (!TKwFTPClient::ValidRemoteName(ARemoteName))
    return Fail("FTP remote name \"" + ARemoteName + "\" is not a plain file name");
  if (!FOptions.Atomic) {
    try {
      FClient.Put(ASource, ARemoteName);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
    return Succeed();
  }
  // From here the data goes up under the temporary name, and only the rename makes it visible
  // under ARemoteName.
  const std::string temp = UploadTempName(ARemoteName);
  std::string why;
  try {
    FClient.Put(ASource, temp);
    RenameOver(temp, ARemoteName);
    return Succeed();
  } catch (const std::exception& e) {
    // The reason is kept aside so that the cleanup below cannot replace it.
    why = e.what();
  }
  // The temporary file goes when the server still lets us; else the next upload
  // overwrites it.
  if (FClient.Connected()) {
    try {
      FClient.Delete(temp);
    } catch (const std::exception& e) {
      LogMsg(1, std::string("The temporary file ") + temp + " was left on the server: " + e.what(), LOG_WARNING,
             "TFTPUploadRoute.Send");
    }
  }
  return Fail(why);
}

// ------------------------------------------------------------------ SFTP

TSFTPUploadRoute::TSFTPUploadRoute(TUploadOptions AOptions) : TUploadRoute(std::move(AOptions)) {}

bool TSFTPUploadRoute::DoConnect() {
  // The client reports failure as false, so its message is copied into FLastError.
  if (!FClient.Connect()) return Fail(FClient.LastErrorMessage());
  return Succeed();
}

void TSFTPUploadRoute::Disconnect() noexcept {
  try {
    // The base declares Disconnect noexcept, so any exception from the client is swallowed here.
    FClient.Disconnect();
  } catch (...) {
  }
}

std::string TSFTPUploadRoute::RemotePath(const std::string& ARemoteName) const {
  // Unlike FTP, the directory is part of every remote path, normalised by SFTPRemoteBatchName:
  // "up" and "K12.csv" give "/up/K12.csv".
  return SFTPRemoteBatchName(FOptions.Directory, ARemoteName);
}

void TSFTPUploadRoute::RaiseLastError() const { throw ESFTPException(FLastError); }

bool TSFTPUploadRoute::RenameOver(const std::string& ATemp, const std::string& AFinal) {
  if (FClient.Rename(ATemp, AFinal)) return true;
  // Servers of protocol version 3 (OpenSSH among them) ignore the overwrite flag and
  // answer "failure" when the target exists: remove it, then rename. Any other refusal
  // stands, and the existing file stays.
  const unsigned long st = FClient.LastSFTPStatus();
  // Only these two statuses lead to the remove-then-rename retry.
  if (st != LIBSSH2_FX_FAILURE && st != LIBSSH2_FX_FILE_ALREADY_EXISTS) return false;
  // A target that is already gone (NO_SUCH_FILE) still allows the second rename. Any other failed
  // remove stops here, leaving the client's error from the remove.
  if (!FClient.Remove(AFinal) && FClient.LastSFTPStatus() != LIBSSH2_FX_NO_SUCH_FILE) return false;
  return FClient.Rename(ATemp, AFinal);
}

bool TSFTPUploadRoute::DoSend(TStream& ASource, const std::string& ARemoteName) {
  const std::string finalPath = RemotePath(ARemoteName);
  if (!FOptions.Atomic) {
    if (!FClient.PutStream(ASource, finalPath)) return Fail(FClient.LastErrorMessage());
    return Succeed();
  }
  // The temporary file sits in the same directory as the final one, so the rename stays inside
  // that directory.
  const std::string temp = RemotePath(UploadTempName(ARemoteName));
  // The && short-circuits: RenameOver runs only after PutStream succeeded.
  if (FClient.PutStream(ASource, temp) && RenameOver(temp, finalPath)) return Succeed();
  // The message is read before Remove, which could overwrite the client's last error.
  const std::string why = FClient.LastErrorMessage();
  // Cleanup is skipped when the connection dropped. A temporary file that is already absent is not
  // worth a warning.
  if (FClient.Connected() && !FClient.Remove(temp) && FClient.LastSFTPStatus() != LIBSSH2_FX_NO_SUCH_FILE)
    LogMsg(1, "The temporary file " + temp + " was left on the server: " + FClient.LastErrorMessage(), LOG_WARNING,
           "TSFTPUploadRoute.Send");
  return Fail(why);
}

}  // namespace tavrio
