/*
 * Socket and libssh2 plumbing for TSFTP's session: platform wrappers for socket calls, one-time
 * library initialisation, a non-blocking TCP connect bounded by one deadline across all resolved
 * addresses, a wait used whenever libssh2 would block, and error-text assembly. WaitSocket polls
 * in slices so that a stop request from uKwAbort is noticed, and then sets Aborted. ErrorText
 * reads Aborted and TimedOut to explain a LIBSSH2_ERROR_TIMEOUT. Sock, Ssh, Sftp and WaitMs are
 * TSession fields shared by these methods.
 */
#include "transfer/uKwSFTPSession.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#ifndef _WIN32
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "shared/uKwAbort.h"

namespace tavrio {

namespace {

#ifdef _WIN32
int SocketErrno() { return WSAGetLastError(); }
// A non-blocking connect on Windows reports WSAEWOULDBLOCK while it is pending.
bool InProgress(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS; }
bool SetNonBlocking(socket_t s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}
std::string SocketErrorText(int e) { return "socket error " + std::to_string(e); }
#else
int SocketErrno() { return errno; }
bool InProgress(int e) { return e == EINPROGRESS; }
bool SetNonBlocking(socket_t s) {
  int flags = fcntl(s, F_GETFL, 0);
  return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
std::string SocketErrorText(int e) { return std::strerror(e); }
#endif

using Clock = std::chrono::steady_clock;

// Clamped at 0, so poll gets a valid timeout and returns at once once the deadline has passed.
int MillisLeft(Clock::time_point ADeadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

#ifdef _WIN32
void CloseSocket(socket_t s) { closesocket(s); }
int PollOne(pollfd_t* AFd, int ATimeoutMs) { return WSAPoll(AFd, 1, ATimeoutMs); }
#else
void CloseSocket(socket_t s) { ::close(s); }
int PollOne(pollfd_t* AFd, int ATimeoutMs) { return ::poll(AFd, 1, ATimeoutMs); }
#endif

// call_once makes WSAStartup and libssh2_init run once per process, even when threads race; later
// calls only report the stored result, so a failure is never retried. Flags 0 let libssh2
// initialise its crypto backend too.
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

// draft-ietf-secsh-filexfer-02 and later.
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

// Result codes that mean the transport or session can no longer be used, as opposed to an error
// reported for a single request.
bool IsConnectionError(int rc) {
  return rc == LIBSSH2_ERROR_SOCKET_SEND || rc == LIBSSH2_ERROR_SOCKET_RECV ||
         rc == LIBSSH2_ERROR_SOCKET_DISCONNECT || rc == LIBSSH2_ERROR_SOCKET_TIMEOUT ||
         rc == LIBSSH2_ERROR_TIMEOUT || rc == LIBSSH2_ERROR_SOCKET_NONE || rc == LIBSSH2_ERROR_CHANNEL_CLOSED ||
         rc == LIBSSH2_ERROR_CHANNEL_EOF_SENT || rc == LIBSSH2_ERROR_KEX_FAILURE || rc == LIBSSH2_ERROR_DECRYPT;
}


socket_t ConnectTcp(const std::string& AHost, int APort, int ATimeoutMs, std::string& AError) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addrs = nullptr;
  const int gai = getaddrinfo(AHost.c_str(), std::to_string(APort).c_str(), &hints, &addrs);
  if (gai != 0) {
    AError = "Unable to find the SFTP host " + AHost + ": " + gai_strerror(gai);
    return NoSocket;
  }
  // One deadline covers all addresses: with a 15000 ms timeout, if the first address takes all
  // 15000 ms, each later address gets a 0 ms poll.
  const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs);
  std::string reason = "no address";
  socket_t connected = NoSocket;
  for (addrinfo* ai = addrs; ai && connected == NoSocket; ai = ai->ai_next) {
    socket_t s = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == NoSocket) {
      reason = SocketErrorText(SocketErrno());
      continue;
    }
#ifndef _WIN32
    // Keeps the socket from being inherited by child processes.
    fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
    if (!SetNonBlocking(s)) {
      reason = SocketErrorText(SocketErrno());
      CloseSocket(s);
      continue;
    }
    int rc = ::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen));
    // A pending non-blocking connect: wait until the socket is writable, then read SO_ERROR for
    // the outcome.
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
      // Only a timeout is handled here. A poll error falls through to the SO_ERROR check.
      if (prc == 0) {
        reason = "no connection within " + std::to_string(ATimeoutMs) + " ms";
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
    // Sends small SSH packets without Nagle delay; failure is ignored.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
    // The socket stays non-blocking for libssh2, and the loop ends at the first address that
    // connects.
    connected = s;
  }
  freeaddrinfo(addrs);
  // The reason given is that of the last address tried.
  if (connected == NoSocket) AError = "Unable to connect to " + AHost + ":" + std::to_string(APort) + ": " + reason;
  return connected;
}

// Returns true when the socket is ready, or on a poll error so that libssh2 meets the error
// itself; returns false on timeout or on a stop request.
bool TSFTP::TSession::WaitSocket() {
  // Polls only in the direction libssh2 was blocked in, or in both when it reports none.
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
    // With WaitMs 15000, the loop polls in 500 ms slices; when 400 ms are left, it polls 400 ms
    // and then gives up.
    if (rc == 0 && left <= 500) return false;
    if (rc == 0) continue;
#ifndef _WIN32
    if (errno == EINTR) continue;
#endif
    return true;  // let libssh2 meet the socket's error itself
  }
}

// Maps 0 to LIBSSH2_ERROR_SOCKET_NONE, so a failure never looks like success to callers.
int TSFTP::TSession::LastErrno() {
  int e = libssh2_session_last_errno(Ssh);
  return e == 0 ? LIBSSH2_ERROR_SOCKET_NONE : e;
}

std::string TSFTP::TSession::ErrorText(const std::string& AWhat, int rc) {
  // Timeouts caused by a stop request, or by the wait running out, get plain text instead of
  // libssh2's message.
  if (Aborted && rc == LIBSSH2_ERROR_TIMEOUT) return AWhat + ": abandoned, a stop was requested";
  if (TimedOut && rc == LIBSSH2_ERROR_TIMEOUT)
    return AWhat + ": the server did not answer within " + std::to_string(WaitMs) + " ms";
  char* msg = nullptr;
  int len = 0;
  // With a session, the code and message come from libssh2's last error and rc is not used.
  // want_buf 0 leaves msg in libssh2's own buffer, which is copied here.
  int code = Ssh ? libssh2_session_last_error(Ssh, &msg, &len, 0) : rc;
  std::string text = AWhat + ": ";
  text += (msg && len > 0) ? std::string(msg, static_cast<size_t>(len)) : std::string("failed");
  text += " (libssh2 error " + std::to_string(code) + ")";
  // For an SFTP protocol error, the server's status code and its name are added.
  if (code == LIBSSH2_ERROR_SFTP_PROTOCOL && Sftp) {
    unsigned long st = libssh2_sftp_last_error(Sftp);
    text += "; SFTP status " + std::to_string(st) + " (" + SFTPStatusName(st) + ")";
  }
  return text;
}

}  // namespace tavrio
