// SFTP client over libssh2: connect with a user name and password, open a directory,
// upload a local file under a remote name. Failed steps never raise: each reports
// through its Boolean result, LastStatus and LastErrorMessage.
//
// The server's host key is checked against an OpenSSH-format known-hosts file
// ("sftp_known_hosts" in the data folder): a host seen for the first time has its key
// recorded (trust on first use, logged with its SHA256 fingerprint); a host whose key
// differs from the recorded one is refused before anything is sent to it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrio {

class TKwLogger;
class TStream;

// File name of the known-hosts file inside the data folder.
inline constexpr const char* SFTPKnownHostsFileName = "sftp_known_hosts";

class TSFTP {
 public:
  // Called during uploads with the percentage done; set AAbort to stop the upload.
  using TPercentDoneEvent = std::function<void(int APercentDone, bool& AAbort)>;
  // Called with a name and a value text at the milestones of a connection or upload.
  using TProgressInfoEvent = std::function<void(const std::string& AName, const std::string& AValue)>;

  // AHost may carry ":port", split off by Connect. ALogger may be null; not owned.
  TSFTP(const std::string& AHost, int APort, TKwLogger* ALogger);
  virtual ~TSFTP();  // disconnects
  TSFTP(const TSFTP&) = delete;
  TSFTP& operator=(const TSFTP&) = delete;

  // Connect, check the host key, authenticate with the password, start the SFTP
  // subsystem. True when all of it succeeded; a failure leaves nothing open.
  virtual bool Connect(const std::string& AUsername, const std::string& APassword);
  virtual void Disconnect();
  // Opens a handle on the remote directory (kept until the next ChDir or Disconnect).
  // Does not change where Put writes. LastStatus and LastErrorMessage stay as they are;
  // a failure is logged.
  virtual bool ChDir(const std::string& ADirName);
  // Uploads ALocalPath to ARemoteFileName (created, or emptied when it exists).
  // LastStatus: 1 success, 0 failure, -2 the remote file was not opened, -3 the upload
  // stopped early without an error (for example aborted from OnPercentDone).
  virtual bool Put(const std::string& ALocalPath, const std::string& ARemoteFileName);
  // Put from a stream: uploads ASource from its position to its end.
  virtual bool PutStream(TStream& ASource, const std::string& ARemoteFileName);
  // Renames a remote file, asking the server to replace an existing target in one step
  // (overwrite, atomic and native flags; servers of protocol version 3 ignore the flags
  // and refuse an existing target). LastStatus 1 or 0, LastErrorMessage, LastSFTPStatus.
  virtual bool Rename(const std::string& AFrom, const std::string& ATo);
  // Removes a remote file; reports as Rename.
  virtual bool Remove(const std::string& ARemoteFileName);
  // The server's SFTP status (LIBSSH2_FX_*) for the last failed Rename or Remove; 0 when
  // the failure was not the server's answer (or there was none).
  unsigned long LastSFTPStatus() const { return FLastSFTPStatus; }

  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& Value) { FHost = Value; }
  int Port() const { return FPort; }
  void SetPort(int Value) { FPort = Value; }
  // Milliseconds: ConnectTimeout bounds the TCP connection; IdleTimeout bounds every
  // later wait for the server (SSH banner, key exchange, authentication, each reply).
  int ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int Value) { FConnectTimeout = Value; }
  int IdleTimeout() const { return FIdleTimeout; }
  void SetIdleTimeout(int Value) { FIdleTimeout = Value; }
  // Milliseconds one Put may take in all (0: no limit). A Put on a thread told to stop
  // (uKwAbort) ends within a second as well.
  int TotalTimeout() const { return FTotalTimeout; }
  void SetTotalTimeout(int Value) { FTotalTimeout = Value; }
  // True while the session is up and its connection has not been closed by the peer.
  bool Connected();
  int LastStatus() const { return FLastStatus; }
  void SetLastStatus(int Value) { FLastStatus = Value; }
  const std::string& LastErrorMessage() const { return FLastErrorMessage; }
  void SetLastErrorMessage(const std::string& Value) { FLastErrorMessage = Value; }
  int PercentComplete() const { return FPercentComplete; }
  int64_t BytesTransferred() const { return FBytesTransferred; }
  bool HasDirHandle() const;

  // The known-hosts file; empty (the default) means the data folder's
  // "sftp_known_hosts", resolved at each Connect.
  const std::string& KnownHostsFile() const { return FKnownHostsFile; }
  void SetKnownHostsFile(const std::string& Value) { FKnownHostsFile = Value; }
  std::string KnownHostsPath() const;
  // "SHA256:" and the unpadded base64 of the SHA-256 of the key of the server that the
  // last Connect reached (empty before).
  const std::string& ServerFingerprint() const { return FServerFingerprint; }

  // Further listeners, called after the built-in handling.
  TPercentDoneEvent OnPercentDone;
  TProgressInfoEvent OnProgressInfo;

 protected:
  // Built-in handlers: keep the percentage / write the progress log line.
  virtual void PercentDoneHandler(int APercentDone, bool& AAbort);
  virtual void ProgressInfoHandler(const std::string& AName, const std::string& AValue);

 private:
  struct TSession;

  void SplitHost();
  bool CheckHostKey();
  bool Authenticate(const std::string& AUsername, const std::string& APassword);
  void CloseSession(bool APolite);
  void CloseDirHandle();
  void Log(int ALevel, const std::string& AMsg, const char* AType, const std::string& AArea);

  std::unique_ptr<TSession> FSession;
  bool RemoteFileCall(const std::string& AWhat, const std::function<int()>& ACall);

  int FLastStatus = 0;
  unsigned long FLastSFTPStatus = 0;
  std::string FLastErrorMessage;
  std::string FHost;
  int FPort;
  int FPercentComplete = 0;
  int64_t FBytesTransferred = 0;
  TKwLogger* FLogger;
  int FConnectTimeout = 15000;
  int FIdleTimeout = 15000;
  int FTotalTimeout = 30 * 60 * 1000;
  std::string FKnownHostsFile;
  std::string FServerFingerprint;
};

// The configurator's start-up check that the SFTP library is available. The library is
// linked into the program, so this only logs that at level 9; AFolders is not used.
void RegisterChilkatIfNeeded(const std::vector<std::string>& AFolders);

// Port text of a host written "name:port": its decimal value, or 2022 when it is not a
// decimal number.
int SFTPPortFromText(const std::string& APortText);
// "SHA256:" and the unpadded base64 of the SHA-256 of a raw key blob (OpenSSH's form).
std::string SSHKeyFingerprint(const std::string& AKeyBlob);

}  // namespace tavrio
