#include "transfer/uKwSFTP.h"

#include <libssh2.h>
#include <libssh2_sftp.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "shared/uKwAbort.h"
#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uKwStreams.h"
#include "shared/uKwStringList.h"
#include "shared/uTavrioPrismFolders.h"

namespace tavrio {

namespace {

#ifdef _WIN32
using socket_t = SOCKET;
constexpr socket_t NoSocket = INVALID_SOCKET;
int PollOne(WSAPOLLFD* fd, int timeoutMs) { return WSAPoll(fd, 1, timeoutMs); }
using pollfd_t = WSAPOLLFD;
void CloseSocket(socket_t s) { closesocket(s); }
int SocketErrno() { return WSAGetLastError(); }
bool InProgress(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS; }
bool SetNonBlocking(socket_t s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}
std::string SocketErrorText(int e) { return "socket error " + std::to_string(e); }
#else
using socket_t = int;
constexpr socket_t NoSocket = -1;
using pollfd_t = struct pollfd;
int PollOne(pollfd_t* fd, int timeoutMs) { return ::poll(fd, 1, timeoutMs); }
void CloseSocket(socket_t s) { ::close(s); }
int SocketErrno() { return errno; }
bool InProgress(int e) { return e == EINPROGRESS; }
bool SetNonBlocking(socket_t s) {
  int flags = fcntl(s, F_GETFL, 0);
  return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
std::string SocketErrorText(int e) { return std::strerror(e); }
#endif

using Clock = std::chrono::steady_clock;

int MillisLeft(Clock::time_point ADeadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// libssh2 (and with it the crypto back end) is set up once per process.
bool LibraryReady(std::string& AError) {
  static std::once_flag once;
  static int rc = 0;
  std::call_once(once, [] {
#ifdef _WIN32
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    rc = libssh2_init(0);
  });
  if (rc != 0) AError = "The SSH library could not be initialised (libssh2 error " + std::to_string(rc) + ")";
  return rc == 0;
}

std::string Base64(const unsigned char* AData, size_t ALen, bool APad) {
  std::string out(4 * ((ALen + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), AData, static_cast<int>(ALen));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  if (!APad)
    while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

bool Unbase64(const std::string& AText, std::string& AOut) {
  std::string in;
  for (char c : AText)
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') in += c;
  if (in.empty() || in.size() % 4 != 0) return false;
  std::string out(in.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return false;
  size_t pad = 0;
  if (in.back() == '=') ++pad;
  if (in.size() >= 2 && in[in.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  AOut = std::move(out);
  return true;
}

const char* HostKeyTypeName(int AType) {
  switch (AType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return "ssh-rsa";
    case LIBSSH2_HOSTKEY_TYPE_DSS: return "ssh-dss";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return "ecdsa-sha2-nistp256";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return "ecdsa-sha2-nistp384";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return "ecdsa-sha2-nistp521";
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return "ssh-ed25519";
    default: return "unknown";
  }
}

int KnownHostKeyType(int AHostKeyType) {
  switch (AHostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default: return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
  }
}

const char* KnownKeyAlgorithm(int AKnownTypeMask) {
  switch (AKnownTypeMask & LIBSSH2_KNOWNHOST_KEY_MASK) {
    case LIBSSH2_KNOWNHOST_KEY_SSHRSA: return "ssh-rsa";
    case LIBSSH2_KNOWNHOST_KEY_SSHDSS: return "ssh-dss";
    case LIBSSH2_KNOWNHOST_KEY_ECDSA_256: return "ecdsa-sha2-nistp256";
    case LIBSSH2_KNOWNHOST_KEY_ECDSA_384: return "ecdsa-sha2-nistp384";
    case LIBSSH2_KNOWNHOST_KEY_ECDSA_521: return "ecdsa-sha2-nistp521";
    case LIBSSH2_KNOWNHOST_KEY_ED25519: return "ssh-ed25519";
    default: return nullptr;
  }
}

// Names of the SFTP status codes (draft-ietf-secsh-filexfer-02 and later).
const char* SFTPStatusName(unsigned long AStatus) {
  switch (AStatus) {
    case LIBSSH2_FX_OK: return "ok";
    case LIBSSH2_FX_EOF: return "end of file";
    case LIBSSH2_FX_NO_SUCH_FILE: return "no such file";
    case LIBSSH2_FX_PERMISSION_DENIED: return "permission denied";
    case LIBSSH2_FX_FAILURE: return "failure";
    case LIBSSH2_FX_BAD_MESSAGE: return "bad message";
    case LIBSSH2_FX_NO_CONNECTION: return "no connection";
    case LIBSSH2_FX_CONNECTION_LOST: return "connection lost";
    case LIBSSH2_FX_OP_UNSUPPORTED: return "operation unsupported";
    case LIBSSH2_FX_INVALID_HANDLE: return "invalid handle";
    case LIBSSH2_FX_NO_SUCH_PATH: return "no such path";
    case LIBSSH2_FX_FILE_ALREADY_EXISTS: return "file already exists";
    case LIBSSH2_FX_WRITE_PROTECT: return "write protected";
    case LIBSSH2_FX_NO_MEDIA: return "no media";
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM: return "no space on file system";
    case LIBSSH2_FX_QUOTA_EXCEEDED: return "quota exceeded";
    case LIBSSH2_FX_UNKNOWN_PRINCIPAL: return "unknown principal";
    case LIBSSH2_FX_LOCK_CONFLICT: return "lock conflict";
    case LIBSSH2_FX_DIR_NOT_EMPTY: return "directory not empty";
    case LIBSSH2_FX_NOT_A_DIRECTORY: return "not a directory";
    case LIBSSH2_FX_INVALID_FILENAME: return "invalid file name";
    case LIBSSH2_FX_LINK_LOOP: return "link loop";
    default: return "unknown status";
  }
}

// Errors after which the connection cannot be used any more.
bool IsConnectionError(int rc) {
  return rc == LIBSSH2_ERROR_SOCKET_SEND || rc == LIBSSH2_ERROR_SOCKET_RECV ||
         rc == LIBSSH2_ERROR_SOCKET_DISCONNECT || rc == LIBSSH2_ERROR_SOCKET_TIMEOUT ||
         rc == LIBSSH2_ERROR_TIMEOUT || rc == LIBSSH2_ERROR_SOCKET_NONE || rc == LIBSSH2_ERROR_CHANNEL_CLOSED ||
         rc == LIBSSH2_ERROR_CHANNEL_EOF_SENT || rc == LIBSSH2_ERROR_KEX_FAILURE || rc == LIBSSH2_ERROR_DECRYPT;
}

}  // namespace

void RegisterChilkatIfNeeded(const std::vector<std::string>&) {
  LogMsg(9, std::string("SFTP support is built in (libssh2 ") + libssh2_version(0) + "); nothing to register", LOG_INFO,
         "RegisterChilkatIfNeeded");
}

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
    if (value > 2147483647LL) return 2022;
  }
  return static_cast<int>(negative ? -value : value);
}

std::string SSHKeyFingerprint(const std::string& AKeyBlob) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(AKeyBlob.data(), AKeyBlob.size(), digest, &len, EVP_sha256(), nullptr)) return "SHA256:?";
  return "SHA256:" + Base64(digest, len, false);
}

// ---------------------------------------------------------------------------------------

struct TSFTP::TSession {
  socket_t Sock = NoSocket;
  LIBSSH2_SESSION* Ssh = nullptr;
  LIBSSH2_SFTP* Sftp = nullptr;
  LIBSSH2_SFTP_HANDLE* Dir = nullptr;
  bool Broken = false;     // the connection failed or timed out; only teardown is left
  bool TimedOut = false;   // the last Pump gave up waiting
  bool Aborted = false;    // the last Pump gave up because a stop was requested
  int WaitMs = 15000;      // the longest wait for the server without progress

  // Waits until the socket is ready in the direction libssh2 is blocked on.
  bool WaitSocket() {
    int dirs = libssh2_session_block_directions(Ssh);
    pollfd_t fd{};
    fd.fd = Sock;
    if (dirs & LIBSSH2_SESSION_BLOCK_INBOUND) fd.events |= POLLIN;
    if (dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) fd.events |= POLLOUT;
    if (fd.events == 0) fd.events = POLLIN | POLLOUT;
    auto deadline = Clock::now() + std::chrono::milliseconds(WaitMs);
    for (;;) {
      // In slices, so that a stop request is seen within half a second.
      const int left = MillisLeft(deadline);
      int rc = PollOne(&fd, std::min(left, 500));
      if (rc > 0) return true;
      if (AbortRequested()) {
        Aborted = true;
        return false;
      }
      if (rc == 0 && left <= 500) return false;
      if (rc == 0) continue;
#ifndef _WIN32
      if (errno == EINTR) continue;
#endif
      return true;  // let libssh2 meet the socket's error itself
    }
  }

  // Runs one libssh2 step until it stops asking to be called again. A wait that ends
  // without the socket becoming ready gives LIBSSH2_ERROR_TIMEOUT.
  template <class F>
  int Pump(F AStep) {
    TimedOut = false;
    Aborted = false;
    for (;;) {
      int rc = AStep();
      if (rc != LIBSSH2_ERROR_EAGAIN) {
        if (IsConnectionError(rc)) Broken = true;
        return rc;
      }
      if (!WaitSocket()) {
        TimedOut = true;
        Broken = true;
        return LIBSSH2_ERROR_TIMEOUT;
      }
    }
  }

  // Result of a libssh2 call that returns a pointer: 0 with a pointer, else the error.
  int LastErrno() {
    int e = libssh2_session_last_errno(Ssh);
    return e == 0 ? LIBSSH2_ERROR_SOCKET_NONE : e;
  }

  // "AWhat: reason (libssh2 error N)[; SFTP status N (name)]".
  std::string ErrorText(const std::string& AWhat, int rc) {
    if (Aborted && rc == LIBSSH2_ERROR_TIMEOUT) return AWhat + ": abandoned, a stop was requested";
    if (TimedOut && rc == LIBSSH2_ERROR_TIMEOUT)
      return AWhat + ": the server did not answer within " + std::to_string(WaitMs) + " ms";
    char* msg = nullptr;
    int len = 0;
    int code = Ssh ? libssh2_session_last_error(Ssh, &msg, &len, 0) : rc;
    std::string text = AWhat + ": ";
    text += (msg && len > 0) ? std::string(msg, static_cast<size_t>(len)) : std::string("failed");
    text += " (libssh2 error " + std::to_string(code) + ")";
    if (code == LIBSSH2_ERROR_SFTP_PROTOCOL && Sftp) {
      unsigned long st = libssh2_sftp_last_error(Sftp);
      text += "; SFTP status " + std::to_string(st) + " (" + SFTPStatusName(st) + ")";
    }
    return text;
  }
};

// ---------------------------------------------------------------------------------------

TSFTP::TSFTP(const std::string& AHost, int APort, TKwLogger* ALogger)
    : FHost(AHost), FPort(APort), FLogger(ALogger) {}

TSFTP::~TSFTP() { CloseSession(true); }

void TSFTP::Log(int ALevel, const std::string& AMsg, const char* AType, const std::string& AArea) {
  // Security and failure lines go to the program's log also when no logger was given.
  if (TKwLogger* L = FLogger ? FLogger : GlobalLogger) L->log(ALevel, AMsg, AType, AArea);
}

void TSFTP::PercentDoneHandler(int APercentDone, bool& AAbort) {
  FPercentComplete = APercentDone;
  AAbort = false;
  if (OnPercentDone) OnPercentDone(APercentDone, AAbort);
}

void TSFTP::ProgressInfoHandler(const std::string& AName, const std::string& AValue) {
  if (FLogger) FLogger->log(9, AName + ": " + AValue, LOG_INFO, "ProgressInfoEventHandler");
  if (OnProgressInfo) OnProgressInfo(AName, AValue);
}

std::string TSFTP::KnownHostsPath() const {
  return FKnownHostsFile.empty() ? JoinPath({DataFolder(), SFTPKnownHostsFileName}) : FKnownHostsFile;
}

bool TSFTP::HasDirHandle() const { return FSession && FSession->Dir; }

void TSFTP::SplitHost() {
  auto colon = FHost.find(':');
  if (colon == std::string::npos) return;
  FPort = SFTPPortFromText(FHost.substr(colon + 1));
  FHost.erase(colon);
}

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
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addrs = nullptr;
  int gai = getaddrinfo(FHost.c_str(), std::to_string(FPort).c_str(), &hints, &addrs);
  if (gai != 0) return fail("Unable to find the SFTP host " + FHost + ": " + gai_strerror(gai));
  FSession = std::make_unique<TSession>();
  FSession->WaitMs = FIdleTimeout > 0 ? FIdleTimeout : 15000;
  auto deadline = Clock::now() + std::chrono::milliseconds(FConnectTimeout > 0 ? FConnectTimeout : 15000);
  std::string reason = "no address";
  for (addrinfo* ai = addrs; ai && FSession->Sock == NoSocket; ai = ai->ai_next) {
    socket_t s = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == NoSocket) {
      reason = SocketErrorText(SocketErrno());
      continue;
    }
#ifndef _WIN32
    fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
    if (!SetNonBlocking(s)) {
      reason = SocketErrorText(SocketErrno());
      CloseSocket(s);
      continue;
    }
    int rc = ::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen));
    if (rc != 0 && InProgress(SocketErrno())) {
      pollfd_t fd{};
      fd.fd = s;
      fd.events = POLLOUT;
      int prc;
      do prc = PollOne(&fd, MillisLeft(deadline));
#ifndef _WIN32
      while (prc < 0 && errno == EINTR);
#else
      while (false);
#endif
      if (prc == 0) {
        reason = "no connection within " + std::to_string(FConnectTimeout) + " ms";
        CloseSocket(s);
        continue;
      }
      int soerr = 0;
      socklen_t len = sizeof(soerr);
      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soerr), &len);
      rc = soerr == 0 ? 0 : -1;
      if (soerr != 0) reason = SocketErrorText(soerr);
    } else if (rc != 0) {
      reason = SocketErrorText(SocketErrno());
    }
    if (rc != 0) {
      CloseSocket(s);
      continue;
    }
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
    FSession->Sock = s;
  }
  freeaddrinfo(addrs);
  if (FSession->Sock == NoSocket) return fail("Unable to connect to " + endpoint + ": " + reason);
  ProgressInfoHandler("TcpConnected", endpoint);

  TSession& S = *FSession;
  S.Ssh = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
  if (!S.Ssh) return fail("Unable to create an SSH session for " + endpoint);
  libssh2_session_set_blocking(S.Ssh, 0);

  // Ask first for the key types already recorded for this host, so that a server
  // offering several keys shows the one we know.
  {
    std::string entryName = FPort == 22 ? LowerCase(FHost) : "[" + LowerCase(FHost) + "]:" + std::to_string(FPort);
    std::string known;
    std::string path = KnownHostsPath();
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      LIBSSH2_KNOWNHOSTS* kh = libssh2_knownhost_init(S.Ssh);
      if (kh && libssh2_knownhost_readfile(kh, path.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) >= 0) {
        libssh2_knownhost* prev = nullptr;
        libssh2_knownhost* cur = nullptr;
        while (libssh2_knownhost_get(kh, &cur, prev) == 0) {
          const char* alg = KnownKeyAlgorithm(cur->typemask);
          if (cur->name && alg && entryName == cur->name && known.find(alg) == std::string::npos)
            known += std::string(known.empty() ? "" : ",") + alg;
          prev = cur;
        }
      }
      if (kh) libssh2_knownhost_free(kh);
    }
    if (!known.empty()) {
      const char** algs = nullptr;
      int n = libssh2_session_supported_algs(S.Ssh, LIBSSH2_METHOD_HOSTKEY, &algs);
      std::string pref = known;
      for (int i = 0; i < n; ++i)
        if (("," + known + ",").find("," + std::string(algs[i]) + ",") == std::string::npos)
          pref += std::string(",") + algs[i];
      if (n > 0) libssh2_free(S.Ssh, algs);
      libssh2_session_method_pref(S.Ssh, LIBSSH2_METHOD_HOSTKEY, pref.c_str());
    }
  }

  int rc = S.Pump([&] { return libssh2_session_handshake(S.Ssh, S.Sock); });
  if (rc != 0) return fail(S.ErrorText("SSH handshake with " + endpoint + " failed", rc));

  if (!CheckHostKey()) return fail(FLastErrorMessage);
  if (!Authenticate(AUsername, APassword)) return fail(FLastErrorMessage);
  ProgressInfoHandler("Authenticated", AUsername);

  rc = S.Pump([&] {
    S.Sftp = libssh2_sftp_init(S.Ssh);
    return S.Sftp ? 0 : S.LastErrno();
  });
  if (rc != 0) return fail(S.ErrorText("Unable to start the SFTP subsystem on " + endpoint, rc));
  ProgressInfoHandler("SftpInitialized", endpoint);

  FLastStatus = 1;
  FLastErrorMessage.clear();
  return true;
}

// Compares the server's key with the known-hosts file; records it when the host is new.
// On failure FLastErrorMessage says why.
bool TSFTP::CheckHostKey() {
  TSession& S = *FSession;
  const std::string path = KnownHostsPath();
  const std::string host = LowerCase(FHost);
  const std::string entryName = FPort == 22 ? host : "[" + host + "]:" + std::to_string(FPort);
  const std::string endpoint = FHost + ":" + std::to_string(FPort);

  size_t keyLen = 0;
  int keyType = 0;
  const char* key = libssh2_session_hostkey(S.Ssh, &keyLen, &keyType);
  if (!key || keyLen == 0) {
    FLastErrorMessage = S.ErrorText("The SSH server " + endpoint + " sent no host key", LIBSSH2_ERROR_HOSTKEY_INIT);
    return false;
  }
  const std::string blob(key, keyLen);
  FServerFingerprint = SSHKeyFingerprint(blob);
  const std::string offered = std::string(HostKeyTypeName(keyType)) + " " + FServerFingerprint;
  ProgressInfoHandler("HostKey", offered);

  LIBSSH2_KNOWNHOSTS* kh = libssh2_knownhost_init(S.Ssh);
  if (!kh) {
    FLastErrorMessage = S.ErrorText("Unable to check the host key of " + endpoint, LIBSSH2_ERROR_ALLOC);
    return false;
  }
  struct KnownHostsGuard {
    LIBSSH2_KNOWNHOSTS* p;
    ~KnownHostsGuard() { libssh2_knownhost_free(p); }
  } guard{kh};

  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    if (libssh2_knownhost_readfile(kh, path.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0) {
      FLastErrorMessage = S.ErrorText("The known hosts file " + path + " could not be read, so the host key of " +
                                          endpoint + " cannot be checked",
                                      LIBSSH2_ERROR_KNOWN_HOSTS);
      Log(0, FLastErrorMessage, LOG_ERROR, "TSFTP.Connect");
      return false;
    }
  }

  // Key type 0: any recorded key of this host counts, so a server that suddenly shows a
  // key of another type is refused rather than trusted as new.
  libssh2_knownhost* found = nullptr;
  int check = libssh2_knownhost_checkp(kh, entryName.c_str(), -1, key, keyLen,
                                       LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW, &found);
  if (check == LIBSSH2_KNOWNHOST_CHECK_MATCH) return true;
  if (check == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) {
    std::string expected = "an unreadable key";
    if (found && found->key) {
      std::string knownBlob;
      const char* alg = KnownKeyAlgorithm(found->typemask);
      if (Unbase64(found->key, knownBlob))
        expected = std::string(alg ? alg : "key") + " " + SSHKeyFingerprint(knownBlob);
    }
    FLastErrorMessage = "Host key verification failed for " + endpoint + ": the known hosts file " + path +
                        " expects " + expected + " but the server offered " + offered +
                        ". Nothing was sent. If the server's key was changed on purpose, remove the line for " +
                        entryName + " from that file.";
    Log(0, FLastErrorMessage, LOG_ERROR, "TSFTP.Connect");
    return false;
  }
  if (check != LIBSSH2_KNOWNHOST_CHECK_NOTFOUND) {
    FLastErrorMessage = S.ErrorText("Unable to check the host key of " + endpoint, LIBSSH2_ERROR_KNOWN_HOSTS);
    return false;
  }

  // First connection to this host: trust the key and record it.
  int knownType = KnownHostKeyType(keyType);
  libssh2_knownhost* added = nullptr;
  if (knownType == LIBSSH2_KNOWNHOST_KEY_UNKNOWN ||
      libssh2_knownhost_addc(kh, entryName.c_str(), nullptr, key, keyLen, nullptr, 0,
                             LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | knownType, &added) != 0) {
    FLastErrorMessage = "The host key of " + endpoint + " (" + offered + ") is of a type that cannot be recorded";
    Log(0, FLastErrorMessage, LOG_ERROR, "TSFTP.Connect");
    return false;
  }
  std::vector<char> line(8192);
  size_t lineLen = 0;
  bool recorded = false;
  std::string why;
  if (libssh2_knownhost_writeline(kh, added, line.data(), line.size(), &lineLen, LIBSSH2_KNOWNHOST_FILE_OPENSSH) == 0) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    // One appended line: other entries (and an administrator's comments) stay as they are.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (out) out.write(line.data(), static_cast<std::streamsize>(lineLen));
    out.close();
    recorded = static_cast<bool>(out);
    if (!recorded) why = LastSystemErrorText();
  } else {
    why = "the entry could not be formatted";
  }
  if (recorded) {
    Log(1, "New SFTP host " + endpoint + ": trusting and recording its key " + offered + " in " + path, LOG_INFO,
        "TSFTP.Connect");
  } else {
    // The key is trusted for this connection only; the next one trusts anew.
    Log(0, "New SFTP host " + endpoint + " with key " + offered + " could not be recorded in " + path + ": " + why,
        LOG_ERROR, "TSFTP.Connect");
  }
  return true;
}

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

  if (S.Broken) {
    // A connection that failed cannot confirm anything; close without waiting.
    libssh2_sftp_close_handle(handle);
  } else {
    int crc = S.Pump([&] { return libssh2_sftp_close_handle(handle); });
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

  if (!FLastErrorMessage.empty() || FPercentComplete == 100) return FLastStatus == 1;
  FLastStatus = -3;
  FLastErrorMessage = "Upload was interrupted at " + std::to_string(FPercentComplete) + "%; no errors reported";
  return false;
}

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
    return libssh2_sftp_rename_ex(FSession->Sftp, AFrom.c_str(), static_cast<unsigned>(AFrom.size()), ATo.c_str(),
                                  static_cast<unsigned>(ATo.size()),
                                  LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC |
                                      LIBSSH2_SFTP_RENAME_NATIVE);
  });
  if (ok) ProgressInfoHandler("Renamed", AFrom + " -> " + ATo);
  return ok;
}

bool TSFTP::Remove(const std::string& ARemoteFileName) {
  return RemoteFileCall("Unable to remove \"" + ARemoteFileName + "\"", [&] {
    return libssh2_sftp_unlink_ex(FSession->Sftp, ARemoteFileName.c_str(),
                                  static_cast<unsigned>(ARemoteFileName.size()));
  });
}

}  // namespace tavrio
