// FTP client over libcurl: log in once, store files on the same control connection,
// log out. It raises EFTPException with libcurl's reason on every failure except in
// Disconnect, which never raises; a command on a thread told to stop (uKwAbort) is
// abandoned within a second with EOperationAborted. Events report progress the way the service logs it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shared/uKwExceptions.h"

namespace tavrio {

class TStream;

TAVRIO_DECLARE_EXCEPTION(EFTPException, EInOutError);

class TKwFTPClient {
 public:
  TKwFTPClient();
  virtual ~TKwFTPClient();  // disconnects
  TKwFTPClient(const TKwFTPClient&) = delete;
  TKwFTPClient& operator=(const TKwFTPClient&) = delete;

  std::string Host;
  int Port = 21;
  std::string Username;
  std::string Password;
  bool Passive = true;
  // Connecting, the TLS handshake and the login (0: ReadTimeoutMs; both 0: libcurl's 300 s).
  int ConnectTimeoutMs = 0;
  // A server that sends nothing for this long fails the command (0: no limit).
  int ReadTimeoutMs = 60000;
  // The longest any one command may take, a whole upload included (0: no limit).
  int TotalTimeoutMs = 30 * 60 * 1000;
  // FTPS: explicit TLS (AUTH TLS) for the control and the data connections; the server's
  // certificate is verified (chain and name), or, with PinnedPublicKey ("sha256//...",
  // see uKwTLS), its key must be the pinned one.
  bool UseTLS = false;
  std::string PinnedPublicKey;
  // With UseTLS: the pin of the key the server showed at the last Connect, also when the
  // login failed on its certificate (what a user would pin); else empty.
  const std::string& ServerKeyPin() const { return FServerKeyPin; }

  // Connects and logs in. Raises EFTPException (server, reason) when either fails.
  void Connect();
  bool Connected() const { return FConnected; }
  // Stores the rest of ASource (from its current position) under ARemoteName in the
  // directory the login put us in, replacing any file of that name; binary, on the
  // control connection of Connect. ARemoteName is a bare file name: a name with "/",
  // "\" or a control character, or "." / "..", raises EFTPException before any I/O.
  void Put(TStream& ASource, const std::string& ARemoteName);
  // Changes the working directory on the server (CWD, relative to the login directory or,
  // with a leading "/", absolute); later Puts store into it. Raises EFTPException with the
  // server's reply when it cannot be entered, or when not connected.
  void ChangeDir(const std::string& ADir);
  // Renames AFrom to ATo in the current directory (RNFR, RNTO); both bare file names.
  // Raises EFTPException with the server's reply when refused. Whether an existing ATo
  // is replaced is the server's choice.
  void Rename(const std::string& AFrom, const std::string& ATo);
  // Deletes a file in the current directory (DELE). Raises EFTPException when refused.
  void Delete(const std::string& AName);
  // The server's reply lines to the last Rename or Delete (login replies included when
  // the connection had to be made again).
  const std::vector<std::string>& Replies() const { return FReplies; }
  // Logs out (QUIT) and closes. Never raises.
  void Disconnect() noexcept;

  // Events (any may be empty). Exceptions thrown by a handler are swallowed.
  std::function<void(const std::string&)> OnStatus;
  std::function<void()> OnConnected;
  std::function<void()> OnDisconnected;
  std::function<void(int64_t /*count*/)> OnWorkBegin;
  std::function<void()> OnWorkEnd;
  std::function<void()> OnAfterClientLogin;
  std::function<void()> OnAfterPut;

  // Checks of Put's file name and of the host text (exposed for tests).
  static bool ValidRemoteName(const std::string& AName);
  static bool ValidHost(const std::string& AHost);
  // "ftp://host:port/" plus the percent-encoded name.
  std::string URLFor(const std::string& AEncodedName) const;

 private:
  void Status(const std::string& AText) noexcept;
  template <class F, class... A>
  void Fire(const F& AHandler, A&&... AArgs) noexcept {
    if (!AHandler) return;
    try {
      AHandler(std::forward<A>(AArgs)...);
    } catch (...) {
    }
  }
  void SetCommonOptions();
  [[noreturn]] void Fail(const std::string& AWhat, int ACode);
  // Sends ACommands after the working directory is entered (a request without a body).
  void Commands(const std::vector<std::string>& ACommands, const std::string& AWhat);

  void* FCurl = nullptr;  // CURL*
  bool FConnected = false;
  std::vector<std::string> FReplies;
  std::string FDirPath;  // percent-encoded directory part of the URL after ChangeDir ("" or ".../")
  char FErrorBuffer[256 + 1] = {};  // CURL_ERROR_SIZE
  std::string FServerKeyPin;
};

}  // namespace tavrio
