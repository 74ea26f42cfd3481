/*
 * Carries files to an SFTP server through libssh2 in non-blocking mode, with every library call
 * driven by the session's Pump. FSession owns the socket, the SSH session, the SFTP channel and
 * any open directory handle. Connect opens the TCP link, does the handshake, checks the host key,
 * logs in by password and starts SFTP; ChDir, PutStream, Rename and Remove need that done and
 * refuse a missing or Broken session. Outcomes are reported through FLastStatus and
 * FLastErrorMessage rather than by raising, and CloseSession tears the handles down innermost
 * first.
 */
#include "transfer/uKwSFTP.h"

#include <algorithm>
#include <chrono>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include "shared/uKwAbort.h"
#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uKwStreams.h"
#include "shared/uKwStringList.h"
#include "shared/uTavrioPrismFolders.h"
#include "transfer/uKwSFTPSession.h"

namespace tavrio {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

// Registers nothing; it only writes an info line at level 9 with the libssh2 version.
void RegisterChilkatIfNeeded(const std::vector<std::string>&) {
  LogMsg(9, std::string("SFTP support is built in (libssh2 ") + libssh2_version(0) + "); nothing to register", LOG_INFO,
         "RegisterChilkatIfNeeded");
}

// Accepts an optional sign followed by digits only. Empty text, a lone sign, any other character
// or a value above 2147483647 gives 2022. For example "2222" gives 2222, while "-5" gives -5,
// which Connect then refuses as out of range.
int SFTPPortFromText(const std::string& APortText) {
  size_t i = 0;
  bool negative = false;
  if (i < APortText.size() && (APortText[i] == '+' || APortText[i] == '-')) negative = APortText[i++] == '-';
  if (i >= APortText.size()) return 2022;
  long long value = 0;
  for (; i < APortText.size(); ++i) {
    char c = APortText[i];
    if (c < '0' || c > '9') return 2022;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the value stops growing before it could overflow.
    if (value > 2147483647LL) return 2022;
  }
  return static_cast<int>(negative ? -value : value);
}

// ---------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------

TSFTP::TSFTP(const std::string& AHost, int APort, TKwLogger* ALogger)
    : FHost(AHost), FPort(APort), FLogger(ALogger) {}

// Closes politely, so the server is told of the shutdown unless the session already broke.
TSFTP::~TSFTP() { CloseSession(true); }

void TSFTP::Log(int ALevel, const std::string& AMsg, const char* AType, const std::string& AArea) {
  // Security and failure lines go to the program's log also when no logger was given.
  if (TKwLogger* L = FLogger ? FLogger : GlobalLogger) L->log(ALevel, AMsg, AType, AArea);
}

// AAbort is reset before the handler runs, so only the handler can ask the upload to stop.
void TSFTP::PercentDoneHandler(int APercentDone, bool& AAbort) {
  FPercentComplete = APercentDone;
  AAbort = false;
  if (OnPercentDone) OnPercentDone(APercentDone, AAbort);
}

void TSFTP::ProgressInfoHandler(const std::string& AName, const std::string& AValue) {
  if (FLogger) FLogger->log(9, AName + ": " + AValue, LOG_INFO, "ProgressInfoEventHandler");
  if (OnProgressInfo) OnProgressInfo(AName, AValue);
}

// With no file set, the known-hosts file in the program's data folder is used.
std::string TSFTP::KnownHostsPath() const {
  return FKnownHostsFile.empty() ? JoinPath({DataFolder(), SFTPKnownHostsFileName}) : FKnownHostsFile;
}

bool TSFTP::HasDirHandle() const { return FSession && FSession->Dir; }

// Turns "host:2222" into host "host" and port 2222. Because the port part is erased, a later
// Connect finds no colon and keeps the port parsed here.
void TSFTP::SplitHost() {
  auto colon = FHost.find(':');
  if (colon == std::string::npos) return;
  FPort = SFTPPortFromText(FHost.substr(colon + 1));
  FHost.erase(colon);
}

// Any earlier session is closed first. Every failure goes through fail, which closes without
// courtesy, leaves FLastStatus at 0 and returns false.
bool TSFTP::Connect(const std::string& AUsername, const std::string& APassword) {
  CloseSession(true);
  FServerFingerprint.clear();
  SplitHost();
  FLastStatus = 0;
  std::string endpoint = FHost + ":" + std::to_string(FPort);
  auto fail = [&](const std::string& AMessage) {
    FLastStatus = 0;
    FLastErrorMessage = AMessage;
    CloseSession(false);
    return false;
  };

  std::string err;
  if (!LibraryReady(err)) return fail(err);
  if (FHost.empty()) return fail("No SFTP host name is set");
  if (FPort <= 0 || FPort > 65535) return fail("The SFTP port " + std::to_string(FPort) + " of " + FHost + " is not valid");

  // TCP connection, bounded by the connect time-out over all addresses of the host.
  FSession = std::make_unique<TSession>();
  // The idle time-out, or 15000 ms when it is not positive, becomes the session's WaitMs; the
  // connect time-out falls back to 15000 ms in the same way.
  FSession->WaitMs = FIdleTimeout > 0 ? FIdleTimeout : 15000;
  std::string reason;
  FSession->Sock = ConnectTcp(FHost, FPort, FConnectTimeout > 0 ? FConnectTimeout : 15000, reason);
  if (FSession->Sock == NoSocket) return fail(reason);
  ProgressInfoHandler("TcpConnected", endpoint);

  TSession& S = *FSession;
  S.Ssh = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
  if (!S.Ssh) return fail("Unable to create an SSH session for " + endpoint);
  // Non-blocking mode: each libssh2 call below runs inside S.Pump rather than directly.
  libssh2_session_set_blocking(S.Ssh, 0);

  // Ask first for the key types already recorded for this host, so that a server
  // offering several keys shows the one we know.
  const std::string host = LowerCase(FHost);
  // Known-hosts entries name the host alone on port 22 and "[host]:port" otherwise, lower-cased;
  // for example port 2222 gives "[host]:2222".
  PreferKnownHostKeys(S.Ssh, KnownHostsPath(), FPort == 22 ? host : "[" + host + "]:" + std::to_string(FPort));

  int rc = S.Pump([&] { return libssh2_session_handshake(S.Ssh, S.Sock); });
  if (rc != 0) return fail(S.ErrorText("SSH handshake with " + endpoint + " failed", rc));

  // The host key is checked before any password is sent.
  if (!CheckHostKey()) return fail(FLastErrorMessage);
  if (!Authenticate(AUsername, APassword)) return fail(FLastErrorMessage);
  ProgressInfoHandler("Authenticated", AUsername);

  rc = S.Pump([&] {
    // A null result hands the session's last error code to Pump.
    S.Sftp = libssh2_sftp_init(S.Ssh);
    return S.Sftp ? 0 : S.LastErrno();
  });
  if (rc != 0) return fail(S.ErrorText("Unable to start the SFTP subsystem on " + endpoint, rc));
  ProgressInfoHandler("SftpInitialized", endpoint);

  FLastStatus = 1;
  FLastErrorMessage.clear();
  return true;
}

// Asks which login methods the server offers. A null list while the session already counts as
// authenticated means the server let the user in without a password, and that is taken as success.
bool TSFTP::Authenticate(const std::string& AUsername, const std::string& APassword) {
  TSession& S = *FSession;
  const std::string endpoint = FHost + ":" + std::to_string(FPort);
  std::string methods;
  int rc = S.Pump([&] {
    char* list = libssh2_userauth_list(S.Ssh, AUsername.c_str(), static_cast<unsigned>(AUsername.size()));
    if (list) {
      methods = list;
      return 0;
    }
    if (libssh2_userauth_authenticated(S.Ssh)) return 0;
    return S.LastErrno();
  });
  if (rc != 0) {
    FLastErrorMessage = S.ErrorText("Unable to ask " + endpoint + " how to log in as " + AUsername, rc);
    return false;
  }
  if (libssh2_userauth_authenticated(S.Ssh)) return true;
  // Commas are wrapped around the list so only a whole "password" entry matches; for example
  // "publickey,password" becomes ",publickey,password,", which contains ",password,".
  if (("," + methods + ",").find(",password,") == std::string::npos) {
    FLastErrorMessage = "The SSH server " + endpoint + " does not accept a password login for " + AUsername +
                        " (it offers: " + methods + ")";
    return false;
  }
  rc = S.Pump([&] {
    return libssh2_userauth_password_ex(S.Ssh, AUsername.c_str(), static_cast<unsigned>(AUsername.size()),
                                        APassword.c_str(), static_cast<unsigned>(APassword.size()), nullptr);
  });
  if (rc != 0) {
    FLastErrorMessage = S.ErrorText("Login to " + endpoint + " as " + AUsername + " failed", rc);
    return false;
  }
  return true;
}

void TSFTP::CloseDirHandle() {
  if (!FSession || !FSession->Dir) return;
  TSession& S = *FSession;
  S.Pump([&] { return libssh2_sftp_closedir(S.Dir); });
  S.Dir = nullptr;
}

// When the session is Broken or APolite is false, the socket is shut down first, so the libssh2
// calls below fail at once instead of waiting on the server. WaitMs is capped at 5000 ms for the
// rest of the teardown.
void TSFTP::CloseSession(bool APolite) {
  if (!FSession) return;
  TSession& S = *FSession;
  if (S.Ssh) {
    if (S.Broken || !APolite) {
      // Nothing more is said to a server that failed us: every call below then fails
      // at once and only frees what it holds.
#ifdef _WIN32
      if (S.Sock != NoSocket) shutdown(S.Sock, SD_BOTH);
#else
      if (S.Sock != NoSocket) shutdown(S.Sock, SHUT_RDWR);
#endif
      S.Broken = true;
    }
    S.WaitMs = std::min(S.WaitMs, 5000);
    // Teardown order is directory handle, SFTP channel, SSH session, then socket, each handle
    // before the one it lives on.
    CloseDirHandle();
    if (S.Sftp) {
      S.Pump([&] { return libssh2_sftp_shutdown(S.Sftp); });
      S.Sftp = nullptr;
    }
    S.Pump([&] { return libssh2_session_disconnect(S.Ssh, "Normal shutdown"); });
    libssh2_session_free(S.Ssh);
    S.Ssh = nullptr;
  }
  if (S.Sock != NoSocket) CloseSocket(S.Sock);
  FSession.reset();
}

void TSFTP::Disconnect() { CloseSession(true); }

// Sends nothing to the server. A socket that is readable but whose peek returns 0 bytes, or that
// reports an error or hang-up, counts as closed. Pending data or a failed peek still counts as
// connected.
bool TSFTP::Connected() {
  if (!FSession || !FSession->Sftp || FSession->Broken) return false;
  pollfd_t fd{};
  fd.fd = FSession->Sock;
  fd.events = POLLIN;
  if (PollOne(&fd, 0) > 0) {
    if (fd.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    if (fd.revents & POLLIN) {
      char c;
#ifdef _WIN32
      int n = recv(FSession->Sock, &c, 1, MSG_PEEK);
#else
      ssize_t n = recv(FSession->Sock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
#endif
      if (n == 0) return false;  // the server closed the connection
    }
  }
  return true;
}

// Opens the directory as a handle kept in S.Dir, after closing any earlier one. PutStream, Rename
// and Remove pass their names to the server exactly as given.
bool TSFTP::ChDir(const std::string& ADirName) {
  CloseDirHandle();
  if (!FSession || !FSession->Sftp || FSession->Broken) {
    Log(1, "Unable to open the remote directory \"" + ADirName + "\": not connected", LOG_WARNING, "TSFTP.ChDir");
    return false;
  }
  TSession& S = *FSession;
  int rc = S.Pump([&] {
    S.Dir = libssh2_sftp_opendir(S.Sftp, ADirName.c_str());
    return S.Dir ? 0 : S.LastErrno();
  });
  if (rc != 0) {
    S.Dir = nullptr;
    Log(1, S.ErrorText("Unable to open the remote directory \"" + ADirName + "\"", rc), LOG_WARNING, "TSFTP.ChDir");
    return false;
  }
  return true;
}

bool TSFTP::Put(const std::string& ALocalPath, const std::string& ARemoteFileName) {
  FPercentComplete = 0;
  FBytesTransferred = 0;
  // The local file is opened first, so that a missing file leaves the remote one as it is.
  std::unique_ptr<TFileStream> local;
  try {
    local = std::make_unique<TFileStream>(ALocalPath, TFileMode::fmOpenRead);
  } catch (const std::exception& e) {
    FLastStatus = 0;
    FLastErrorMessage = "Unable to read the local file for the upload: " + std::string(e.what());
    return false;
  }
  return PutStream(*local, ARemoteFileName);
}

// Sends what remains of ASource from its current position. FLastStatus becomes 1 on success; 0
// when the local read fails or the upload fails; -2 when not connected or the remote file cannot
// be opened; -3 when the percent handler asked to stop.
bool TSFTP::PutStream(TStream& ASource, const std::string& ARemoteFileName) {
  FPercentComplete = 0;
  FBytesTransferred = 0;
  int status = 0;
  std::string message;
  bool aborted = false;
  TStream* local = &ASource;
  int64_t total = 0;
  try {
    total = std::max<int64_t>(0, ASource.Size() - ASource.Position());
  } catch (const std::exception& e) {
    FLastStatus = 0;
    FLastErrorMessage = "Unable to read the local file for the upload: " + std::string(e.what());
    return false;
  }

  if (!FSession || !FSession->Sftp || FSession->Broken) {
    FLastStatus = -2;
    FLastErrorMessage = "Unable to open the remote file \"" + ARemoteFileName + "\": not connected to an SFTP server";
    return false;
  }
  TSession& S = *FSession;
  LIBSSH2_SFTP_HANDLE* handle = nullptr;
  int rc = S.Pump([&] {
    // Write, create and truncate with mode 0644, so an existing remote file is replaced from its
    // start.
    handle = libssh2_sftp_open_ex(S.Sftp, ARemoteFileName.c_str(), static_cast<unsigned>(ARemoteFileName.size()),
                                  LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0644,
                                  LIBSSH2_SFTP_OPENFILE);
    return handle ? 0 : S.LastErrno();
  });
  if (rc != 0 || !handle) {
    FLastStatus = -2;
    FLastErrorMessage = S.ErrorText("Unable to open the remote file \"" + ARemoteFileName + "\" for writing", rc);
    return false;
  }
  ProgressInfoHandler("UploadStarted", ARemoteFileName + " (" + std::to_string(total) + " bytes)");
  auto started = Clock::now();

  // Upload; the handle is closed whatever happens.
  try {
    std::vector<char> buffer(128 * 1024);
    for (;;) {
      int32_t n = local->Read(buffer.data(), static_cast<int32_t>(buffer.size()));
      if (n <= 0) break;
      const char* p = buffer.data();
      size_t left = static_cast<size_t>(n);
      // libssh2_sftp_write may take fewer bytes than offered, so the loop repeats until the whole
      // chunk has been sent.
      while (left > 0) {
        ssize_t written = 0;
        rc = S.Pump([&] {
          written = libssh2_sftp_write(handle, p, left);
          return written < 0 ? static_cast<int>(written) : 0;
        });
        if (rc != 0) break;
        p += written;
        left -= static_cast<size_t>(written);
        FBytesTransferred += written;
        // 100 is kept for the moment the closed file is confirmed.
        int percent = total > 0 ? static_cast<int>(std::min<int64_t>(99, FBytesTransferred * 100 / total)) : 0;
        // The handler is called only when the percentage rises, so at most 99 times during the
        // transfer.
        if (percent > FPercentComplete) {
          bool abort = false;
          PercentDoneHandler(percent, abort);
          if (abort) {
            aborted = true;
            break;
          }
        }
      }
      if (rc != 0 || aborted) break;
      // A stop request and the total time-out are checked only between 128 KiB chunks.
      if (AbortRequested()) {
        message = "Upload to \"" + ARemoteFileName + "\" abandoned after " + std::to_string(FBytesTransferred) +
                  " of " + std::to_string(total) + " bytes: a stop was requested";
        break;
      }
      if (FTotalTimeout > 0 && Clock::now() - started > std::chrono::milliseconds(FTotalTimeout)) {
        message = "Upload to \"" + ARemoteFileName + "\" abandoned after " + std::to_string(FBytesTransferred) +
                  " of " + std::to_string(total) + " bytes: it took longer than " + std::to_string(FTotalTimeout) +
                  " ms";
        break;
      }
    }
    if (rc != 0 && message.empty())
      message = S.ErrorText("Upload to \"" + ARemoteFileName + "\" failed after " + std::to_string(FBytesTransferred) +
                                " of " + std::to_string(total) + " bytes",
                            rc);
  } catch (const std::exception& e) {
    message = "Upload to \"" + ARemoteFileName + "\" failed while reading the local file: " + e.what();
  }

  // No Pump on a Broken session: the close is tried once and its result is ignored.
  if (S.Broken) {
    // A connection that failed cannot confirm anything; close without waiting.
    libssh2_sftp_close_handle(handle);
  } else {
    int crc = S.Pump([&] { return libssh2_sftp_close_handle(handle); });
    // A failed close is reported only when nothing earlier set a message and the handler did not
    // stop the upload.
    if (crc != 0 && message.empty() && !aborted)
      message = S.ErrorText("Unable to close the remote file \"" + ARemoteFileName + "\" after the upload", crc);
  }

  if (message.empty() && !aborted) {
    bool ignored = false;
    PercentDoneHandler(100, ignored);
    status = 1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    ProgressInfoHandler("UploadCompleted", std::to_string(FBytesTransferred) + " bytes in " + std::to_string(ms) + " ms");
  }
  FLastStatus = status;
  FLastErrorMessage = message;

  // Any message means failure with status 0, and a completed upload has reached 100. Otherwise the
  // handler stopped the upload without a message, and this becomes status -3.
  if (!FLastErrorMessage.empty() || FPercentComplete == 100) return FLastStatus == 1;
  FLastStatus = -3;
  FLastErrorMessage = "Upload was interrupted at " + std::to_string(FPercentComplete) + "%; no errors reported";
  return false;
}

// The shared wrapper for single remote-file calls. FLastSFTPStatus keeps the server's SFTP status
// code only when libssh2 reports an SFTP protocol error; otherwise it stays 0.
bool TSFTP::RemoteFileCall(const std::string& AWhat, const std::function<int()>& ACall) {
  FLastSFTPStatus = 0;
  if (!FSession || !FSession->Sftp || FSession->Broken) {
    FLastStatus = 0;
    FLastErrorMessage = AWhat + ": not connected to an SFTP server";
    return false;
  }
  TSession& S = *FSession;
  const int rc = S.Pump(ACall);
  if (rc != 0) {
    if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) FLastSFTPStatus = libssh2_sftp_last_error(S.Sftp);
    FLastStatus = 0;
    FLastErrorMessage = S.ErrorText(AWhat, rc);
    return false;
  }
  FLastStatus = 1;
  FLastErrorMessage.clear();
  return true;
}

bool TSFTP::Rename(const std::string& AFrom, const std::string& ATo) {
  const bool ok = RemoteFileCall("Unable to rename \"" + AFrom + "\" to \"" + ATo + "\"", [&] {
    // Asks the server for an overwriting, atomic, native rename.
    return libssh2_sftp_rename_ex(FSession->Sftp, AFrom.c_str(), static_cast<unsigned>(AFrom.size()), ATo.c_str(),
                                  static_cast<unsigned>(ATo.size()),
                                  LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC |
                                      LIBSSH2_SFTP_RENAME_NATIVE);
  });
  if (ok) ProgressInfoHandler("Renamed", AFrom + " -> " + ATo);
  return ok;
}

// Unlinks the file through the same wrapper; unlike Rename it gives no progress report.
bool TSFTP::Remove(const std::string& ARemoteFileName) {
  return RemoteFileCall("Unable to remove \"" + ARemoteFileName + "\"", [&] {
    return libssh2_sftp_unlink_ex(FSession->Sftp, ARemoteFileName.c_str(),
                                  static_cast<unsigned>(ARemoteFileName.size()));
  });
}

}  // namespace tavrio
